// Expected transcripts are written in UTF-8 and turned into CP932 here, with
// the C library's iconv, independently of the compiler that built the programs.
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "run_program.h"

namespace course {

// The UTF-8 text as CP932 bytes; throws when a character has no CP932 form.
std::string cp932(std::string_view utf8);

// CP932 bytes as UTF-8 for reading in a failure message; bytes that are not
// CP932 appear as \xNN.
std::string to_utf8(std::string_view cp932_bytes);

// The bytes equal cp932(expected_utf8); otherwise a message with both sides
// decoded, the first differing line and its byte offset.
::testing::AssertionResult same_text(std::string_view expected_utf8, std::string_view actual);

// The run ended by itself, in time, with this exit status.
::testing::AssertionResult ended_with(const RunResult& result, int status);

// The run printed exactly this transcript on standard output, nothing on
// standard error, and exited with status 0.
::testing::AssertionResult prints(const RunResult& result, std::string_view expected_utf8);

// Names a case of a TEST_P table by its name member:
// INSTANTIATE_TEST_SUITE_P(Prefix, Suite, testing::ValuesIn(cases), course::CaseName{});
struct CaseName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const
    {
        return info.param.name;
    }
};

} // namespace course
