// A run of budget02_faults, which is budget02 with calls of its own in the
// save's table of calls (safe_save_calls.h), told by the variable
// COURSE_SAVE_FAULT what to do with the save's write-side calls (opening a
// file for writing, writing, flushing to the disk, cutting, giving a mode or
// an owner, renaming, closing what was opened for writing):
//   count   every call is made; at the end, lines on standard error give
//           the bytes the writes were asked to write, after "save bytes:",
//           the most memory the program held, in KiB, after "most memory:",
//           and, last, the calls in order, after "save calls:", each one
//           that failed marked with a "!" after its name
//   K:eio   the K-th call (from 1) fails as on a failing disk
//   K:enospc  the K-th call fails as on a full disk
//   K:full  the disk is full from the K-th call on: a write takes only what
//           fits within the file's present size, nothing makes a file longer
//   K:kill  the program is killed just before the K-th call
#pragma once

#include <cstddef>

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

// Counts the bytes a write made with the call was asked to write.
void wrote(std::size_t bytes);

// The most memory the program has held so far, in KiB, as the platform
// measures it (faults_posix.cpp, faults_win32.cpp).
long most_memory_kib();

} // namespace faults
