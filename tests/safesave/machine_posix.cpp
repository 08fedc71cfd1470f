// The save's tests on POSIX systems: owners, ACLs, FIFOs, locks and signals.
#include "machine.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace machine {
namespace {

// Every helper below reports a failed system call through this, so it must be called while errno
// still holds that call's error; the exception carries the errno as its code and names the call in
// its text.
[[noreturn]] void fail(const std::string& what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

} // namespace

bool is_root()
{
    return ::geteuid() == 0;
}

std::string owner_and_attributes(const fs::path& path)
{
    struct stat status {};
    // The link itself is looked at, not what it points to, as give_to changes the link itself.
    if (::lstat(path.c_str(), &status) != 0) {
        fail("lstat " + path.string());
    }
    std::string text = std::to_string(status.st_uid) + ":" + std::to_string(status.st_gid);
    std::vector<char> names(65536);
    // The names come back to back, each ended by a NUL: "user.a" and "user.b" fill 14 bytes, and
    // at goes 0, 7, 14. On failure length is -1, the loop does not run and the text is only
    // "uid:gid".
    const ssize_t length = ::llistxattr(path.c_str(), names.data(), names.size());
    for (ssize_t at = 0; at < length;) {
        const std::string name(names.data() + at);
        std::vector<char> value(65536);
        const ssize_t size = ::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
        // A value that is empty or cannot be read adds "name=" with nothing after it, since size
        // may be -1.
        const auto bytes = static_cast<std::size_t>(size > 0 ? size : 0);
        text += " " + name + "=" + std::string(value.data(), bytes);
        at += static_cast<ssize_t>(name.size()) + 1;
    }
    return text;
}

void give_to(const fs::path& path, int uid, int gid)
{
    if (::lchown(path.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0) {
        fail("lchown " + path.string());
    }
}

HeldFifo::HeldFifo(const fs::path& path, const std::string& text)
{
    if (::mkfifo(path.c_str(), 0644) != 0) {
        fail("mkfifo " + path.string());
    }
    // Open for reading and writing, so that the open does not wait for a reader.
    fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    // The text waits in the FIFO's buffer for as long as fd_ stays open. As the descriptor does
    // not block, a text too big for the buffer makes the constructor throw instead of hanging.
    if (fd_ < 0 || ::write(fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        fail("write to the FIFO " + path.string());
    }
}

HeldFifo::~HeldFifo()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool add_acl_entry(const fs::path& path, const std::string& entry, std::string& reason)
{
    const std::string command = "setfacl -m " + entry + " '" + path.string() + "' 2>/dev/null";
    const int status = std::system(command.c_str());
    if (status != 0) {
        // system() gives a wait status, not an exit code; 127 is what the shell exits with when it
        // finds no such command. On success reason is left as it was.
        reason = WIFEXITED(status) && WEXITSTATUS(status) == 127
                     ? "setfacl is missing (Debian package acl)"
                     : "setfacl failed: the file system may have no ACLs";
    }
    return status == 0;
}

HeldLock::HeldLock(const fs::path& path, bool shared)
    : fd_(::open(path.c_str(), (shared ? O_RDONLY : O_RDWR) | O_CLOEXEC))
{
    // The zeroed l_start and l_len mean from the first byte to the end, however long the file
    // grows, so write may lengthen it under the lock.
    struct flock lock {};
    lock.l_type = shared ? F_RDLCK : F_WRLCK;
    lock.l_whence = SEEK_SET;
    // F_SETLK does not wait: when another process holds a conflicting lock, this throws at once.
    if (fd_ < 0 || ::fcntl(fd_, F_SETLK, &lock) != 0) {
        fail("lock " + path.string());
    }
}

void HeldLock::write(const std::string& text)
{
    // Needs a lock taken with shared false, since a shared one has its file open for reading only
    // and the write would throw.
    if (::pwrite(fd_, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())
        || ::ftruncate(fd_, static_cast<off_t>(text.size())) != 0) {
        fail("write under the lock");
    }
}

void HeldLock::release()
{
    // Closing the descriptor drops the lock; the -1 makes a second release, such as the
    // destructor's, do nothing.
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

int signal_number(const std::string& name)
{
    for (const auto& [known, number] : {std::pair<const char*, int>{"SIGINT", SIGINT},
                                        {"SIGHUP", SIGHUP},
                                        {"SIGTERM", SIGTERM},
                                        {"SIGQUIT", SIGQUIT}}) {
        if (name == known) {
            return number;
        }
    }
    throw std::invalid_argument("no signal " + name);
}

Program::~Program()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void Program::hold(long pid)
{
    pid_ = pid;
    // The descriptor stands for the process that has this id now, so hold must come before the id
    // can be given to another.
    fd_ = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (fd_ < 0) {
        fail("pidfd_open");
    }
}

void Program::send(int signal)
{
    ::syscall(SYS_pidfd_send_signal, fd_, signal, nullptr, 0);
}

bool Program::wait_until_asleep(std::chrono::milliseconds within)
{
    // The file holds the number of the call the program waits in, or
    // "running"; it cannot be read once the program has gone.
    const std::string path = "/proc/" + std::to_string(pid_) + "/syscall";
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream file(path);
        std::string call;
        if (!(file >> call)) {
            return false;
        }
        if (call != "running") {
            // The line's first word is the call's number in decimal, 230 for clock_nanosleep on
            // x86-64; a program blocked outside any call shows -1, which matches neither number.
            const long number = std::strtol(call.c_str(), nullptr, 10);
            if (number == SYS_clock_nanosleep) {
                return true;
            }
#ifdef SYS_nanosleep
            // Not every architecture has this older call, and a C library may sleep through
            // either.
            if (number == SYS_nanosleep) {
                return true;
            }
#endif
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

void no_core_files()
{
    // Child processes inherit the limit, so this must run before the program is started. The hard
    // limit drops too, and an unprivileged process cannot raise it again.
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
}

} // namespace machine
