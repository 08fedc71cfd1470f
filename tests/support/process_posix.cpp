// POSIX (Linux): fork and execve with three pipes, poll for the pipes and for
// the program's end (a pidfd), SIGKILL at the timeout or the output limit.
#include "course_process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace course {
namespace {

[[noreturn]] void fail(const std::string& what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

// A file descriptor, closed when the object goes.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }
    void reset(int fd)
    {
        close();
        fd_ = fd;
    }
    void close()
    {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Fd read;
    Fd write;
    Pipe()
    {
        int fds[2];
        // Close-on-exec, so that a program started from another thread at
        // the same time does not keep this pipe open.
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            fail("pipe2");
        }
        read.reset(fds[0]);
        write.reset(fds[1]);
    }
};

// The started program. Until it has been waited for, going out of scope
// kills it and waits for it, so that no error path leaves it running.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    ~Child()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    bool ended() const { return pid_ <= 0; }

    // Waits until the program has ended (at once when it has) and keeps its status.
    void wait()
    {
        while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
        pid_ = 0;
    }
    int status() const { return status_; }

private:
    pid_t pid_;
    int status_ = 0;
};

// A descriptor that poll reports readable once the process has ended (Linux
// 5.3 and later), so that its end is waited for along with its output.
int open_pidfd(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// Variables the sanitizers read; everything else of the test's environment stays out.
std::vector<std::string> scrubbed_environment()
{
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) {
            env.push_back(std::string(name) + "=" + value);
        }
    }
    return env;
}

} // namespace

bool make_saves_fail(RunOptions& options, const std::string&)
{
    options.file_size_limit = 0;
    return true;
}

std::string_view text_line_end()
{
    return "\n";
}

std::string signal_name(int signal)
{
    return ::strsignal(signal);
}

void run_process(const std::string& path, const std::filesystem::path& directory,
                 const RunOptions& options, RunResult& result)
{
    if (!options.held_open.empty()) {
        throw std::runtime_error("POSIX has no way to hold a file so that a program cannot replace it");
    }
    // A program that stops reading must not kill the test with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);

    // Everything the child needs is prepared before fork: after it, only
    // async-signal-safe calls are made.
    const std::string dir_name = directory.string();
    std::vector<std::string> env_strings = scrubbed_environment();
    std::vector<char*> envp;
    for (auto& entry : env_strings) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::string arg0 = std::filesystem::path(path).filename().string();
    char* argv[] = {arg0.data(), nullptr};
    const bool drop_root = options.unprivileged && ::geteuid() == 0;
    const bool limit_size = options.file_size_limit.has_value();
    rlimit size_limit{};
    if (limit_size) {
        size_limit.rlim_cur = size_limit.rlim_max = *options.file_size_limit;
    }

    Pipe in, out, err;
    const pid_t pid = ::fork();
    if (pid < 0) {
        fail("fork");
    }
    if (pid == 0) {
        if (::dup2(in.read.get(), 0) < 0 || ::dup2(out.write.get(), 1) < 0
            || ::dup2(err.write.get(), 2) < 0 || ::chdir(dir_name.c_str()) != 0) {
            ::_exit(126);
        }
        // An ordinary user, for whom file permissions hold (uid and gid of nobody).
        if (drop_root && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(126);
        }
        std::signal(SIGPIPE, SIG_DFL);
        if (limit_size) {
            std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
            ::setrlimit(RLIMIT_FSIZE, &size_limit);
        }
        ::execve(path.c_str(), argv, envp.data());
        ::_exit(127);
    }
    Child child(pid);
    if (options.started) {
        options.started(pid);
    }

    in.read.close();
    out.write.close();
    err.write.close();
    Fd ended(open_pidfd(pid));
    if (!ended.is_open()) {
        fail("pidfd_open");
    }
    if (::fcntl(in.write.get(), F_SETFL, O_NONBLOCK) != 0) {
        fail("fcntl");
    }

    std::size_t written = 0;
    if (options.input.empty()) {
        in.write.close();
    }
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    // Until the program has ended and both of its streams are read to their end.
    while (!child.ended() || out.read.is_open() || err.read.is_open()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            break;
        }
        pollfd fds[4] = {{out.read.get(), POLLIN, 0},
                         {err.read.get(), POLLIN, 0},
                         {in.write.get(), POLLOUT, 0},
                         {child.ended() ? -1 : ended.get(), POLLIN, 0}};
        const int ready = ::poll(fds, 4, static_cast<int>(left.count()) + 1);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("poll");
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            Fd& stream = i == 0 ? out.read : err.read;
            std::string& text = i == 0 ? result.out : result.err;
            char buffer[65536];
            const ssize_t n = ::read(stream.get(), buffer, sizeof buffer);
            if (n > 0) {
                text.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                stream.close();
            }
        }
        if (result.out.size() > options.output_limit || result.err.size() > options.output_limit) {
            result.output_cut = true;
            break;
        }
        if (fds[2].revents != 0) {
            const ssize_t n = ::write(in.write.get(), options.input.data() + written,
                                      options.input.size() - written);
            if (n > 0) {
                written += static_cast<std::size_t>(n);
            }
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == options.input.size()) {
                in.write.close();  // all of it sent, or the program closed its input
            }
        }
        if (fds[3].revents != 0) {
            child.wait();  // it has ended: this returns at once
        }
    }
    in.write.close();
    if (!child.ended()) {
        ::kill(child.pid(), SIGKILL);
        child.wait();
    }

    const int status = child.status();
    if (result.timed_out || result.output_cut) {
        result.out.resize(std::min(result.out.size(), options.output_limit));
        result.err.resize(std::min(result.err.size(), options.output_limit));
    } else if (WIFEXITED(status)) {
        result.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
}

} // namespace course
