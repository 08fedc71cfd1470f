// The harness ends a program that misbehaves within its timeout, keeps no
// more of its output or files than the limit, ends whatever the program
// started, and reports how the run ended or why it could not start.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <string>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "course_process.h"
#include "run_program.h"
#include "transcript.h"

namespace {

using namespace std::chrono_literals;

// Runs misbehave in dir, told by options.input how to misbehave; took is how long it took.
course::RunResult misbehave(const course::ScratchDirectory& dir, const course::RunOptions& options,
                            std::chrono::steady_clock::duration& took)
{
    course::RunResult result;
    const auto start = std::chrono::steady_clock::now();
    course::run_process(course::utf8_path(MISBEHAVE), dir.path(), options, result);
    took = std::chrono::steady_clock::now() - start;
    return result;
}

struct Misbehaviour {
    const char* name;
    std::string input;
    bool timed_out;
    bool output_cut;
    int exit_status;  // when it ends by itself
};

// A run that hangs lasts its whole timeout, so it is given a short one; for
// a run that ends by itself the timeout only bounds a fault, so it is long:
// a busy machine with two cores must never reach it.
constexpr auto hang_timeout = 300ms;
constexpr auto timeout = 60s;
// What a run may take past its timeout on such a machine, with the suite
// beside it: a run the harness fails to end would last for ever.
constexpr auto slack = 30s;

const Misbehaviour misbehaviours[] = {
    {"HangsUntilItsTimeout", "hang\n", true, false, -1},
    {"FloodIsCutAtTheLimit", "flood\n", false, true, -1},
    {"ClosedOutputStillHangs", "close-and-hang\n", true, false, -1},
    // 8 MiB offered to a program that reads one word: it ends all the same.
    {"UnreadInputDoesNotBlock", "stop-reading " + std::string(8 << 20, 'x'), false, false, 0},
    {"ExitStatusIsKept", "exit3\n", false, false, 3},
};

void PrintTo(const Misbehaviour& m, std::ostream* out)
{
    *out << m.name;
}

class HarnessTest : public testing::TestWithParam<Misbehaviour> {};

TEST_P(HarnessTest, EndsTheRunInTime)
{
    const Misbehaviour& m = GetParam();
    course::ScratchDirectory dir;
    course::RunOptions options;
    options.input = m.input;
    options.timeout = m.timed_out ? hang_timeout : timeout;
    options.output_limit = 64 << 10;
    std::chrono::steady_clock::duration took{};
    const course::RunResult result = misbehave(dir, options, took);

    EXPECT_LT(took, options.timeout + slack) << "the run must end at its timeout";
    EXPECT_EQ(result.timed_out, m.timed_out) << course::describe_end(result);
    EXPECT_EQ(result.output_cut, m.output_cut) << course::describe_end(result);
    EXPECT_LE(result.out.size(), options.output_limit);
    if (!m.timed_out && !m.output_cut) {
        EXPECT_EQ(result.exit_status, m.exit_status) << course::describe_end(result);
    }
}

INSTANTIATE_TEST_SUITE_P(Harness, HarnessTest, testing::ValuesIn(misbehaviours),
                         course::CaseName{});

// A process the program leaves behind, holding its output: the run ends a
// moment after the program, says so, and that process is gone with it. A
// harness that waited for that output to close would wait the 20 s the
// process lives, or the timeout.
TEST(Harness, ProcessLeftBehindIsEndedWithTheRun)
{
    course::ScratchDirectory dir;
    course::RunOptions options;
    options.input = "leave-a-child\n";
    options.timeout = timeout;
    std::chrono::steady_clock::duration took{};
    const course::RunResult result = misbehave(dir, options, took);

    EXPECT_LT(took, 15s) << "the run must end soon after the program";
    EXPECT_TRUE(result.output_held) << course::describe_end(result);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 0) << course::describe_end(result);
    EXPECT_NE(course::describe_end(result).find("kept its output open"), std::string::npos)
        << course::describe_end(result);
    EXPECT_FALSE(course::ended_with(result, 0)) << "a run with a process left behind is no clean end";

    // The one left behind wrote a dot every 100 ms; once it is gone, no more
    // come in the time of five.
    const std::filesystem::path alive = dir.path() / "alive.txt";
    const std::string before = course::read_file(alive, 1 << 10);
    EXPECT_FALSE(before.empty()) << "the process left behind never ran";
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(course::read_file(alive, 1 << 10), before) << "the process left behind still runs";
}

// A file longer than the run reads back is cut there and marked so; where
// the platform limits the size of files, the program cannot go past it.
TEST(Harness, FileOverTheLimitIsCutAndMarked)
{
    course::ScratchDirectory dir;
    course::RunOptions options;
    options.input = "write-50-mb\n";
    options.timeout = timeout;
    std::chrono::steady_clock::duration took{};
    const course::RunResult result = misbehave(dir, options, took);
    EXPECT_FALSE(result.timed_out) << course::describe_end(result);
    bool cut = false;
    const std::string book = course::read_file(dir.path() / "kakei.txt", options.file_limit, &cut);

    EXPECT_TRUE(cut);
    EXPECT_EQ(book.size(), options.file_limit);
    if (const auto limit = course::file_size_limit(options)) {
        EXPECT_LE(std::filesystem::file_size(dir.path() / "kakei.txt"), *limit);
        EXPECT_NE(result.exit_status, 0) << "the program wrote past the limit unhindered";
    }
}

TEST(Harness, FilesReadBackAreCutAndMarked)
{
    course::RunOptions options;
    options.files["long.txt"] = std::string(options.file_limit + 1, 'x');
    options.files["short.txt"] = "5000";
    const course::RunResult result = course::run_program_at(course::utf8_path(MISBEHAVE), options);

    EXPECT_EQ(result.files.at("long.txt"), std::string(options.file_limit, 'x'));
    EXPECT_EQ(result.files.at("short.txt"), "5000");
    EXPECT_EQ(result.files_cut, std::set<std::string>{"long.txt"});
    EXPECT_NE(course::describe_end(result).find("long.txt"), std::string::npos);
    // A failure message shows an excerpt of each file, not all of it.
    const std::string printed = testing::PrintToString(result.files);
    EXPECT_LT(printed.size(), 1000U) << printed.substr(0, 1000);
    EXPECT_NE(printed.find("5000"), std::string::npos) << printed.substr(0, 1000);
}

// A program that cannot be started says which, and why, in the system's words.
struct StartFailure {
    const char* name;
    const char* file;     // in a fresh directory
    const char* content;  // nullptr: no such file
};

const StartFailure start_failures[] = {
    {"NoSuchProgram", "no-such-program", nullptr},
    {"NotAProgram", "notes.exe", "not a program\n"},
};

void PrintTo(const StartFailure& c, std::ostream* out)
{
    *out << c.name;
}

class StartFailureTest : public testing::TestWithParam<StartFailure> {};

TEST_P(StartFailureTest, SaysWhichAndWhy)
{
    const StartFailure& c = GetParam();
    course::ScratchDirectory dir;
    const std::filesystem::path program = dir.path() / c.file;
    if (c.content != nullptr) {
        std::ofstream(program, std::ios::binary) << c.content;
    }
    course::RunResult result;
    try {
        course::run_process(program, dir.path(), course::RunOptions{}, result);
        ADD_FAILURE() << "a run of " << program << " started: " << course::describe_end(result);
    } catch (const std::system_error& e) {
        const std::string what = e.what();
        EXPECT_NE(e.code().value(), 0) << what;
        EXPECT_NE(what.find(course::utf8_of(program)), std::string::npos) << what;
        EXPECT_NE(what.find(e.code().message()), std::string::npos) << what;
    }
}

INSTANTIATE_TEST_SUITE_P(Harness, StartFailureTest, testing::ValuesIn(start_failures), course::CaseName{});

} // namespace
