// Console input: input01 and input02 read two integers, input03 reads two
// characters, and each echoes what the stream gave it. They check nothing: a
// read that fails leaves the variable as it was, and every later read fails.
#include <string>

#include <gtest/gtest.h>

#include "codepage.h"
#include "run_program.h"
#include "transcript.h"
#include "transcript_test.h"

namespace {

// --- input01 ----------------------------------------------------------------

const std::string prompts01 = "xの値(整数値)を入力--->yの値を入力--->";

std::string echo01(const std::string& x, const std::string& y, const std::string& sum)
{
    return prompts01 + "あなたが入力したのは" + x + "と" + y + "ですね!\n" + "その合計は" + sum + "です。\n";
}

const course::Transcript input01_cases[] = {
    {"TwoLines", "input01", "12\n30\n", echo01("12", "30", "42")},
    {"Negative", "input01", "-5\n3\n", echo01("-5", "3", "-2")},
    {"BothOnOneLine", "input01", "12 30\n", echo01("12", "30", "42")},
    {"BlankLinesBetween", "input01", "\n  7\n\n\t8\n", echo01("7", "8", "15")},
    {"SumAboveTheIntRange", "input01", "2147483647\n1\n", echo01("2147483647", "1", "2147483648")},
    {"SumBelowTheIntRange", "input01", "-2147483648\n-2147483648\n",
     echo01("-2147483648", "-2147483648", "-4294967296")},
    // The digits are taken and the rest stays; y's read fails on it and y stays 0.
    {"LeadingDigitsOfAWord", "input01", "12abc\n30\n", echo01("12", "0", "12")},
    {"FailedReadMakesTheNextFail", "input01", "abc\n30\n", echo01("0", "0", "0")},
    // An integer too large for x fails its read and leaves the largest int.
    {"TypedIntegerAboveTheIntRange", "input01", "99999999999\n5\n", echo01("2147483647", "0", "2147483647")},
    {"FractionStopsTheNumber", "input01", "1.5\n2\n", echo01("1", "0", "1")},
    {"EndOfInput", "input01", "", echo01("0", "0", "0")},
    {"EndOfInputAtTheSecond", "input01", "4", echo01("4", "0", "4")},
};

INSTANTIATE_TEST_SUITE_P(Input01, TranscriptTest, course::rows(input01_cases), course::CaseName{});

// --- input02 ----------------------------------------------------------------

const std::string prompt02 = "x yを入力してください";

std::string echo02(const std::string& x, const std::string& y)
{
    return prompt02 + "x = " + x + ", y = " + y + "\n";
}

const course::Transcript input02_cases[] = {
    {"OneLine", "input02", "3 5\n", echo02("3", "5")},
    {"SeparateLines", "input02", "3\n5\n", echo02("3", "5")},
    {"AnyWhiteSpace", "input02", "\n -7 \t\n\n 8", echo02("-7", "8")},
    {"LeadingDigitsOfAWord", "input02", "12abc 5\n", echo02("12", "0")},
    {"FailedReadMakesTheNextFail", "input02", "x 5\n", echo02("0", "0")},
    {"EndOfInput", "input02", "", echo02("0", "0")},
    {"EndOfInputAtTheSecond", "input02", "4\n", echo02("4", "0")},
};

INSTANTIATE_TEST_SUITE_P(Input02, TranscriptTest, course::rows(input02_cases), course::CaseName{});

// --- input03 ----------------------------------------------------------------

const std::string prompt03 = "１文字入力---";

std::string echo03(const std::string& first, const std::string& second)
{
    return prompt03 + "入力文字: " + first + "\n" + prompt03 + "入力文字: " + second + "\n";
}

const course::Transcript input03_cases[] = {
    {"TwoLines", "input03", "a\nZ\n", echo03("a", "Z")},
    {"OneLineAnswersBoth", "input03", "ab\n", echo03("a", "b")},
    {"OneCharacterOfEachWord", "input03", "xyz\nw\n", echo03("x", "y")},
    {"WhiteSpaceIsSkipped", "input03", "\n   \n\t q\n\n r\n", echo03("q", "r")},
    {"DigitsAndSigns", "input03", "7-\n", echo03("7", "-")},
    // A failed read leaves the character as it was: first the space it starts as.
    {"EndOfInput", "input03", "", echo03(" ", " ")},
    {"EndOfInputAfterOne", "input03", "k\n", echo03("k", "k")},
    {"OnlyWhiteSpace", "input03", " \n \n", echo03(" ", " ")},
};

INSTANTIATE_TEST_SUITE_P(Input03, TranscriptTest, course::rows(input03_cases), course::CaseName{});

// A double-byte character is two reads of one byte each.
TEST(Input03, DoubleByteCharacterIsTwoBytes)
{
    const std::string a = course::utf8_to_cp932("あ");
    ASSERT_EQ(a.size(), 2U);
    const auto result = course::run_program("input03", a + "\n");
    ASSERT_TRUE(course::ended_with(result, 0));
    EXPECT_TRUE(result.err.empty());
    const std::string echo = course::utf8_to_cp932(prompt03 + "入力文字: ");
    const std::string line_end = course::output_bytes("\n");
    EXPECT_EQ(result.out, echo + a[0] + line_end + echo + a[1] + line_end) << course::cp932_to_utf8(result.out);
}

} // namespace
