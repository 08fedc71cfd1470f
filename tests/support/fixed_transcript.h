// Programs that read nothing and print a fixed transcript: each topic lists
// its programs in a table, and one test runs them all.
//
//   const course::FixedTranscript cases[] = {{"Print04", "print04", "8\n3 + 5\n"}};
//   INSTANTIATE_TEST_SUITE_P(Output, FixedTranscriptTest, testing::ValuesIn(cases),
//                            course::CaseName{});
#pragma once

#include <string>

#include <gtest/gtest.h>

namespace course {

struct FixedTranscript {
    const char* name;      // the case
    const char* program;
    std::string expected;  // the whole of standard output, in UTF-8
};

} // namespace course

// The program prints exactly its transcript, without input and with input
// it does not read.
class FixedTranscriptTest : public testing::TestWithParam<course::FixedTranscript> {};
