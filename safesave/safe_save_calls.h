// The calls by which the save changes files, in one table for each platform.
// The save makes every one of them through save_calls(), so that the
// project's tests can put calls of their own in the table and make the
// save's calls fail one at a time (tests/safesave/faults_*.cpp).
#pragma once

#ifdef _WIN32
#include <windows.h>

struct SaveCalls {
    decltype(&::CreateFileW) create_file;
    decltype(&::WriteFile) write_file;
    decltype(&::FlushFileBuffers) flush_file_buffers;
    decltype(&::SetEndOfFile) set_end_of_file;
    decltype(&::MoveFileExW) move_file;
    decltype(&::CloseHandle) close_handle;
};
#else
#include <sys/types.h>

struct SaveCalls {
    int (*openat)(int folder, const char* name, int flags, mode_t mode);
    ssize_t (*pwrite)(int fd, const void* bytes, size_t size, off_t offset);
    int (*fsync)(int fd);
    int (*ftruncate)(int fd, off_t length);
    int (*fchmod)(int fd, mode_t mode);
    int (*fchown)(int fd, uid_t owner, gid_t group);
    int (*renameat)(int from_folder, const char* from, int to_folder, const char* to);
    int (*close)(int fd);
};
#endif

// The table the save calls through: the system's own calls, unless a test
// has put others in their place.
SaveCalls& save_calls();
