// Runs one of the course's programs as a user would: in a fresh directory of
// its own, with a scrubbed environment, given bytes on standard input.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace course {

// How long a run may take before it is killed: 5 seconds, or the number of
// seconds in the environment variable COURSE_RUN_TIMEOUT (wine is slower).
std::chrono::milliseconds default_timeout();

// A path from UTF-8 text and back, the same under C++17 and C++20 and on
// every platform (a narrow string is the system code page on Windows).
std::filesystem::path utf8_path(std::string_view utf8);
std::string utf8_of(const std::filesystem::path& path);

// POSIX: the size a file written by a program may reach unless the run sets
// its own limit. Far above anything the course writes; past it the program
// is ended by SIGXFSZ, so a runaway writer fails in a moment.
constexpr unsigned long default_file_size_limit = 1UL << 20;

// What a program gets as its standard input. A pipe carries RunOptions::input;
// the others cannot be read, so that a test sees how a program takes a read
// that fails rather than ends.
enum class StandardInput {
    pipe,
    closed,      // no standard input at all (<&-)
    folder,      // a folder opened for reading (< /)
    write_only,  // a file opened only for writing (0>/dev/null, as nohup gives)
    read_error,  // POSIX: a terminal whose other side has gone: a read fails with EIO
};

// Why this platform cannot give a program that standard input; empty when it can.
std::string standard_input_unavailable(StandardInput kind);

struct RunOptions {
    std::string input;                          // bytes on standard input, then end of input
    StandardInput standard_input = StandardInput::pipe;  // other than pipe: input must be empty
    std::map<std::string, std::string> files;   // files placed in the working directory first
    std::chrono::milliseconds timeout = default_timeout();  // a program still running then is killed
    std::size_t output_limit = 1 << 20;         // bytes on stdout or on stderr; past that it is killed
    std::size_t file_limit = 4 << 10;           // bytes of each file read back into RunResult::files
    // POSIX: RLIMIT_FSIZE in bytes, with SIGXFSZ ignored, so that a write past
    // it fails with EFBIG; unset, default_file_size_limit holds instead.
    std::optional<unsigned long> file_size_limit;
    // Windows: files of the working directory that the harness holds open while
    // the program runs, sharing reading and writing but not their replacement.
    std::vector<std::string> held_open;
    // Run in this existing directory instead of a fresh one; the test owns it.
    std::optional<std::filesystem::path> directory;
    // Run as an ordinary user: when the tests run as root, the program runs as
    // uid and gid 65534 (nobody), so that file permissions hold for it, from
    // a copy that user can reach. A test first asks unprivileged_unavailable.
    bool unprivileged = false;
    // POSIX: called with the program's process id as soon as it has started,
    // so that a test can send it a signal; it must not block.
    std::function<void(long)> started;
    // Variables given to the program besides the few it always gets (a PATH,
    // the sanitizers' settings); names and values in UTF-8.
    std::map<std::string, std::string> environment;
};

// The files a run left in its working directory, by name: their bytes, at
// most RunOptions::file_limit of each. Printed in a failure message as
// excerpts, never whole.
struct Files : std::map<std::string, std::string> {
    using std::map<std::string, std::string>::map;
};
void PrintTo(const Files& files, std::ostream* out);

struct RunResult {
    std::string out;          // standard output, as bytes
    std::string err;          // standard error, as bytes
    int exit_status = -1;     // when the program exited
    int signal = 0;           // when a signal ended it
    bool timed_out = false;   // killed after the timeout
    bool output_cut = false;  // killed for writing more than the output limit
    // The program ended, but a process it started still held its standard
    // output or error open a while later; that whole process group was killed.
    bool output_held = false;
    Files files;                      // regular files in the working directory afterwards
    std::set<std::string> files_cut;  // those longer than the file limit, cut there
};

// A fresh, empty directory, removed with everything in it when the object goes.
class ScratchDirectory {
public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Path of a built program by name, such as "budget01".
std::filesystem::path program_path(std::string_view name);

// At most limit bytes of a file (all of an unreadable or missing one: none);
// *cut, when given, tells whether there was more.
std::string read_file(const std::filesystem::path& path, std::size_t limit, bool* cut = nullptr);

// The entries of folder. One the tester may search but not list (0111,
// 0300; root lists any) is given its owner's read bit while it is listed,
// so that a test run by an ordinary user sees what is in it as root does.
std::vector<std::filesystem::directory_entry> folder_entries(const std::filesystem::path& folder);

// Why a run with RunOptions::unprivileged cannot be made here, for a test to
// skip with; empty when it can.
std::string unprivileged_unavailable();

// Safe to call from several threads at once, so that programs can run side by side.
RunResult run_program(std::string_view name, const RunOptions& options);
RunResult run_program(std::string_view name, std::string input = {});
// The same for a program given by its path.
RunResult run_program_at(const std::filesystem::path& program, const RunOptions& options);

// Sets options so that the program's save of file, a name in its working
// directory, fails, the way this platform can: POSIX limits the size of the
// files the program writes to nothing (which binds root too); Windows holds
// the file open, so that it cannot be replaced. False when the platform has
// no way to do it (Windows: when options.files does not place the file).
bool make_saves_fail(RunOptions& options, const std::string& file);

// A one-line account of how the run ended, for failure messages.
std::string describe_end(const RunResult& result);

} // namespace course
