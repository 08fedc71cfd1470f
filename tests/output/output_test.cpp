// Stream output: each program writes a fixed transcript and reads nothing.
// Exponents are written as this runtime writes them, with two digits at least.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codepage.h"
#include "run_program.h"
#include "transcript.h"
#include "transcript_test.h"

namespace {

using course::run_program;

const std::string hello = "Hello, World!\n";

const std::string radix_by_flags =
    "通常の表示(10進)\n"
    "a = 10\n"
    "b = 100\n"
    "10進表示\n"
    "a = 10\n"
    "b = 100\n"
    "16進表示\n"
    "a = a\n"
    "b = 64\n"
    "8進表示\n"
    "a = 12\n"
    "b = 144\n";

const course::Transcript transcript_cases[] = {
    {"Print01", "print01", course::reads_nothing, hello},
    {"Print02", "print02", course::reads_nothing, hello},
    {"Print03", "print03", course::reads_nothing,
     "私は20歳です。\n"
     "彼は30歳です。\n"
     "円周率は3.14です。\n"
     "彼女の名前は佐藤さんで、彼の名前は田中さんで、ともに20歳です。\n"
     "a\n"},
    {"Print04", "print04", course::reads_nothing, "8\n3 + 5\n"},
    // Standard output is a pipe here, so only the endl line is flushed while
    // the program runs: the printf line must still come first, and the two
    // lines that end without a flush must be there once the program has ended.
    {"Print05LinesArriveInProgramOrderThroughAPipe", "print05", course::reads_nothing,
     "今日は良い天気です\n"
     "明日も良い天気でしょう\n"
     "明後日の天気はわかりません\n"
     "その次の日はもっとわかりません\n"},
    {"OldPrint01", "oldprint01", course::reads_nothing, "a = 10 b = 0.250000\na = 20 b = 0.500000\n"},
    {"Radix01", "radix01", course::reads_nothing,
     "通常表示\n"
     "a = 10, b = 200, c = 1024\n"
     "dec表示\n"
     "a = 10, b = 200, c = 1024\n"
     "hex表示\n"
     "a = a, b = c8, c = 400\n"
     "oct表示\n"
     "a = 12, b = 310, c = 2000\n"
     "aをdec, hex, oct形式で表示\n"
     "10, a, 12\n"},
    {"Radix02", "radix02", course::reads_nothing, radix_by_flags},
    {"Radix03", "radix03", course::reads_nothing, radix_by_flags},
    {"Notation01", "notation01", course::reads_nothing,
     "通常表示\n"
     "a = 12.1235, b = -1.5258e+10, c = 0.0005\n"
     "fixed表示\n"
     "a = 12.123458, b = -15258000000.000000, c = 0.000500\n"
     "scientific表示\n"
     "a = 1.212346e+01, b = -1.525800e+10, c = 5.000000e-04\n"
     "5桁に指定 + 通常表示\n"
     "a = 12.123, b = -1.5258e+10, c = 0.0005\n"
     "5桁に指定 + 科学技術計算表示\n"
     "a = 1.21235e+01, b = -1.52580e+10, c = 5.00000e-04\n"},
    {"Notation02", "notation02", course::reads_nothing,
     "通常表示\n"
     "d1 = 3.14\n"
     "d2 = 100000\n"
     "d3 = -29.1235\n"
     "右寄せ表示,１０桁表示\n"
     "d1 =       3.14\n"
     "d2 =     100000\n"
     "d3 =   -29.1235\n"
     "浮動小数点表示\n"
     "d1 = 3.140000\n"
     "d2 = 100000.000000\n"
     "d3 = -29.123456\n"
     "科学技術計算表示\n"
     "d1 = 3.140000e+00\n"
     "d2 = 1.000000e+05\n"
     "d3 = -2.912346e+01\n"},
};

INSTANTIATE_TEST_SUITE_P(Output, TranscriptTest, course::rows(transcript_cases),
                         course::CaseName{});

// print06 writes two addresses, whose form only the runtime decides (this
// one writes 0x and lower-case digits; another, 16 upper-case digits). So the
// form is learned from the runtime the tests are built with: an address it
// wrote reads back as a pointer that it writes again the same way.
bool is_address(const std::string& text)
{
    std::istringstream in(text);
    void* pointer = nullptr;
    if (!(in >> pointer) || in.peek() != std::char_traits<char>::eof() || pointer == nullptr) {
        return false;
    }
    std::ostringstream again;
    again << pointer;
    return again.str() == text;
}

TEST(Print06, WritesEachValueByItsKind)
{
    const auto result = run_program("print06");
    ASSERT_TRUE(course::ended_with(result, 0));
    EXPECT_TRUE(result.err.empty()) << course::cp932_to_utf8(result.err);

    std::vector<std::string> lines = course::output_lines(result.out);
    ASSERT_EQ(lines.size(), 14U) << course::cp932_to_utf8(result.out);

    const std::string label = course::utf8_to_cp932("変数aのアドレス: ");
    ASSERT_EQ(lines[6].substr(0, label.size()), label) << course::cp932_to_utf8(lines[6]);
    const std::string of_a = lines[6].substr(label.size());
    const std::string of_text = lines[11];
    EXPECT_TRUE(is_address(of_a)) << "address of a: " << of_a;
    EXPECT_TRUE(is_address(of_text)) << "address of the text abc: " << of_text;
    EXPECT_NE(of_a, of_text) << "the text abc is not stored where a is";

    lines[6] = label + "ADDRESS";
    lines[11] = "ADDRESS";
    const std::string line_end = course::output_bytes("\n");
    std::string shown;
    for (const std::string& line : lines) {
        shown += line + line_end;
    }
    EXPECT_TRUE(course::same_text("10 / 3 = 3\n"
                                  "10 / 3 = 3\n"
                                  "10 / 3 = 3.33333\n"
                                  "10 / 3 = 3.33333\n"
                                  "d = 3\n"
                                  "*pt = 100\n"
                                  "変数aのアドレス: ADDRESS\n"
                                  "a\n"
                                  "b\n"
                                  "c\n"
                                  "abc\n"
                                  "ADDRESS\n"
                                  "65\n"
                                  "A\n",
                                  shown));
    EXPECT_TRUE(course::ends_with_line_end(result.out)) << "the last line is ended";
}

} // namespace
