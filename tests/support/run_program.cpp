#include "run_program.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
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

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

ScratchDirectory::ScratchDirectory()
{
    // A name nobody else has taken: create_directory says whether it made it.
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::ostringstream name;
        name << "course-run-" << std::hex << random();
        const fs::path candidate = fs::temp_directory_path() / name.str();
        if (fs::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("no fresh directory could be made in " + fs::temp_directory_path().string());
}

ScratchDirectory::~ScratchDirectory()
{
    std::error_code ignored;
    // A test may have taken write permission away; give it back so that all goes.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

std::chrono::milliseconds default_timeout()
{
    static const std::chrono::milliseconds timeout = [] {
        const char* seconds = std::getenv("COURSE_RUN_TIMEOUT");
        const int value = seconds != nullptr ? std::atoi(seconds) : 0;
        return std::chrono::milliseconds(value > 0 ? value * 1000LL : 5000LL);
    }();
    return timeout;
}

std::string program_path(std::string_view name)
{
    return (fs::path(COURSE_PROGRAM_DIR) / (std::string(name) + COURSE_PROGRAM_SUFFIX)).string();
}

RunResult run_program(std::string_view name, std::string input)
{
    RunOptions options;
    options.input = std::move(input);
    return run_program(name, options);
}

RunResult run_program(std::string_view name, const RunOptions& options)
{
    const std::string path = program_path(name);
    if (!fs::is_regular_file(path)) {
        throw std::runtime_error("no program at " + path);
    }

    std::optional<ScratchDirectory> fresh;
    if (!options.directory) {
        fresh.emplace();
    }
    const fs::path directory = options.directory ? *options.directory : fresh->path();
    for (const auto& [file, content] : options.files) {
        std::ofstream(directory / file, std::ios::binary) << content;
    }

    RunResult result;
    run_process(path, directory, options, result);

    for (const auto& entry : fs::directory_iterator(directory)) {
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
        text << "did not end before its timeout (killed)";
    } else if (result.output_cut) {
        text << "wrote more than its output limit (killed)";
    } else if (result.signal != 0) {
        text << "ended by signal " << result.signal << " (" << signal_name(result.signal) << ")";
    } else {
        text << "exited with status " << result.exit_status;
        if (result.exit_status < 0 || result.exit_status > 255) {
            // A Windows status such as 0xC0000005 reads better in hexadecimal.
            text << " (0x" << std::hex << std::uppercase << static_cast<unsigned>(result.exit_status) << ")";
        }
    }
    return text.str();
}

} // namespace course
