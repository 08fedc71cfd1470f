// The shared transcript test, and the check that every program of the topic
// has rows. Compiled once and linked into each topic's test program, whose
// programs it learns from test_programs() (written by add_course_test).
#include "transcript_test.h"

#include <map>
#include <ostream>
#include <string_view>
#include <utility>
#include <vector>

#include "codepage.h"
#include "run_program.h"
#include "test_programs.h"
#include "transcript.h"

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
// would pass every test here without one line of it being checked. The
// topic is known only when the test program runs, so the cases are
// registered then, named as a table of the topic would name them:
// TOPIC/TopicProgramTest.IsNamedByATranscriptTable/PROGRAM.
namespace {

class TopicProgramTest : public testing::Test {
public:
    explicit TopicProgramTest(std::string program) : program_(std::move(program)) {}
    void TestBody() override;

private:
    std::string program_;
};

void TopicProgramTest::TestBody()
{
    const bool named = course::programs_with_transcripts().count(program_) != 0;
    if (tested_otherwise.count(program_) != 0) {
        EXPECT_FALSE(named) << program_ << " has rows now: take it out of tested_otherwise (" << __FILE__ << ")";
        return;
    }
    EXPECT_TRUE(named) << program_ << " is built (add_course_program) but no transcript table names it; "
                       << "give it rows, or, where no fixed transcript can state what it prints, a test "
                       << "of its own and a line in tested_otherwise (" << __FILE__ << ")";
}

[[maybe_unused]] const bool topic_programs_registered = [] {
    const course::TestPrograms topic = course::test_programs();
    const std::string suite = topic.label + "/TopicProgramTest";
    for (const std::string& program : topic.programs) {
        testing::RegisterTest(suite.c_str(), ("IsNamedByATranscriptTable/" + program).c_str(), nullptr, nullptr,
                              __FILE__, __LINE__, [program]() -> TopicProgramTest* { return new TopicProgramTest(program); });
    }
    return true;
}();

} // namespace
