// The account book: budget01 keeps its balance for one run, budget02 keeps it
// in kakei.txt between runs.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codepage.h"
#include "run_program.h"
#include "transcript.h"
#include "transcript_test.h"

namespace {

using course::prints;
using course::run_program;

// What the program writes, as a standard output stream receives it: the
// user's answers are not in it, so a prompt runs straight into what follows.
const std::string banner = "ポロネシカ家計簿---------------\n\n";
// A prompt without a line end, written once each time the program is ready for a choice. The
// number of menus in a row is therefore the number of choices read, plus one when the input ends
// at the menu instead of with a 0.
const std::string menu = "1:収入 2:支出 3:残金表示 0:終了 --- ";
const std::string income = "収入金額 --- ";
const std::string expense = "支出金額 --- ";
// Answers a refused choice, and also an amount or a new balance outside int. In the second case it
// comes straight after the amount prompt, and the menu follows, not the amount prompt again.
const std::string invalid = "入力が不正です\n";

// The amount is text, so a row spells out the digits and the sign it expects.
std::string balance_line(const std::string& yen)
{
    return "残金: " + yen + "円\n";
}

// Runs that behave alike in both programs, started without a kakei.txt.
// Each transcript starts with the banner; budget01 leaves no file, budget02
// only kakei.txt (the shared transcript test checks both).
std::vector<course::Transcript> book(const char* program)
{
    // Income adds and expense subtracts: TheFullSession ends at 250000 - 80000 - 3500 = 166500.
    // BalanceKeptWithinInt climbs to 2147483647, where an income of 1 and an expense of -1 are
    // both refused. Two expenses of 2147483647 then lead through 0 to -2147483647, and 2 more
    // would land one below the smallest int, so that expense is refused and the balance stays. An
    // empty amount line counts as 0, but the end of input at an amount ends the run with no
    // message.
    std::vector<course::Transcript> rows = {
        {"TheFullSession", program,
         "3\n1\n250000\n2\n80000\n2\n3500円\n3\n4\n\n0\n",
         menu + balance_line("0") + menu + income + menu + expense + menu + expense + menu
             + balance_line("166500") + menu + invalid + menu + invalid + menu},
        {"QuitAtOnce", program, "0\n", menu},
        {"QuitIgnoresTheRestOfTheLine", program, "0abc\n3\n", menu},
        {"ExpenseBelowZero", program, "2\n500\n3\n0\n", menu + expense + menu + balance_line("-500") + menu},
        {"FirstCharacterDecides", program,
         "3abc\n12\n7\n3\n",
         menu + balance_line("0") + menu + income + menu + balance_line("7") + menu},
        {"LeadingSpaceIsInvalidTenIsIncome", program,
         " 1\n10\n100\n3\n0\n",
         menu + invalid + menu + income + menu + balance_line("100") + menu},
        {"InvalidChoicesAskForNoAmount", program,
         "9\nx\n１\n円\n3\n0\n",
         menu + invalid + menu + invalid + menu + invalid + menu + invalid + menu + balance_line("0")
             + menu},
        {"AmountsReadLikeAtoi", program,
         // 2000 + 1500 - 50 + 1 + 0 + 0 + 0, then an expense of -10
         "1\n2000 yen\n1\n1500円\n1\n   -50\n1\n1,500\n1\nabc\n1\n\n1\n１０\n2\n-10\n3\n0\n",
         menu + income + menu + income + menu + income + menu + income + menu + income + menu + income
             + menu + income + menu + expense + menu + balance_line("3461") + menu},
        {"PlusSign", program, "1\n+25\n3\n0\n", menu + income + menu + balance_line("25") + menu},
        {"AmountOutsideIntIsRefused", program,
         "1\n2147483648\n1\n-99999999999999999999\n3\n0\n",
         menu + income + invalid + menu + income + invalid + menu + balance_line("0") + menu},
        {"BalanceKeptWithinInt", program,
         "1\n2147483647\n1\n1\n2\n-1\n3\n2\n2147483647\n2\n2147483647\n2\n2\n3\n0\n",
         menu + income + menu + income + invalid + menu + expense + invalid + menu
             + balance_line("2147483647") + menu + expense + menu + expense + menu + expense + invalid
             + menu + balance_line("-2147483647") + menu},
        {"EndOfInputAtTheMenu", program, "", menu},
        {"EndOfInputAtAnAmount", program, "1\n", menu + income},
        {"LastLineWithoutLineEnd", program, "1\n40\n3", menu + income + menu + balance_line("40") + menu},
        {"OverlongMenuLineIsCutAndTheRestSkipped", program,
         "3" + std::string(40, '1') + "\n3\n0\n",
         menu + balance_line("0") + menu + balance_line("0") + menu},
        {"MenuLineOfFifteenCharacters", program,
         "3" + std::string(14, 'x') + "\n0\n",
         menu + balance_line("0") + menu},
        {"OverlongAmountLineCountsItsFirst63Characters", program,
         // 63 characters "5" and spaces, then a 9 that must not count nor become a menu line
         "1\n5" + std::string(62, ' ') + "9\n3\n0\n",
         menu + income + menu + balance_line("5") + menu},
        {"AmountLineOf63Characters", program,
         "1\n" + std::string(60, ' ') + "123\n3\n0\n",
         menu + income + menu + balance_line("123") + menu},
    };
    // The reference matters: with a copy, the returned rows would lack the banner.
    for (course::Transcript& row : rows) {
        row.expected = banner + row.expected;
    }
    return rows;
}

// Both programs get the same row names on the same fixture, so the prefixes Budget01 and Budget02
// are what keeps the tests apart.
INSTANTIATE_TEST_SUITE_P(Budget01, TranscriptTest, course::rows(book("budget01")), course::CaseName{});
INSTANTIATE_TEST_SUITE_P(Budget02, TranscriptTest, course::rows(book("budget02")), course::CaseName{});

// budget02 across runs: what kakei.txt holds before and after a run.
struct FileCase {
    // Not read by the test body. googletest takes only letters, digits and underscores in a
    // parameter's name, and no name twice in one instantiation.
    const char* name;
    // An empty string is a file of no bytes, which is a different case from "-".
    std::string before;  // kakei.txt at start; "-" for no file
    // Has to begin with the choice 3, because the test looks for the balance line right after the
    // first menu.
    std::string input;
    std::string shown;   // the balance line's amount for a choice 3 at start
    // The exact content, with no line end: "1000\n" plus an income of 500 becomes "1500".
    std::string after;   // kakei.txt afterwards
};

const FileCase file_cases[] = {
    {"NoFileQuitAtOnceSavesZero", "-", "3\n0\n", "0", "0"},
    {"LineEndAfterTheNumber", "1000\n", "3\n1\n500\n0\n", "1000", "1500"},
    {"NegativeBalance", "-200", "3\n0\n", "-200", "-200"},
    {"WhiteSpaceBeforeTheNumber", "   \n42", "3\n0\n", "42", "42"},
    {"TwoWordsKeepsTheFirst", "100 200", "3\n0\n", "100", "100"},
    {"TextAfterTheFirstWord", "700\n" + course::utf8_to_cp932("残金です"), "3\n0\n", "700", "700"},
    {"EmptyFile", "", "3\n0\n", "0", "0"},
    {"OnlyWhiteSpace", " \n\t ", "3\n0\n", "0", "0"},
    {"LeadingZerosFillingTheBuffer", "000000000000427", "3\n0\n", "427", "427"},
    {"NulBytesEndTheFirstWord", std::string("700") + std::string(20, '\0'), "3\n0\n", "700", "700"},
    {"SmallestInt", "-2147483648", "3\n0\n", "-2147483648", "-2147483648"},
    {"LargestInt", "2147483647", "3\n0\n", "2147483647", "2147483647"},
    {"EndOfInputSaves", "10", "3\n1\n300\n", "10", "310"},
    {"EndOfInputAtAnAmountSaves", "10", "3\n2\n", "10", "10"},
};

class BalanceFileTest : public testing::TestWithParam<FileCase> {};

// Checks the two ends of a run: the balance shown first proves what was read from the file, and
// the file afterwards proves what was saved.
TEST_P(BalanceFileTest, ReadAtStartWrittenAtEnd)
{
    const FileCase& c = GetParam();
    course::RunOptions options;
    options.input = c.input;
    // With no entry in the map the program starts without the file; an entry with an empty string
    // still creates one.
    if (c.before != "-") {
        options.files["kakei.txt"] = c.before;
    }
    const auto result = run_program("budget02", options);
    // Stops here on a crash or another exit status, since the output and the file would then say
    // nothing about reading the balance.
    ASSERT_TRUE(course::ended_with(result, 0));
    EXPECT_TRUE(result.err.empty()) << course::cp932_to_utf8(result.err);
    const std::string shown = banner + menu + balance_line(c.shown);
    // Converted before its length is taken, because the prefix is cut from the program's bytes and
    // a Japanese character has another length in UTF-8.
    const std::string shown_bytes = course::output_bytes(shown);
    // Only the start is compared, as what follows differs from row to row. Output shorter than the
    // prefix simply compares unequal.
    EXPECT_EQ(result.out.substr(0, shown_bytes.size()), shown_bytes)
        << course::cp932_to_utf8(result.out);
    const std::map<std::string, std::string> expected_files = {{"kakei.txt", c.after}};
    // Comparing the whole map also fails the test when the run leaves a second file behind.
    EXPECT_EQ(result.files, expected_files);
}

INSTANTIATE_TEST_SUITE_P(Budget02, BalanceFileTest, testing::ValuesIn(file_cases), course::CaseName{});

// A book whose first word is not a balance as the program writes one (edited
// by hand, by an editor that adds a byte-order mark, typed with an IME) is
// refused before the menu, and left as it was.
struct RefusedBookCase {
    const char* name;
    std::string book;  // the bytes of kakei.txt
};

std::string cp932(const char* utf8)
{
    return course::utf8_to_cp932(utf8);
}

const RefusedBookCase refused_books[] = {
    {"ByteOrderMark", "\xEF\xBB\xBF"
                      "700"},
    {"FullWidthDigits", cp932("３０００")},
    {"DigitGrouping", "1,000"},
    {"WordBeforeTheNumber", cp932("残金 700")},
    {"AboveInt", "3000000000"},
    {"BelowInt", "-2147483649"},
    {"DigitsThenText", "12abc"},
    {"NotANumber", "abc"},
    {"PlusSign", "+5"},
    {"MinusSignAlone", "-"},
    {"LongerThanTheBuffer", "0000000000000427"},
    {"FullWidthSpaceBeforeTheNumber", cp932("\u3000"
                                            "500")},
};

class RefusedBookTest : public testing::TestWithParam<RefusedBookCase> {};

TEST_P(RefusedBookTest, EndsBeforeTheMenuAndLeavesTheBook)
{
    const std::string& book = GetParam().book;
    course::RunOptions options;
    options.input = "1\n500\n0\n";
    options.files["kakei.txt"] = book;
    const auto result = run_program("budget02", options);

    ASSERT_TRUE(course::refused(result));
    EXPECT_TRUE(course::same_text("kakei.txt の先頭が残金の数ではないため、残金を読み込めませんでした\n", result.err));
    EXPECT_TRUE(result.out.empty()) << course::cp932_to_utf8(result.out);
    const std::map<std::string, std::string> untouched = {{"kakei.txt", book}};
    EXPECT_EQ(result.files, untouched);
}

INSTANTIATE_TEST_SUITE_P(Budget02, RefusedBookTest, testing::ValuesIn(refused_books), course::CaseName{});

TEST(Budget02, BalanceSurvivesARestart)
{
    const auto first = run_program("budget02", "3\n1\n5000\n0\n");
    EXPECT_TRUE(prints(first, banner + menu + balance_line("0") + menu + income + menu));
    // A missing file makes at() throw, which googletest reports as a failure of this test.
    ASSERT_EQ(first.files.at("kakei.txt"), "5000");

    course::RunOptions again;
    // The files left by the first run are the only link between the two; 5000 - 1200 = 3800 can
    // come out only if the second run read them.
    again.files = first.files;
    again.input = "2\n1200\n3\n0\n";
    const auto second = run_program("budget02", again);
    EXPECT_TRUE(prints(second, banner + menu + expense + menu + balance_line("3800") + menu));
    EXPECT_EQ(second.files.at("kakei.txt"), "3800");
}

// A save that the system refuses must keep the balance saved before, and say
// so. How a save is made to fail is the platform's own (make_saves_fail).
struct FailedSaveCase {
    const char* name;
    // Used twice, as the files at the start and as the files expected at the end; an empty map
    // means there is no file at either time.
    std::map<std::string, std::string> before;
};

const FailedSaveCase failed_save_cases[] = {
    {"KeepsTheSavedBalance", {{"kakei.txt", "5000"}}},
    {"CreatesNoFile", {}},
};

class FailedSaveTest : public testing::TestWithParam<FailedSaveCase> {};

TEST_P(FailedSaveTest, ReportsAndExitsWithOne)
{
    course::RunOptions options;
    options.files = GetParam().before;
    // The income changes the balance, to 105000 or 100000, so a save that went through after all
    // would show in the files.
    options.input = "1\n100000\n0\n";
    if (!course::make_saves_fail(options, "kakei.txt")) {
        // Where the failure cannot be arranged the test is skipped, since a save that succeeds
        // would fail the checks below.
        GTEST_SKIP() << "this platform cannot make the save fail here";
    }
    const auto result = run_program("budget02", options);

    EXPECT_TRUE(course::refused(result));
    // Standard output is that of an ordinary session up to the 0, so the report of the failed save
    // must not appear in it.
    EXPECT_TRUE(course::same_text(banner + menu + income + menu, result.out));
    EXPECT_EQ(result.files, GetParam().before) << "kakei.txt as it was, no temporary file left";
}

INSTANTIATE_TEST_SUITE_P(Budget02, FailedSaveTest, testing::ValuesIn(failed_save_cases),
                         course::CaseName{});

} // namespace
