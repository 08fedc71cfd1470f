/*
 * Runs a built program in a working directory and collects how it ended and which files it left.
 * run_program turns a name into a path for run_program_at, which places the input files, calls
 * run_process, then reads the directory back through folder_entries and read_file. Unless the
 * caller names a directory, a ScratchDirectory lives for that one call, so the result holds copies
 * of the bytes, not paths. Calls share only the timeout, worked out once, and a mutex around a
 * change of permissions.
 */
#include "run_program.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "course_process.h"

#ifndef COURSE_PROGRAM_DIR
#error "COURSE_PROGRAM_DIR must name the folder of the built programs"
#endif
#ifndef COURSE_PROGRAM_SUFFIX
#define COURSE_PROGRAM_SUFFIX ""
#endif

namespace course {
namespace {

namespace fs = std::filesystem;

// The first bytes of a file's content, with anything but printable ASCII as
// \xNN, and how much was left out.
std::string excerpt_of(const std::string& bytes)
{
    // Counts bytes of the content, not characters of the excerpt, which escapes can make longer.
    // Content of 250 bytes ends in "... (50 more bytes)".
    constexpr std::size_t shown = 200;
    std::string text;
    for (std::size_t i = 0; i < bytes.size() && i < shown; ++i) {
        // Unsigned, because a plain char may be negative from 0x80 up, and c >> 4 would then index
        // digits out of range. Byte 0xE9 gives digits 14 and 9, so \xE9.
        const auto c = static_cast<unsigned char>(bytes[i]);
        // Escaping the backslash keeps a real newline (\n) apart from a backslash followed by an n
        // (\\n).
        if (c == '\\' || c == '"') {
            text += '\\';
            text += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            text += static_cast<char>(c);
        } else if (c == '\n') {
            text += "\\n";
        } else {
            constexpr char digits[] = "0123456789ABCDEF";
            text += "\\x";
            text += digits[c >> 4];
            text += digits[c & 0xF];
        }
    }
    text = '"' + text + '"';
    if (bytes.size() > shown) {
        text += "... (" + std::to_string(bytes.size() - shown) + " more bytes)";
    }
    return text;
}

} // namespace

fs::path utf8_path(std::string_view utf8)
{
#if defined(__cpp_lib_char8_t)
    // With char8_t in the library, the element type tells fs::path that the text is UTF-8; a plain
    // char string would be read in the platform's narrow encoding.
    std::u8string text(utf8.size(), u8'\0');
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        text[i] = static_cast<char8_t>(utf8[i]);
    }
    return fs::path(text);
#else
    return fs::u8path(utf8.begin(), utf8.end());
#endif
}

std::string utf8_of(const fs::path& path)
{
#if defined(__cpp_lib_char8_t)
    // u8string returns std::u8string here but std::string under C++17, hence the copy byte by byte
    // in this branch alone.
    const std::u8string text = path.u8string();
    std::string utf8(text.size(), '\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        utf8[i] = static_cast<char>(text[i]);
    }
    return utf8;
#else
    return path.u8string();
#endif
}

std::string read_file(const fs::path& path, std::size_t limit, bool* cut)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes(limit, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(limit));
    // gcount is what was really read, so a short file loses its zero padding and one that did not
    // open gives an empty string.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    // A file shorter than limit has already failed the stream, so it is not cut. One of exactly
    // limit bytes leaves the stream good, and only peek tells whether another byte follows.
    if (cut != nullptr) {
        *cut = in && in.peek() != std::ifstream::traits_type::eof();
    }
    return bytes;
}

void PrintTo(const Files& files, std::ostream* out)
{
    *out << "{";
    // Gives { "a.txt" (3 bytes): "hi\n" } for one file and { } for none. The size is that of the
    // stored bytes, so a cut file shows the length it was cut to.
    const char* separator = " ";
    for (const auto& [name, content] : files) {
        *out << separator << '"' << name << "\" (" << content.size() << " bytes): " << excerpt_of(content);
        separator = ", ";
    }
    *out << " }";
}

ScratchDirectory::ScratchDirectory()
{
    // A name nobody else has taken: create_directory says whether it made it.
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::ostringstream name;
        name << "course-run-" << std::hex << random();
        const fs::path candidate = fs::temp_directory_path() / name.str();
        // False means the directory already existed, so the next random number is tried; other
        // failures throw.
        if (fs::create_directory(candidate)) {
            path_ = candidate;
            // Whatever the umask, another user (an unprivileged run) may enter it.
            fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
                                       | fs::perms::others_read | fs::perms::others_exec);
            return;
        }
    }
    throw std::runtime_error("no fresh directory could be made in " + utf8_of(fs::temp_directory_path()));
}

namespace {

// A test may have taken permissions away from a folder below folder (one
// that may only be searched, one that may not be written): they are given
// back to its owner, so that a tester who is not root, and whom the modes
// bind, can remove all of it. Links are not followed.
void open_up(const fs::path& folder)
{
    std::error_code ignored;
    // Must come before the listing, which needs the read bit on this folder. Errors go to an
    // error_code because the caller is a destructor.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ignored);
    std::error_code listing;
    for (fs::directory_iterator entry(folder, listing), end; !listing && entry != end; entry.increment(listing)) {
        // is_directory answers for a link's target, so the symlink test is what keeps the walk
        // from changing modes outside the scratch directory.
        if (entry->is_directory(ignored) && !entry->is_symlink(ignored)) {
            open_up(entry->path());
        }
    }
}

} // namespace

ScratchDirectory::~ScratchDirectory()
{
    std::error_code ignored;
    // Comes before remove_all, since deleting an entry needs write and search permission on the
    // folder that holds it.
    open_up(path_);
    fs::remove_all(path_, ignored);
}

std::chrono::milliseconds default_timeout()
{
    // Set on the first call, so a later change of the variable has no effect. "20" gives 20000 ms;
    // "abc", "0" and "-3" give the default 5000. The long long factor keeps large values from
    // overflowing int.
    static const std::chrono::milliseconds timeout = [] {
        const char* seconds = std::getenv("COURSE_RUN_TIMEOUT");
        const int value = seconds != nullptr ? std::atoi(seconds) : 0;
        return std::chrono::milliseconds(value > 0 ? value * 1000LL : 5000LL);
    }();
    return timeout;
}

fs::path program_path(std::string_view name)
{
    return utf8_path(COURSE_PROGRAM_DIR) / utf8_path(std::string(name) + COURSE_PROGRAM_SUFFIX);
}

RunResult run_program(std::string_view name, std::string input)
{
    RunOptions options;
    options.input = std::move(input);
    return run_program(name, options);
}

RunResult run_program(std::string_view name, const RunOptions& options)
{
    return run_program_at(program_path(name), options);
}

std::vector<fs::directory_entry> folder_entries(const fs::path& folder)
{
    std::error_code error;
    fs::directory_iterator listing(folder, error);
    // Also true when there was no error, so an ordinary listing returns below without taking the
    // lock or touching the mode.
    if (error != std::errc::permission_denied) {
        if (error) {
            throw fs::filesystem_error("cannot list the folder", folder, error);
        }
        return {listing, fs::directory_iterator{}};
    }
    // One at a time, so that no two threads take each other's read bit for the folder's own.
    static std::mutex one_at_a_time;
    const std::lock_guard<std::mutex> lock(one_at_a_time);
    const fs::perms mode = fs::status(folder).permissions();
    fs::permissions(folder, fs::perms::owner_read, fs::perm_options::add);
    // If opening fails even now, the iterator equals the end and the vector is empty. The error is
    // looked at only after the old mode is back, so throwing does not leave the folder changed.
    std::vector<fs::directory_entry> entries{fs::directory_iterator(folder, error), fs::directory_iterator{}};
    fs::permissions(folder, mode);
    if (error) {
        throw fs::filesystem_error("cannot list the folder", folder, error);
    }
    return entries;
}

RunResult run_program_at(const fs::path& path, const RunOptions& options)
{
    if (!fs::is_regular_file(path)) {
        throw std::runtime_error("no program at " + utf8_of(path));
    }

    // Declared out here so that the directory outlasts both the run and the reading back; it is
    // removed when the function returns.
    std::optional<ScratchDirectory> fresh;
    if (!options.directory) {
        fresh.emplace();
    }
    const fs::path directory = options.directory ? *options.directory : fresh->path();
    for (const auto& [file, content] : options.files) {
        // The temporary stream closes at the end of the statement, so the content is written out
        // before the program starts. Binary mode keeps line endings as given.
        std::ofstream(directory / utf8_path(file), std::ios::binary) << content;
    }

    RunResult result;
    run_process(path, directory, options, result);

    // Takes the top level only, without entering subfolders. In a directory given by the caller,
    // files that were there before the run are reported too.
    for (const auto& entry : folder_entries(directory)) {
        if (entry.is_regular_file()) {
            const std::string file = utf8_of(entry.path().filename());
            bool cut = false;
            result.files[file] = read_file(entry.path(), options.file_limit, &cut);
            if (cut) {
                result.files_cut.insert(file);
            }
        }
    }
    return result;
}

std::string describe_end(const RunResult& result)
{
    std::ostringstream text;
    // The first case that holds is the one told, so a timeout or an output limit hides any signal
    // set in the same result.
    if (result.timed_out) {
        text << "did not end before its timeout (killed)";
    } else if (result.output_cut) {
        text << "wrote more than its output limit (killed)";
    } else if (result.signal != 0) {
        text << "ended by signal " << result.signal << " (" << signal_name(result.signal) << ")";
    } else {
        text << "exited with status " << result.exit_status;
        // With a 32-bit int, 0xC0000005 is stored as -1073741819; the test below zero catches it
        // and the cast to unsigned brings the hexadecimal form back.
        if (result.exit_status < 0 || result.exit_status > 255) {
            // A Windows status such as 0xC0000005 reads better in hexadecimal.
            text << " (0x" << std::hex << std::uppercase << static_cast<unsigned>(result.exit_status) << ")"
                 << std::dec;
        }
    }
    // Added to whichever ending was told above, as are the cut files, since these can go with any
    // of them.
    if (result.output_held) {
        text << ", but a process it started kept its output open after it (killed)";
    }
    for (const std::string& file : result.files_cut) {
        text << "; it left " << file << " longer than the harness reads (cut)";
    }
    return text.str();
}

} // namespace course
