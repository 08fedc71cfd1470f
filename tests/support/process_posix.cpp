// POSIX (Linux): fork and execve with three pipes, the program leading a
// process group of its own; poll for the pipes and for the program's end (a
// pidfd); SIGKILL to the whole group at the timeout, at the output limit, and
// once the program has ended.
#include "course_process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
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
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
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

// Every fork holds this shared; a copy of a program is written holding it
// alone. A child forked while the copy is open for writing would hold it open
// until its own exec, and the copy's exec would fail with ETXTBSY.
std::shared_mutex& fork_lock()
{
    static std::shared_mutex lock;
    return lock;
}

// fork, holding fork_lock shared.
pid_t fork_child()
{
    const std::shared_lock<std::shared_mutex> forking(fork_lock());
    const pid_t pid = ::fork();
    if (pid < 0) {
        fail("fork");
    }
    return pid;
}

// The ordinary user of an unprivileged run, and its group.
constexpr uid_t nobody = 65534;

// How long a process the program started may keep its output open after the
// program's end before the run calls that a fault.
constexpr auto output_grace = std::chrono::milliseconds(500);

// A step of a child before its program runs; a failed one is reported to the
// parent with errno on a close-on-exec pipe, which the exec closes instead.
enum class Step : int {
    group,      // a process group of its own
    streams,    // its standard streams
    directory,  // its working directory
    user,       // the user nobody
    limit,      // the file size limit
    exec,       // the program itself
    copies,     // (unprivileged_unavailable) the folder of the copies
};

struct StepFailure {
    Step step;
    int error;
};

[[noreturn]] void report_failed(int pipe, Step step)
{
    const StepFailure failure{step, errno};
    if (::write(pipe, &failure, sizeof failure) < 0) {
        // Nothing more to do: the status below still says it failed.
    }
    ::_exit(127);
}

// Drops root for the user nobody, or reports why it cannot.
void become_nobody(int report)
{
    if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) {
        report_failed(report, Step::user);
    }
}

// What the child reported before its exec: nothing when the exec happened.
std::optional<StepFailure> read_report(Fd& report)
{
    StepFailure failure{};
    ssize_t n = 0;
    while ((n = ::read(report.get(), &failure, sizeof failure)) < 0 && errno == EINTR) {
    }
    report.close();
    if (n == static_cast<ssize_t>(sizeof failure)) {
        return failure;
    }
    return std::nullopt;
}

// What failed, for a message; folder is the one the step enters.
std::string describe_step(Step step, const std::string& folder)
{
    switch (step) {
    case Step::group: return "setpgid";
    case Step::streams: return "dup2";
    case Step::directory: return "chdir to " + folder;
    case Step::user: return "become uid " + std::to_string(nobody);
    case Step::limit: return "setrlimit";
    case Step::exec: return "execve";
    case Step::copies: return "uid " + std::to_string(nobody) + " cannot enter " + folder;
    }
    return "start";
}

// The started program, the leader of a process group of its own. Until it
// has been waited for, going out of scope kills the group and waits for the
// program, so that no error path leaves anything of it running.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    ~Child()
    {
        if (pid_ > 0) {
            end();
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }

    // Kills the program, if it still runs, and every process of its group,
    // then waits for the program and keeps its status. The program is waited
    // for only after the group is killed: until then its pid, and so the
    // group's id, cannot be taken by another process.
    void end()
    {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);  // were the group not yet made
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

// Variables the sanitizers read, and the run's own; everything else of the
// test's environment stays out.
std::vector<std::string> scrubbed_environment(const RunOptions& options)
{
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) {
            env.push_back(std::string(name) + "=" + value);
        }
    }
    for (const auto& [name, value] : options.environment) {
        env.push_back(name + "=" + value);
    }
    return env;
}

// A copy of the program that the user nobody can run, in a fresh folder of
// its own: the build tree may lie where only its owner can reach it.
std::filesystem::path reachable_copy(const std::filesystem::path& program, const ScratchDirectory& home)
{
    namespace fs = std::filesystem;
    const fs::path copy = home.path() / program.filename();
    const std::unique_lock<std::shared_mutex> no_fork(fork_lock());
    fs::copy_file(program, copy);
    fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
                              | fs::perms::others_read | fs::perms::others_exec);
    return copy;
}

// The descriptor that becomes a program's standard input in place of the
// pipe, closed on exec; none for a pipe or for no input at all.
int open_faulty_input(StandardInput kind)
{
    int fd = -1;
    switch (kind) {
    case StandardInput::pipe:
    case StandardInput::closed:
        return -1;
    case StandardInput::folder:
        fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        break;
    case StandardInput::write_only:
        fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        break;
    case StandardInput::read_error: {
        // The master of a pseudo-terminal whose slave was opened and closed
        // again: a read fails with EIO.
        Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
        const char* name = nullptr;
        if (!master.is_open() || ::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0
            || (name = ::ptsname(master.get())) == nullptr) {
            fail("cannot prepare a pseudo-terminal");
        }
        Fd slave(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (!slave.is_open()) {
            fail(std::string("cannot open ") + name);
        }
        fd = master.release();
        break;
    }
    }
    if (fd < 0) {
        fail("cannot open a standard input that cannot be read");
    }
    return fd;
}

} // namespace

std::string standard_input_unavailable(StandardInput)
{
    return {};
}

bool make_saves_fail(RunOptions& options, const std::string&)
{
    options.file_size_limit = 0;
    return true;
}

std::optional<unsigned long> file_size_limit(const RunOptions& options)
{
    return options.file_size_limit.value_or(default_file_size_limit);
}

std::string_view text_line_end()
{
    return "\n";
}

std::string signal_name(int signal)
{
    return ::strsignal(signal);
}

std::string unprivileged_unavailable()
{
    if (::geteuid() != 0) {
        return {};  // the tests' own user is an ordinary one
    }
    // The copy of the program goes where a fresh directory goes. (The run's
    // working directory is entered before root is dropped, so the folders
    // above it need not be open to that user.)
    const std::string copies = std::filesystem::temp_directory_path().string();
    struct statvfs mount {};
    if (::statvfs(copies.c_str(), &mount) == 0 && (mount.f_flag & ST_NOEXEC) != 0) {
        return copies + " is mounted noexec, so no copy of a program can run from there";
    }
    // A child tries it as that user.
    Pipe report;
    const pid_t pid = fork_child();
    if (pid == 0) {
        become_nobody(report.write.get());
        if (::chdir(copies.c_str()) != 0) {
            report_failed(report.write.get(), Step::copies);
        }
        ::_exit(0);
    }
    report.write.close();
    const std::optional<StepFailure> failure = read_report(report.read);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (!failure) {
        return {};
    }
    return describe_step(failure->step, copies) + ": " + std::strerror(failure->error);
}

void run_process(const std::filesystem::path& path, const std::filesystem::path& directory,
                 const RunOptions& options, RunResult& result)
{
    if (!options.held_open.empty()) {
        throw std::runtime_error("POSIX has no way to hold a file so that a program cannot replace it");
    }
    // A program that stops reading must not kill the test with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);

    const bool drop_root = options.unprivileged && ::geteuid() == 0;
    std::optional<ScratchDirectory> copy_home;  // outlives child, declared below
    std::filesystem::path program = path;
    if (drop_root) {
        copy_home.emplace();
        program = reachable_copy(path, *copy_home);
    }

    // Everything the child needs is prepared before fork: after it, only
    // async-signal-safe calls are made.
    const std::string program_name = program.string();
    const std::string dir_name = directory.string();
    std::vector<std::string> env_strings = scrubbed_environment(options);
    std::vector<char*> envp;
    for (auto& entry : env_strings) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::string arg0 = path.filename().string();
    char* argv[] = {arg0.data(), nullptr};
    // A limit of the run's own makes a write past it fail; the default one
    // ends the program, whose status then names the limit.
    const bool own_limit = options.file_size_limit.has_value();
    rlimit size_limit{};
    if (::getrlimit(RLIMIT_FSIZE, &size_limit) != 0) {
        fail("getrlimit");
    }
    size_limit.rlim_cur = std::min<rlim_t>(size_limit.rlim_max,
                                           options.file_size_limit.value_or(default_file_size_limit));
    size_limit.rlim_max = size_limit.rlim_cur;

    if (options.standard_input != StandardInput::pipe && !options.input.empty()) {
        throw std::invalid_argument("input given for a standard input that cannot be read");
    }
    const Fd faulty_input(open_faulty_input(options.standard_input));

    Pipe in, out, err, report;
    const pid_t pid = fork_child();
    if (pid == 0) {
        const int to_parent = report.write.get();
        // A group of its own, so that whatever it starts can be ended with it.
        if (::setpgid(0, 0) != 0) {
            report_failed(to_parent, Step::group);
        }
        if (::dup2(in.read.get(), 0) < 0 || ::dup2(out.write.get(), 1) < 0 || ::dup2(err.write.get(), 2) < 0) {
            report_failed(to_parent, Step::streams);
        }
        if (options.standard_input == StandardInput::closed) {
            ::close(0);
        } else if (faulty_input.is_open() && ::dup2(faulty_input.get(), 0) < 0) {
            report_failed(to_parent, Step::streams);
        }
        if (::chdir(dir_name.c_str()) != 0) {
            report_failed(to_parent, Step::directory);
        }
        // An ordinary user, for whom file permissions hold (uid and gid of nobody).
        if (drop_root) {
            become_nobody(to_parent);
        }
        std::signal(SIGPIPE, SIG_DFL);
        std::signal(SIGXFSZ, own_limit ? SIG_IGN : SIG_DFL);  // ignored: a write past the limit fails with EFBIG
        if (::setrlimit(RLIMIT_FSIZE, &size_limit) != 0) {
            report_failed(to_parent, Step::limit);
        }
        ::execve(program_name.c_str(), argv, envp.data());
        report_failed(to_parent, Step::exec);
    }
    ::setpgid(pid, pid);  // as the child does, so that it is so before either goes on
    Child child(pid);

    in.read.close();
    out.write.close();
    err.write.close();
    report.write.close();
    if (const std::optional<StepFailure> failure = read_report(report.read)) {
        errno = failure->error;
        fail("cannot start " + program_name + " (" + describe_step(failure->step, dir_name) + ")");
    }
    if (options.started) {
        options.started(pid);
    }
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
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + options.timeout;
    bool exited = false;         // the program has ended; it is not waited for yet
    clock::time_point grace_end;  // then its output must close by this time
    // Until the program has ended and both of its streams are read to their end.
    while (!exited || out.read.is_open() || err.read.is_open()) {
        const auto now = clock::now();
        if (exited && (now >= grace_end || now >= deadline)) {
            result.output_held = true;
            break;
        }
        if (now >= deadline) {
            result.timed_out = true;
            break;
        }
        const auto until = exited ? std::min(deadline, grace_end) : deadline;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
        pollfd fds[4] = {{out.read.get(), POLLIN, 0},
                         {err.read.get(), POLLIN, 0},
                         {in.write.get(), POLLOUT, 0},
                         {exited ? -1 : ended.get(), POLLIN, 0}};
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
            exited = true;  // left unwaited for, so that its group stays its own until killed
            grace_end = clock::now() + output_grace;
        }
    }
    in.write.close();
    child.end();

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
