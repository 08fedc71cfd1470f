// The template programs: a function template for three texts, and a class
// template whose instances print the run-time name of their type.
#include <string>

#include <gtest/gtest.h>

#include "transcript_test.h"

namespace {

const course::Transcript program_cases[] = {
    // 1.25 stays a double, 5 and 6 stay ints; all use the same ", ".
    {"Generic01", "generic01", course::reads_nothing,
     "1.25\n"
     "今日は, 良い, 天気です\n"
     "5, 6\n"},
    // The type names as written in C++, "char *" with one space before the
    // asterisk; the int as a number, the char * as its text, not an address.
    {"Kindof01ReadableTypeNames", "kindof01", course::reads_nothing,
     "現在の型はintで値は(1)です\n"
     "現在の型はchar *で値は(ポロネシカ)です\n"},
};

INSTANTIATE_TEST_SUITE_P(Generic, TranscriptTest, course::rows(program_cases),
                         course::CaseName{});

} // namespace
