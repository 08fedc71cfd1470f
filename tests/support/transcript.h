// Expected transcripts are written in UTF-8 and turned into CP932 here, with
// the platform's own conversion (codepage.h), independently of the compiler
// that built the programs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "run_program.h"

namespace course {

// What a program writes on its standard output for this UTF-8 text: CP932,
// with each line end as the platform's text mode writes it ("\r\n" on Windows).
// Line ends are written out, not normalised away, so a bare '\n' shows.
std::string output_bytes(std::string_view utf8);

// The lines of a program's standard output, split at the platform's line
// end; an unfinished last line is kept as it is.
std::vector<std::string> output_lines(std::string_view out);

// The output ends with the platform's line end.
bool ends_with_line_end(std::string_view out);

// At most limit bytes of CP932 output as UTF-8, saying how much was left out,
// so that a runaway program gives a short failure message.
std::string excerpt(std::string_view bytes, std::size_t limit = 2000);

// The bytes equal output_bytes(expected_utf8); otherwise a message with both sides
// decoded, the first differing line and its byte offset.
::testing::AssertionResult same_text(std::string_view expected_utf8, std::string_view actual);

// The run ended by itself, in time, with this exit status.
::testing::AssertionResult ended_with(const RunResult& result, int status);

// The run printed exactly this transcript on standard output, nothing on
// standard error, and exited with status 0.
::testing::AssertionResult prints(const RunResult& result, std::string_view expected_utf8);

// How a program refuses what it cannot use: it ended by itself with status 1
// and wrote exactly one line, ended, on standard error.
::testing::AssertionResult refused(const RunResult& result);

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
