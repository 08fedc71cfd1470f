// The one test of what a program prints: each topic lists its runs as rows
// of a table, and one parameterized test runs them all.
//
//   const course::Transcript area01[] = {
//       {"Rectangle", "area01", "2\n3\n4.5\n", menu + rectangle("13.5")},
//       {"RadiusNotANumber", "area01", "1\nabc\n", menu + radius_prompt, course::refuses},
//       ...
//   };
//   INSTANTIATE_TEST_SUITE_P(Area01, TranscriptTest, course::rows(area01), course::CaseName{});
//
// course::rows also notes the programs a table names: a test of the topic
// fails for each of the topic's programs that no table of it names.
#pragma once

#include <iosfwd>
#include <iterator>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "transcript.h"

namespace course {

// One run of a program and everything it must show.
struct Transcript {
    const char* name;  // the case, as CTest lists it
    const char* program;
    // UTF-8, typed as CP932; reads_nothing for a program that reads nothing,
    // which is then run without input and with input it does not read.
    std::optional<std::string> input;
    // The whole of standard output, in UTF-8. A program that refuses prints
    // exactly this before it does.
    std::string expected;
    // The program refuses the input: status 1 and one line on standard error.
    // Otherwise it ends with status 0 and nothing on standard error.
    bool refused = false;
};

inline constexpr std::nullopt_t reads_nothing = std::nullopt;
inline constexpr bool refuses = true;

// The programs named by the rows given to rows() in this test program.
std::set<std::string>& programs_with_transcripts();

// The rows of a table, for INSTANTIATE_TEST_SUITE_P; notes their programs.
// GoogleTest evaluates every table before it runs the first test.
template <class Table>
auto rows(const Table& table)
{
    for (const Transcript& row : table) {
        programs_with_transcripts().insert(row.program);
    }
    return ::testing::ValuesIn(std::begin(table), std::end(table));
}

// A failure message names the case and its program, not a dump of its bytes.
void PrintTo(const Transcript& row, std::ostream* out);

} // namespace course

// The run prints exactly its transcript, every byte, and ends as the row says.
class TranscriptTest : public testing::TestWithParam<course::Transcript> {};
