// The shared transcript test, and the check that every program of the topic
// has rows. Built into each topic's test program, whose programs it learns
// from COURSE_PROGRAMS (add_course_test).
#include "transcript_test.h"

#include <map>
#include <ostream>
#include <string_view>
#include <vector>

#include "codepage.h"
#include "run_program.h"
#include "transcript.h"

#if !defined(COURSE_PROGRAMS) || !defined(COURSE_TOPIC)
#error "COURSE_PROGRAMS must list the topic's programs, and COURSE_TOPIC name the topic"
#endif

namespace {

// Programs whose behaviour no fixed transcript can state, each checked by a
// test of its own instead of by rows.
const std::map<std::string_view, std::string_view> tested_otherwise = {
    {"print06", "two addresses, whose form is the runtime's (tests/output)"},
};

// The one file a program keeps in its folder; every other program leaves
// its folder empty.
const std::map<std::string_view, std::string_view> kept_file = {
    {"budget02", "kakei.txt"},
};

std::string listed(const std::vector<std::string>& files)
{
    std::string text;
    for (const std::string& file : files) {
        text += (text.empty() ? "" : ", ") + file;
    }
    return text.empty() ? "nothing" : text;
}

::testing::AssertionResult shows_its_transcript(const course::Transcript& row, const course::RunResult& result)
{
    if (row.refused) {
        if (auto refusal = course::refused(result); !refusal) {
            return refusal;
        }
        if (auto out = course::same_text(row.expected, result.out); !out) {
            return out;
        }
    } else if (auto printed = course::prints(result, row.expected); !printed) {
        return printed;
    }
    std::vector<std::string> expected_files;
    if (const auto kept = kept_file.find(row.program); kept != kept_file.end()) {
        expected_files.emplace_back(kept->second);
    }
    std::vector<std::string> files;
    for (const auto& file : result.files) {
        files.push_back(file.first);
    }
    if (files != expected_files) {
        return ::testing::AssertionFailure() << row.program << " left " << listed(files)
                                             << " in its folder, where it keeps " << listed(expected_files);
    }
    return ::testing::AssertionSuccess();
}

} // namespace

namespace course {

std::set<std::string>& programs_with_transcripts()
{
    static std::set<std::string> programs;
    return programs;
}

void PrintTo(const Transcript& row, std::ostream* out)
{
    *out << row.program << " " << row.name;
}

} // namespace course

TEST_P(TranscriptTest, PrintsItsTranscript)
{
    const course::Transcript& row = GetParam();
    if (row.input) {
        EXPECT_TRUE(shows_its_transcript(row, course::run_program(row.program, course::utf8_to_cp932(*row.input))));
        return;
    }
    EXPECT_TRUE(shows_its_transcript(row, course::run_program(row.program)));
    // Input is offered but not read: the transcript is the same.
    EXPECT_TRUE(shows_its_transcript(row, course::run_program(row.program, "1\n2\n")));
}

// One case for each program of the topic: a program that no table names
// would pass every test here without one line of it being checked.
class TopicProgramTest : public testing::TestWithParam<std::string> {};

TEST_P(TopicProgramTest, IsNamedByATranscriptTable)
{
    const std::string& program = GetParam();
    const bool named = course::programs_with_transcripts().count(program) != 0;
    if (tested_otherwise.count(program) != 0) {
        EXPECT_FALSE(named) << program << " has rows now: take it out of tested_otherwise (" << __FILE__ << ")";
        return;
    }
    EXPECT_TRUE(named) << program << " is built (add_course_program) but no transcript table names it; "
                       << "give it rows, or, where no fixed transcript can state what it prints, a test "
                       << "of its own and a line in tested_otherwise (" << __FILE__ << ")";
}

// The topic's name, a macro, must be expanded before it becomes the prefix.
#define COURSE_INSTANTIATE_FOR_TOPIC(topic, ...) INSTANTIATE_TEST_SUITE_P(topic, __VA_ARGS__)
COURSE_INSTANTIATE_FOR_TOPIC(COURSE_TOPIC, TopicProgramTest,
                             testing::ValuesIn(std::vector<std::string>{COURSE_PROGRAMS}),
                             [](const testing::TestParamInfo<std::string>& program) { return program.param; });
