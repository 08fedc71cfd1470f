// Classes and object lifetime: arrays and names on the free store, copy
// construction, member access and pointers to members. The user's answers
// are not in the output, so a prompt runs straight into what the program
// writes next.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "transcript_test.h"

namespace {

// --- intarray01 ---------------------------------------------------------

const std::string allocated =
    "int型5個分の領域を確保しました\n"
    "int型2個分の領域を確保しました\n";
// The sizes come in the reverse of their order in allocated: of two local objects, the one made
// last is destroyed first.
const std::string released =
    "int型2個分の領域を開放しました!\n"
    "int型5個分の領域を開放しました!\n";

// The prompts of one object's input_array, numbered from 1.
std::string prompts(int count)
{
    std::string text;
    for (int i = 1; i <= count; i++) {
        // No line end follows a prompt, so prompts(2) is one unbroken line and the next text,
        // pn[0] of shown, starts right after its last blank.
        text += std::to_string(i) + "番目の整数値 --- ";
    }
    return text;
}

// The lines of one object's show_array, indexed from 0.
std::string shown(const std::vector<long long>& values)
{
    std::string text;
    for (std::size_t i = 0; i < values.size(); i++) {
        text += "pn[" + std::to_string(i) + "] = " + std::to_string(values[i]) + "\n";
    }
    return text;
}

// Both allocations come before the first prompt, and the first object is filled and shown before
// the second asks for anything. The lists must hold five and two values, zeros included: shown
// writes one line for each value it is given, while the prompt counts are fixed.
std::string int_array_run(const std::vector<long long>& five, const std::vector<long long>& two)
{
    return allocated + prompts(5) + shown(five) + prompts(2) + shown(two) + released;
}

// Both objects read from one stream, seven numbers in all, and line ends do not matter: in "1 2 3
// 4 5 6" the 6 goes to the second object and its other cell stays 0. Once a read fails, every
// later one fails too, so "12abc\n5\n" gives 12 and six zeros and the 5 is never reached, though
// all the prompts still appear. A number outside the range of int is expected as 0 here, not as
// the nearest limit as in fields_cases.
const course::Transcript int_array_cases[] = {
    {"OneNumberPerLine", "intarray01", "3\n14\n-15\n92\n65\n100\n200\n",
     int_array_run({3, 14, -15, 92, 65}, {100, 200})},
    {"FiveNumbersOnOneLine", "intarray01", "1 2 3 4 5\n6 7\n", int_array_run({1, 2, 3, 4, 5}, {6, 7})},
    {"BlanksTabsAndEmptyLinesAreSkipped", "intarray01", "\n\n  8\t9\n\n10 11 12 13 14",
     int_array_run({8, 9, 10, 11, 12}, {13, 14})},
    {"SignsAndLimits", "intarray01", "+7\n-0\n-2147483648\n2147483647\n+0\n-1\n+1\n",
     int_array_run({7, 0, -2147483648LL, 2147483647, 0}, {-1, 1})},
    {"DigitsThenTextStopsAfterTheDigits", "intarray01", "12abc\n5\n", int_array_run({12, 0, 0, 0, 0}, {0, 0})},
    {"NotANumberLeavesZeroToTheEnd", "intarray01", "3\n14\nabc\n9\n9\n9\n9\n",
     int_array_run({3, 14, 0, 0, 0}, {0, 0})},
    {"NumberTooLargeReadsAsZero", "intarray01", "1\n99999999999\n5\n", int_array_run({1, 0, 0, 0, 0}, {0, 0})},
    {"NumberTooSmallReadsAsZero", "intarray01", "-99999999999\n", int_array_run({0, 0, 0, 0, 0}, {0, 0})},
    {"EndOfInputAtOnce", "intarray01", "", int_array_run({0, 0, 0, 0, 0}, {0, 0})},
    {"EndOfInputInTheSecondObject", "intarray01", "1 2 3 4 5 6", int_array_run({1, 2, 3, 4, 5}, {6, 0})},
};

// The prefix must differ from that of the other TranscriptTest instantiations in this file, while
// case names need to be unique only within their own table.
INSTANTIATE_TEST_SUITE_P(Intarray01, TranscriptTest, course::rows(int_array_cases), course::CaseName{});

// --- namelist01 ---------------------------------------------------------

const std::string name_prompts = "名前 -- 名前 -- 名前 -- 名前 -- ";

// All four prompts come before the first name, so no name is shown until the last read is done. An
// empty name still gets its line: with no input at all, four bare line ends follow the prompts.
std::string names_run(const std::string& a, const std::string& b, const std::string& c,
                      const std::string& d)
{
    return name_prompts + a + "\n" + b + "\n" + c + "\n" + d + "\n";
}

// The longest name one read is expected to take, in bytes. With "XYZ" added the word has 66 bytes,
// and the last three become the next name.
const std::string b63(63, 'b');

// The limit counts bytes of code page 932, where a full-width character takes two: 31 of them make
// 62 bytes and fit, a 32nd would make 64. Only ASCII white space parts names, so the full-width
// space stays inside one or at its start.
const course::Transcript name_list_cases[] = {
    {"OneNamePerLine", "namelist01", "山田\n佐藤\n鈴木\n高橋\n", names_run("山田", "佐藤", "鈴木", "高橋")},
    {"TwoWordsOnOneLineAreTwoNames", "namelist01", "山田 佐藤\n鈴木\n高橋\n",
     names_run("山田", "佐藤", "鈴木", "高橋")},
    {"EmptyAndBlankLinesSupplyNoName", "namelist01", "\n   \n\t\n山田\n\n佐藤\n鈴木\n  高橋  \n",
     names_run("山田", "佐藤", "鈴木", "高橋")},
    {"FullWidthSpaceStaysInTheName", "namelist01", "山田　太郎\n　佐藤\n鈴木\n高橋\n",
     names_run("山田　太郎", "　佐藤", "鈴木", "高橋")},
    {"LastNameWithoutLineEnd", "namelist01", "a\nb\nc\nd", names_run("a", "b", "c", "d")},
    {"LaterNamesDoNotChangeEarlierOnes", "namelist01", "abcdefgh\nxy\nz\n山\n",
     names_run("abcdefgh", "xy", "z", "山")},
    {"NameOf63BytesIsKeptWhole", "namelist01", "a\n" + b63 + "\nc\nd\n", names_run("a", b63, "c", "d")},
    {"ThirtyOneFullWidthCharactersFit", "namelist01",
     "あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほま\nb\nc\nd\n",
     names_run("あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほま", "b", "c", "d")},
    {"LongerWordGoesOnAsTheNextName", "namelist01", b63 + "XYZ\nc\nd\n", names_run(b63, "XYZ", "c", "d")},
    {"EndOfInputLeavesEmptyNames", "namelist01", "山田\n佐藤\n", names_run("山田", "佐藤", "", "")},
    {"NoInputAtAll", "namelist01", "", names_run("", "", "", "")},
};

INSTANTIATE_TEST_SUITE_P(Namelist01, TranscriptTest, course::rows(name_list_cases), course::CaseName{});

// --- fields01 -----------------------------------------------------------

std::string fields_run(const std::string& echo)
{
    // The line for b comes before the prompt and is the same whatever is typed. The echo is the
    // stored number written out again, not the typed text.
    return "b = 100\na -->" + echo + "\n";
}

// Text without digits makes the read store 0, but at the end of input the read leaves the variable
// untouched, so the 0 expected there is the value it held before.
const course::Transcript fields_cases[] = {
    {"TypedNumber", "fields01", "25\n", fields_run("25")},
    {"BlanksAndEmptyLinesFirst", "fields01", "\n \t\n   25\n", fields_run("25")},
    {"LeadingZerosDropped", "fields01", "007\n", fields_run("7")},
    {"PlusSignDropped", "fields01", "+25\n", fields_run("25")},
    {"MinusSignKept", "fields01", "-25\n", fields_run("-25")},
    {"TextAfterTheNumberLeftUnread", "fields01", "25abc\n", fields_run("25")},
    {"NotANumberEchoesZero", "fields01", "abc\n", fields_run("0")},
    {"EndOfInputEchoesZero", "fields01", "", fields_run("0")},
    // The stream stores the nearest limit of int for a number outside it.
    {"NumberTooLargeEchoesTheLargestInt", "fields01", "99999999999\n", fields_run("2147483647")},
    {"NumberTooSmallEchoesTheSmallestInt", "fields01", "-99999999999\n", fields_run("-2147483648")},
};

INSTANTIATE_TEST_SUITE_P(Fields01, TranscriptTest, course::rows(fields_cases), course::CaseName{});

// --- programs that read nothing -----------------------------------------

const course::Transcript fixed_cases[] = {
    // The copy takes both members.
    {"Duplicate01CopiesBothMembers", "duplicate01", course::reads_nothing, "x = 10, y = 100\nx = 10, y = 100\n"},
    // The copy resets y; its source keeps 100.
    {"Duplicate02ResetsY", "duplicate02", course::reads_nothing, "x = 10, y = 100\nx = 10, y = 0\n"},
    // One cell seen through both objects, before and after a store through one.
    {"Duplicate03SharesOneCell", "duplicate03", course::reads_nothing, "10\n10\n200\n200\n"},
    {"Selfref01", "selfref01", course::reads_nothing, "x = 10\n"},
    {"Readonly01", "readonly01", course::reads_nothing, "a = 10, b = 5\n"},
    {"Scope01", "scope01", course::reads_nothing, "0\n1\n2\n3\n4\n"},
    {"Pointto01", "pointto01", course::reads_nothing, "mc.*ptr = 10\n"},
    {"Pointto02", "pointto02", course::reads_nothing, "x = 100\n引数付きのshow関数が呼ばれました\n受け取った数値は20です\n"},
};

// Several programs share this table, so each case name begins with its program's name.
INSTANTIATE_TEST_SUITE_P(Objects, TranscriptTest, course::rows(fixed_cases), course::CaseName{});

} // namespace
