#include "run_program.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <optional>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef COURSE_PROGRAM_DIR
#error "COURSE_PROGRAM_DIR must name the folder of the built programs"
#endif

namespace course {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

class Pipe {
public:
    Pipe()
    {
        if (::pipe2(fds_, O_CLOEXEC) != 0) {
            fail("pipe2");
        }
    }
    ~Pipe()
    {
        close_read();
        close_write();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    int read_end() const { return fds_[0]; }
    int write_end() const { return fds_[1]; }
    void close_read() { close_fd(fds_[0]); }
    void close_write() { close_fd(fds_[1]); }

private:
    static void close_fd(int& fd)
    {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
    int fds_[2] = {-1, -1};
};

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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

ScratchDirectory::ScratchDirectory()
{
    std::string pattern = (fs::temp_directory_path() / "course-run-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        fail("mkdtemp");
    }
    path_ = pattern;
}

ScratchDirectory::~ScratchDirectory()
{
    std::error_code ignored;
    // A test may have taken write permission away; give it back so that all goes.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

std::string program_path(std::string_view name)
{
    return (fs::path(COURSE_PROGRAM_DIR) / std::string(name)).string();
}

RunResult run_program(std::string_view name, std::string input)
{
    RunOptions options;
    options.input = std::move(input);
    return run_program(name, options);
}

RunResult run_program(std::string_view name, const RunOptions& options)
{
    // A program that stops reading must not kill the test with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);

    const std::string path = program_path(name);
    if (::access(path.c_str(), X_OK) != 0) {
        fail("no program at " + path);
    }

    std::optional<ScratchDirectory> fresh;
    if (!options.directory) {
        fresh.emplace();
    }
    const fs::path dir_path = options.directory ? *options.directory : fresh->path();
    for (const auto& [file, content] : options.files) {
        std::ofstream(dir_path / file, std::ios::binary) << content;
    }

    // Everything the child needs is prepared before fork: after it, only
    // async-signal-safe calls are made.
    const std::string dir_name = dir_path.string();
    std::vector<std::string> env_strings = scrubbed_environment();
    std::vector<char*> envp;
    for (auto& entry : env_strings) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::string arg0 = std::string(name);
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
        if (::dup2(in.read_end(), 0) < 0 || ::dup2(out.write_end(), 1) < 0
            || ::dup2(err.write_end(), 2) < 0 || ::chdir(dir_name.c_str()) != 0) {
            ::_exit(126);
        }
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

    in.close_read();
    out.close_write();
    err.close_write();
    ::fcntl(in.write_end(), F_SETFL, O_NONBLOCK);

    RunResult result;
    std::size_t written = 0;
    if (options.input.empty()) {
        in.close_write();
    }
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    bool out_open = true;
    bool err_open = true;
    while (out_open || err_open) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            break;
        }
        pollfd fds[3] = {{out_open ? out.read_end() : -1, POLLIN, 0},
                         {err_open ? err.read_end() : -1, POLLIN, 0},
                         {in.write_end(), POLLOUT, 0}};
        const int ready = ::poll(fds, 3, static_cast<int>(left.count()));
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
            char buffer[65536];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                (i == 0 ? out_open : err_open) = false;
            }
        }
        if (fds[2].revents != 0) {
            const ssize_t n = ::write(in.write_end(), options.input.data() + written,
                                      options.input.size() - written);
            if (n > 0) {
                written += static_cast<std::size_t>(n);
            }
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == options.input.size()) {
                in.close_write();  // all of it sent, or the program closed its input
            }
        }
    }
    in.close_write();

    // The program may still be running with its output closed: give it the
    // rest of the timeout to exit.
    int status = 0;
    for (;;) {
        const pid_t done = result.timed_out ? 0 : ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            break;
        }
        if (done < 0 && errno != EINTR) {
            fail("waitpid");
        }
        if (result.timed_out || std::chrono::steady_clock::now() >= deadline) {
            result.timed_out = true;
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        ::usleep(1000);
    }
    if (WIFEXITED(status)) {
        result.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status) && !result.timed_out) {
        result.signal = WTERMSIG(status);
    }

    for (const auto& entry : fs::directory_iterator(dir_path)) {
        if (entry.is_regular_file()) {
            result.files[entry.path().filename().string()] = read_file(entry.path());
        }
    }
    return result;
}

std::string describe_end(const RunResult& result)
{
    std::ostringstream text;
    if (result.timed_out) {
        text << "did not end before the timeout (killed)";
    } else if (result.signal != 0) {
        text << "ended by signal " << result.signal << " (" << ::strsignal(result.signal) << ")";
    } else {
        text << "exited with status " << result.exit_status;
    }
    return text.str();
}

} // namespace course
