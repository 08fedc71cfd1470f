// The friend programs: private members read by friend functions and by a
// member function of a friend class.
#include <string>

#include <gtest/gtest.h>

#include "transcript_test.h"

namespace {

// access03: the listing of x and y.
std::string listing(const std::string& x, const std::string& y)
{
    return "クラスAのxは" + x + "です\nクラスAのyは" + y + "です\n";
}

// The whole run of access03 when the second listing shows x and y. The first
// listing always shows the values the object was built with; the prompts
// have no line end, and the typed text is not in the output.
std::string typed(const std::string& x, const std::string& y)
{
    return listing("10", "100") + "x = y = " + listing(x, y);
}

const course::Transcript access_cases[] = {
    {"Access01TwoPrivateInts", "access01", course::reads_nothing, "1000\n100\n"},
    // Each cry ends at its terminating zero; the cat comes first.
    {"Access02CriesOfCatThenDog", "access02", course::reads_nothing,
     "猫はニャー、ニャーとなきます\n"
     "犬はワンワンとなきます\n"},
    // The friend gets a copy, so the second listing is the same as the first.
    {"Access04TwoEqualListings", "access04", course::reads_nothing, "x = 10\ny = 20\nx = 10\ny = 20\n"},

    // access03: what the second listing shows for what the user types.
    {"TypedValues", "access03", "5\n7\n", typed("5", "7")},
    {"NegativeValues", "access03", "-3\n-40\n", typed("-3", "-40")},
    {"BothOnOneLine", "access03", "5 7\n", typed("5", "7")},
    {"LastValueWithoutLineEnd", "access03", "5\n7", typed("5", "7")},
    {"ZeroValues", "access03", "0\n0\n", typed("0", "0")},
    // A value that is no number stores 0 and fails every later read, so y
    // keeps its value.
    {"TextForX", "access03", "abc\n7\n", typed("0", "100")},
    {"TextForY", "access03", "5\nabc\n", typed("5", "0")},
    {"DigitsThenText", "access03", "12abc\n7\n", typed("12", "0")},
    {"FullWidthDigitIsNoNumber", "access03", "５\n7\n", typed("0", "100")},
    // A value outside int stores the nearest limit and fails the stream.
    {"TooLargeForInt", "access03", "99999999999\n7\n", typed("2147483647", "100")},
    {"TooSmallForInt", "access03", "-99999999999\n7\n", typed("-2147483648", "100")},
    // At the end of input nothing is stored.
    {"EndOfInputAtOnce", "access03", "", typed("10", "100")},
    {"EndOfInputAfterX", "access03", "5\n", typed("5", "100")},
};

INSTANTIATE_TEST_SUITE_P(Access, TranscriptTest, course::rows(access_cases), course::CaseName{});

} // namespace
