// The save's calls on POSIX systems, put in its table before main so that
// they do what COURSE_SAVE_FAULT says (faults.h). A descriptor counts as
// opened for writing when its open asked for writing; only its close is
// counted among the closes.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <set>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "faults.h"
#include "safe_save_calls.h"

namespace {

using faults::Action;

// The system's own calls, as the table had them.
const SaveCalls& system_calls()
{
    static const SaveCalls calls = save_calls();
    return calls;
}

std::set<int>& opened_for_writing()
{
    static std::set<int> fds;
    return fds;
}

// Kills the program, or makes the call fail: true, with errno set.
bool fails(Action action)
{
    if (action == Action::kill) {
        ::kill(::getpid(), SIGKILL);
    }
    if (action == Action::fail_io || action == Action::fail_no_room) {
        errno = action == Action::fail_io ? EIO : ENOSPC;
        return true;
    }
    return false;
}

// The file's present size, or -1.
off_t size_of(int fd)
{
    struct stat status {};
    return ::fstat(fd, &status) == 0 ? status.st_size : -1;
}

// The system call's result, told to the count (faults::made); errno stays
// the call's.
template <class Result>
Result noted(Result result)
{
    const int error = errno;
    faults::made(result >= 0);
    errno = error;
    return result;
}

int open_at(int folder, const char* name, int flags, mode_t mode)
{
    if ((flags & O_ACCMODE) == O_RDONLY) {
        return system_calls().openat(folder, name, flags, mode);
    }
    if (fails(faults::next("open"))) {
        return -1;
    }
    // On a full disk a file can still be made, empty.
    const int fd = noted(system_calls().openat(folder, name, flags, mode));
    if (fd >= 0) {
        opened_for_writing().insert(fd);
    }
    return fd;
}

ssize_t write_at(int fd, const void* bytes, size_t size, off_t offset)
{
    const Action action = faults::next("write");
    faults::wrote(size);
    if (fails(action)) {
        return -1;
    }
    if (action == Action::full_disk) {
        const off_t room = size_of(fd) - offset;
        if (room <= 0) {
            errno = ENOSPC;
            return -1;
        }
        size = std::min(size, static_cast<size_t>(room));
    }
    return noted(system_calls().pwrite(fd, bytes, size, offset));
}

int flush(int fd)
{
    return fails(faults::next("fsync")) ? -1 : noted(system_calls().fsync(fd));
}

int cut(int fd, off_t length)
{
    const Action action = faults::next("ftruncate");
    if (fails(action)) {
        return -1;
    }
    if (action == Action::full_disk && length > size_of(fd)) {
        errno = ENOSPC;
        return -1;
    }
    return noted(system_calls().ftruncate(fd, length));
}

int give_mode(int fd, mode_t mode)
{
    return fails(faults::next("fchmod")) ? -1 : noted(system_calls().fchmod(fd, mode));
}

int give_owner(int fd, uid_t owner, gid_t group)
{
    return fails(faults::next("fchown")) ? -1 : noted(system_calls().fchown(fd, owner, group));
}

int rename_at(int from_folder, const char* from, int to_folder, const char* to)
{
    return fails(faults::next("rename"))
               ? -1
               : noted(system_calls().renameat(from_folder, from, to_folder, to));
}

int close_fd(int fd)
{
    if (opened_for_writing().erase(fd) == 0) {
        return system_calls().close(fd);
    }
    const bool failing = fails(faults::next("close"));
    const int error = errno;
    // The descriptor is gone whether close succeeds or not, as on Linux.
    const int closed = noted(system_calls().close(fd));
    errno = failing ? error : errno;
    return failing ? -1 : closed;
}

[[maybe_unused]] const bool installed = [] {
    faults::begin();
    system_calls();
    save_calls() = {open_at, write_at, flush, cut, give_mode, give_owner, rename_at, close_fd};
    return true;
}();

} // namespace

long faults::most_memory_kib()
{
    rusage usage{};
    return ::getrusage(RUSAGE_SELF, &usage) == 0 ? usage.ru_maxrss : -1;  // KiB on Linux
}
