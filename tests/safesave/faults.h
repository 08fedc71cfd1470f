// A run of budget02_faults, which is budget02 with calls of its own in the
// save's table of calls (safe_save_calls.h), told by the variable
// COURSE_SAVE_FAULT what to do with the save's write-side calls (opening a
// file for writing, writing, flushing to the disk, cutting, giving a mode or
// an owner, renaming, closing what was opened for writing):
//   count   every call is made; at the end one line on standard error lists
//           them in order, after "save calls:", each one that failed marked
//           with a "!" after its name
//   K:eio   the K-th call (from 1) fails as on a failing disk
//   K:enospc  the K-th call fails as on a full disk
//   K:full  the disk is full from the K-th call on: a write takes only what
//           fits within the file's present size, nothing makes a file longer
//   K:kill  the program is killed just before the K-th call
#pragma once

namespace faults {

// The exit status of a program killed on Windows, which has no signals.
constexpr int killed_status = 137;

enum class Action {
    proceed,  // make the call
    fail_io,  // fail it with the platform's I/O error
    fail_no_room,  // fail it with the platform's full-disk error
    full_disk,  // make it as a full disk would
    kill,       // kill the program now
};

// Reads COURSE_SAVE_FAULT; a run of budget02_faults does so before main.
void begin();

// Counts a write-side call, named as the count line names it, and says what
// to do with it.
Action next(const char* call);

// Says whether the call last counted succeeded.
void made(bool succeeded);

} // namespace faults
