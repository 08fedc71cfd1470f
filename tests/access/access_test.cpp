// The friend programs: private members read by friend functions and by a
// member function of a friend class.
#include <string>

#include <gtest/gtest.h>

#include "fixed_transcript.h"
#include "run_program.h"
#include "transcript.h"

namespace {

using course::cp932;
using course::prints;
using course::run_program;

const course::FixedTranscript fixed_cases[] = {
    {"Access01TwoPrivateInts", "access01", "1000\n100\n"},
    // Each cry ends at its terminating zero; the cat comes first.
    {"Access02CriesOfCatThenDog", "access02",
     "猫はニャー、ニャーとなきます\n"
     "犬はワンワンとなきます\n"},
    // The friend gets a copy, so the second listing is the same as the first.
    {"Access04TwoEqualListings", "access04", "x = 10\ny = 20\nx = 10\ny = 20\n"},
};

INSTANTIATE_TEST_SUITE_P(Access, FixedTranscriptTest, testing::ValuesIn(fixed_cases),
                         course::CaseName{});

// access03: what the second listing shows for what the user types.
std::string listing(const std::string& x, const std::string& y)
{
    return "クラスAのxは" + x + "です\nクラスAのyは" + y + "です\n";
}

struct TypedCase {
    const char* name;
    std::string input;  // UTF-8; typed as CP932
    std::string x;      // x and y in the second listing
    std::string y;
};

const TypedCase typed_cases[] = {
    {"TypedValues", "5\n7\n", "5", "7"},
    {"NegativeValues", "-3\n-40\n", "-3", "-40"},
    {"BothOnOneLine", "5 7\n", "5", "7"},
    {"LastValueWithoutLineEnd", "5\n7", "5", "7"},
    {"ZeroValues", "0\n0\n", "0", "0"},
    // A value that is no number stores 0 and fails every later read, so y
    // keeps its value.
    {"TextForX", "abc\n7\n", "0", "100"},
    {"TextForY", "5\nabc\n", "5", "0"},
    {"DigitsThenText", "12abc\n7\n", "12", "0"},
    {"FullWidthDigitIsNoNumber", "５\n7\n", "0", "100"},
    // A value outside int stores the nearest limit and fails the stream.
    {"TooLargeForInt", "99999999999\n7\n", "2147483647", "100"},
    {"TooSmallForInt", "-99999999999\n7\n", "-2147483648", "100"},
    // At the end of input nothing is stored.
    {"EndOfInputAtOnce", "", "10", "100"},
    {"EndOfInputAfterX", "5\n", "5", "100"},
};

class TypedValuesTest : public testing::TestWithParam<TypedCase> {};

TEST_P(TypedValuesTest, Access03)
{
    const TypedCase& c = GetParam();
    // The first listing always shows the values the object was built with;
    // the prompts have no line end, and the typed text is not in the output.
    EXPECT_TRUE(prints(run_program("access03", cp932(c.input)),
                       listing("10", "100") + "x = y = " + listing(c.x, c.y)));
}

INSTANTIATE_TEST_SUITE_P(Access, TypedValuesTest, testing::ValuesIn(typed_cases),
                         course::CaseName{});

} // namespace
