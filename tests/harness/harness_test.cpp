// The harness ends a program that misbehaves within its timeout, keeps no
// more of its output than the limit, and reports how the run ended.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "course_process.h"
#include "run_program.h"
#include "transcript.h"

namespace {

using namespace std::chrono_literals;

struct Misbehaviour {
    const char* name;
    std::string input;
    bool timed_out;
    bool output_cut;
    int exit_status;  // when it ends by itself
};

const Misbehaviour misbehaviours[] = {
    {"HangsUntilItsTimeout", "hang\n", true, false, -1},
    {"FloodIsCutAtTheLimit", "flood\n", false, true, -1},
    {"ClosedOutputStillHangs", "close-and-hang\n", true, false, -1},
    // 8 MiB offered to a program that reads one word: it ends all the same.
    {"UnreadInputDoesNotBlock", "stop-reading " + std::string(8 << 20, 'x'), false, false, 0},
    {"ExitStatusIsKept", "exit3\n", false, false, 3},
};

class HarnessTest : public testing::TestWithParam<Misbehaviour> {};

TEST_P(HarnessTest, EndsTheRunInTime)
{
    const Misbehaviour& m = GetParam();
    course::ScratchDirectory dir;
    course::RunOptions options;
    options.input = m.input;
    options.timeout = 2s;
    options.output_limit = 64 << 10;
    course::RunResult result;

    const auto start = std::chrono::steady_clock::now();
    course::run_process(MISBEHAVE, dir.path(), options, result);
    const auto took = std::chrono::steady_clock::now() - start;

    EXPECT_LT(took, options.timeout + 3s) << "the run must end at its timeout";
    EXPECT_EQ(result.timed_out, m.timed_out) << course::describe_end(result);
    EXPECT_EQ(result.output_cut, m.output_cut) << course::describe_end(result);
    EXPECT_LE(result.out.size(), options.output_limit);
    if (!m.timed_out && !m.output_cut) {
        EXPECT_EQ(result.exit_status, m.exit_status) << course::describe_end(result);
    }
}

INSTANTIATE_TEST_SUITE_P(Harness, HarnessTest, testing::ValuesIn(misbehaviours),
                         course::CaseName{});

} // namespace
