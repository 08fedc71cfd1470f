// The template programs: a function template for three texts, and a class
// template whose instances print the run-time name of their type.
#include <string>

#include <gtest/gtest.h>

#include "run_program.h"
#include "transcript.h"

namespace {

struct ProgramCase {
    const char* name;
    const char* program;
    std::string expected;  // the whole of standard output, UTF-8
};

const ProgramCase program_cases[] = {
    // 1.25 stays a double, 5 and 6 stay ints; all use the same ", ".
    {"Generic01", "generic01",
     "1.25\n"
     "今日は, 良い, 天気です\n"
     "5, 6\n"},
    // The type names as written in C++, "char *" with one space before the
    // asterisk; the int as a number, the char * as its text, not an address.
    {"Kindof01ReadableTypeNames", "kindof01",
     "現在の型はintで値は(1)です\n"
     "現在の型はchar *で値は(ポロネシカ)です\n"},
};

class GenericTest : public testing::TestWithParam<ProgramCase> {};

TEST_P(GenericTest, PrintsItsTranscript)
{
    const auto result = course::run_program(GetParam().program);
    EXPECT_TRUE(course::prints(result, GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(Generic, GenericTest, testing::ValuesIn(program_cases),
                         course::CaseName{});

} // namespace
