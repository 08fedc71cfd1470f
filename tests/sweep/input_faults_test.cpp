// Standard input that cannot be read, for every program that reads: none
// at all (<&-), a folder (< /), a file open only for writing (0>/dev/null,
// which nohup gives), and a read that fails with an I/O error. A read that
// fails is the end of the input: each program then does just what it does
// when the input ends at once (the same output, status and files), soon,
// and with little output, whatever the program.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codepage.h"
#include "run_program.h"
#include "test_programs.h"
#include "transcript.h"

namespace {

using namespace std::chrono_literals;
using course::StandardInput;

struct Fault {
    const char* name;
    StandardInput input;
};

const Fault faults[] = {
    {"Closed", StandardInput::closed},
    {"Folder", StandardInput::folder},
    {"WriteOnly", StandardInput::write_only},
    {"ReadError", StandardInput::read_error},
};

// Far more than any program writes when its input ends at once; a program
// that prints a message and its menu again for every failed read passes it
// in a moment. One that reads again for ever without a word is stopped by
// the timeout, far longer than a run takes on a busy machine.
constexpr std::size_t output_bound = 16 << 10;
constexpr auto time_bound = 10s;

course::RunOptions options_for(const std::string& program)
{
    course::RunOptions options;
    options.output_limit = output_bound;
    options.timeout = std::max<std::chrono::milliseconds>(time_bound, course::default_timeout());
    for (const course::ReaderRuns& reader : course::test_programs().readers) {
        if (reader.name == program && !reader.kakei.empty()) {
            options.files["kakei.txt"] = reader.kakei;  // its book must be saved as it was
        }
    }
    return options;
}

class InputFaultTest : public testing::TestWithParam<std::string> {};

TEST_P(InputFaultTest, AReadThatFailsEndsTheInput)
{
    const std::string& program = GetParam();
    const course::RunResult ended = course::run_program(program, options_for(program));
    ASSERT_FALSE(ended.timed_out || ended.output_cut || ended.signal != 0) << course::describe_end(ended);

    for (const Fault& fault : faults) {
        if (const std::string why = course::standard_input_unavailable(fault.input); !why.empty()) {
            std::printf("%s: skipped: %s\n", fault.name, why.c_str());
            continue;
        }
        course::RunOptions options = options_for(program);
        options.standard_input = fault.input;
        const course::RunResult r = course::run_program(program, options);
        SCOPED_TRACE(fault.name);
        if (r.timed_out || r.output_cut || r.signal != 0) {
            ADD_FAILURE() << program << " " << course::describe_end(r) << "; it wrote:\n"
                          << course::excerpt(r.out, 300);
            continue;
        }
        EXPECT_EQ(r.exit_status, ended.exit_status);
        EXPECT_EQ(course::cp932_to_utf8(r.out), course::cp932_to_utf8(ended.out));
        EXPECT_EQ(course::cp932_to_utf8(r.err), course::cp932_to_utf8(ended.err));
        EXPECT_EQ(r.files, ended.files) << "the files it left differ from those it leaves when its input ends";
    }
}

// The programs that read their standard input, as the catalogue names them.
std::vector<std::string> readers()
{
    std::vector<std::string> names;
    for (const course::ReaderRuns& reader : course::test_programs().readers) {
        names.push_back(reader.name);
    }
    return names;
}

INSTANTIATE_TEST_SUITE_P(InputFaults, InputFaultTest, testing::ValuesIn(readers()),
                         [](const testing::TestParamInfo<std::string>& program) { return program.param; });

} // namespace
