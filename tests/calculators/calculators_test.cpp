// The calculators: area01, taxprice01, taxprice02, twoargs01 and bodystats01
// read values, compute, and print the result; a value they cannot read gives
// a message on standard error and exit status 1 instead of a result.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "transcript_test.h"

namespace {

// A refused run printed exactly its prompts, then ended with status 1 and
// one line on standard error.
using course::refuses;

// --- area01 -----------------------------------------------------------------

const std::string menu = "1:円 2:長方形 3: 台形 ---> ";
// No line end: the typed radius is not in the output, so the result line, or nothing after a
// refusal, follows directly.
const std::string radius_prompt = "半径 = ";
// Both prompts in one string, for runs that get as far as asking for the second side. A run that
// stops at the first side has to spell out the first prompt alone, as EndOfInputAfterTheChoiceWord
// does.
const std::string side_prompts = "縦 = 横 = ";
// A refusal at the height still shows all three prompts, because each is written before its value
// is read.
const std::string trapezoid_prompts = "上底 = 下底 = 高さ = ";

// A shape's prompts, each followed at once by the next, then its result line.
std::string circle(const std::string& s) { return radius_prompt + "円の面積は " + s + "\n"; }
// The area is passed as text, so the rows check how the number is written as well as its value:
// 1000 by 2000 must come out as 2e+06, not 2000000.
std::string rectangle(const std::string& s) { return side_prompts + "長方形の面積は " + s + "\n"; }
// The expected areas are (upper + lower) × height ÷ 2: for 3, 5 and 4 that is 8 × 4 ÷ 2 = 16.
std::string trapezoid(const std::string& s) { return trapezoid_prompts + "台形の面積は " + s + "\n"; }

// The menu is shown again after each refused choice, so a row passes the number of refused choices
// plus one for the choice that is accepted or the end of input. OtherFirstCharactersAreRefused has
// seven refused words before the 2, hence menus(8).
std::string menus(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += menu;
    }
    return text;
}

// Whether >> into a double reads "10cm" as 10 and leaves "cm" unread is the
// C++ runtime's own: libstdc++ does, libc++ takes the "c" as well and fails.
// The tests are built with the programs' runtime, so they learn it here.
bool number_before_letters_is_read()
{
    std::istringstream in("10cm");
    double value = 0.0;
    // The && makes the read happen before value is looked at. Both halves are needed: the read
    // must succeed and must have stopped after the digits. Comparing with == is exact here, since
    // 10 has an exact double form.
    return static_cast<bool>(in >> value) && value == 10.0;
}

// The table is filled at program start and calls the functions above, so the strings they use must
// stay defined before it in this file. Expected circles are 3.14 × r × r: 1.5 gives 7.065, and
// 1000 gives 3140000, which six significant digits turn into 3.14e+06. The end of input at the
// menu is a normal end, but at a dimension it is a refusal. TrapezoidSumTooLarge is refused
// although its height is 0, because 1e308 + 1e308 already exceeds the largest double.
const course::Transcript area01[] = {
    {"CircleAfterTwoRefusedChoices", "area01", "5\nx\n1\n10\n", menus(3) + circle("314")},
    {"Rectangle", "area01", "2\n3\n4.5\n", menu + rectangle("13.5")},
    {"Trapezoid", "area01", "3\n3\n5\n4\n", menu + trapezoid("16")},
    {"ChoiceTwelveIsTheCircle", "area01", "12\n1.5\n", menu + circle("7.065")},
    {"Choice1abcIsTheCircle", "area01", "1abc\n0.1\n", menu + circle("0.0314")},
    {"LargeCircleInExponentForm", "area01", "1\n1000\n", menu + circle("3.14e+06")},
    {"LargeRectangleInExponentForm", "area01", "2\n1000\n2000\n", menu + rectangle("2e+06")},
    {"TrapezoidWithFractions", "area01", "3\n2.5\n4\n3\n", menu + trapezoid("9.75")},
    {"SixSignificantDigits", "area01", "2\n1.23456\n100\n", menu + rectangle("123.456")},
    {"SixSignificantDigitsRounded", "area01", "2\n3.1415926\n1\n", menu + rectangle("3.14159")},
    {"NegativeRadiusGivesAPositiveArea", "area01", "1\n-2\n", menu + circle("12.56")},
    {"NegativeSideGivesANegativeArea", "area01", "2\n-3\n4\n", menu + rectangle("-12")},
    {"ZeroRadius", "area01", "1\n0\n", menu + circle("0")},
    {"ExponentTypedIn", "area01", "1\n1e1\n", menu + circle("314")},
    {"WordsNotLines", "area01", "x 2\n3\n4\n", menus(2) + rectangle("12")},
    {"DimensionsOnOneLine", "area01", "3\n3 5 4\n", menu + trapezoid("16")},
    {"ChoiceAndDimensionsOnOneLine", "area01", "2 3 4\n", menu + rectangle("12")},
    {"BlankLinesBeforeAValue", "area01", "\n\n  1\n\n   10\n", menu + circle("314")},
    // How >> reads a number followed by letters is the runtime's own (see below).
    number_before_letters_is_read()
        ? course::Transcript{"TextAfterADimensionIsLeftUnread", "area01", "1\n10cm\n", menu + circle("314")}
        : course::Transcript{"TextAfterADimensionIsLeftUnread", "area01", "1\n10cm\n", menu + radius_prompt, refuses},
    {"LastValueWithoutLineEnd", "area01", "2\n3\n4", menu + rectangle("12")},
    {"OtherFirstCharactersAreRefused", "area01", "0\n4\n-1\n+2\n１\n円\n.3\n2\n3\n4\n", menus(8) + rectangle("12")},
    // Without the rest of the word dropped, its digits would become the radius or a side.
    {"ChoiceWordOfSixteenCharacters", "area01", "1" + std::string(15, '7') + "\n2\n", menu + circle("12.56")},
    {"LongChoiceWordIsOneWord", "area01", "2" + std::string(40, '9') + "\n3\n4\n", menu + rectangle("12")},
    {"LongRefusedWordIsOneWord", "area01", "x" + std::string(30, '1') + " 1 2\n", menus(2) + circle("12.56")},
    {"EndOfInputAtTheMenu", "area01", "", menu},
    {"EndOfInputAfterRefusedChoices", "area01", "x\n\n  \n9", menus(3)},
    // Refused: no area is written.
    {"RadiusNotANumber", "area01", "1\nabc\n", menu + radius_prompt, refuses},
    {"FullWidthDigits", "area01", "1\n１０\n", menu + radius_prompt, refuses},
    {"SecondSideNotANumber", "area01", "2\n3\nx\n", menu + side_prompts, refuses},
    {"EndOfInputAtTheRadius", "area01", "1\n", menu + radius_prompt, refuses},
    {"EndOfInputAtTheHeight", "area01", "3\n1\n2\n", menu + trapezoid_prompts, refuses},
    {"EndOfInputAfterTheChoiceWord", "area01", "2", menu + "縦 = ", refuses},
    {"SignWithoutDigits", "area01", "1\n-\n", menu + radius_prompt, refuses},
    {"RadiusOutOfRange", "area01", "1\n1e999\n", menu + radius_prompt, refuses},
    {"CircleTooLarge", "area01", "1\n1e200\n", menu + radius_prompt, refuses},
    {"RectangleTooLarge", "area01", "2\n1e300\n-1e300\n", menu + side_prompts, refuses},
    {"TrapezoidSumTooLarge", "area01", "3\n1e308\n1e308\n0\n", menu + trapezoid_prompts, refuses},
};

// Names must be unique within this instantiation. The two forms of TextAfterADimensionIsLeftUnread
// can share one because the condition puts only one of them in the table.
INSTANTIATE_TEST_SUITE_P(Area01, TranscriptTest, course::rows(area01), course::CaseName{});

// --- taxprice01, taxprice02 -------------------------------------------------

const std::string price_prompt = "定価(税抜き)--> ";

// Takes both prices at once, as a run writes the two lines together or neither of them. The 5%
// price comes first.
std::string prices(const std::string& five, const std::string& ten)
{
    return price_prompt + "税込み(5%)価格は" + five + "円です\n" + "税込み(10%)価格は" + ten + "円です\n";
}

// The same rows for both programs. Expected prices are price × 105 ÷ 100 and
// price × 110 ÷ 100 with the fraction dropped toward zero.
std::vector<course::Transcript> tax_prices(const char* program)
{
    // Dropping the fraction toward zero shows at 99, where 103.95 and 108.9 become 103 and 108,
    // and at -99, which gives -103 and not -104. The limits come from the 10% price: 1952257861
    // gives 2147483647.1, which still fits once cut, while 1952257862 gives 2147483648.2 and is
    // refused. On the negative side -1952257862 gives -2147483648.2, cut to the smallest int. The
    // product before the division, 214748364710 for the largest price, is far outside a 32-bit
    // int, so the result must not depend on its fitting there.
    return {
        {"Price1980", program, "1980\n", prices("2079", "2178")},
        {"Price99", program, "99\n", prices("103", "108")},
        {"Price123", program, "123\n", prices("129", "135")},
        {"Price12345", program, "12345\n", prices("12962", "13579")},
        {"Price100", program, "100\n", prices("105", "110")},
        {"Price0", program, "0\n", prices("0", "0")},
        {"Price1", program, "1\n", prices("1", "1")},
        {"NegativePrice", program, "-99\n", prices("-103", "-108")},
        {"BlanksAndEmptyLinesFirst", program, "\n\n   1980\n", prices("2079", "2178")},
        {"TextAfterTheNumberIsLeftUnread", program, "1980円 99\n", prices("2079", "2178")},
        {"FractionTypedIsNotRead", program, "99.9\n", prices("103", "108")},
        {"PlusSign", program, "+100", prices("105", "110")},
        {"LargestPriceWhoseTenPercentFits", program, "1952257861\n", prices("2049870754", "2147483647")},
        {"SmallestPriceWhoseTenPercentFits", program, "-1952257862\n", prices("-2049870755", "-2147483648")},
        // Refused: no price is written.
        {"NotANumber", program, "abc\n", price_prompt, refuses},
        {"FullWidthDigits", program, "１９８０\n", price_prompt, refuses},
        {"EndOfInput", program, "", price_prompt, refuses},
        {"OnlyBlankLines", program, "\n\n", price_prompt, refuses},
        {"AboveTheIntRange", program, "2147483648\n", price_prompt, refuses},
        {"BelowTheIntRange", program, "-99999999999\n", price_prompt, refuses},
        // The 5% price would fit, but neither line may be written.
        {"TenPercentTooLarge", program, "1952257862\n", price_prompt, refuses},
        {"TenPercentTooSmall", program, "-1952257863\n", price_prompt, refuses},
        {"LargestInt", program, "2147483647\n", price_prompt, refuses},
    };
}

// Both programs run on one set of rows, so a changed expectation applies to both; the differing
// prefixes keep the equal row names apart.
INSTANTIATE_TEST_SUITE_P(Taxprice01, TranscriptTest, course::rows(tax_prices("taxprice01")), course::CaseName{});
INSTANTIATE_TEST_SUITE_P(Taxprice02, TranscriptTest, course::rows(tax_prices("taxprice02")), course::CaseName{});

// --- twoargs01 --------------------------------------------------------------

const std::string n_prompt = "整数値を入力 ---";

// The 20 is part of the fixed text; only n comes from the input and only the value varies.
std::string func_result(const std::string& value)
{
    return n_prompt + "func(n ,20)の結果: " + value + "\n";
}

// Each expected value is 400 times n: 5 gives 2000 and -3 gives -1200. That sets the limits, since
// 5368709 × 400 = 2147483600 fits in an int and 5368710 × 400 = 2147484000 does not. LargestInt
// reads without trouble and is refused only for its result, whereas OutsideTheIntRange is already
// refused as input.
const course::Transcript twoargs01[] = {
    {"Five", "twoargs01", "5\n", func_result("2000")},
    {"Zero", "twoargs01", "0\n", func_result("0")},
    {"NegativeThree", "twoargs01", "-3\n", func_result("-1200")},
    {"BlanksFirstAndTextAfter", "twoargs01", "\n  7xyz\n", func_result("2800")},
    {"LargestThatFits", "twoargs01", "5368709\n", func_result("2147483600")},
    {"SmallestThatFits", "twoargs01", "-5368709\n", func_result("-2147483600")},
    // Refused: no result is written.
    {"NotANumber", "twoargs01", "x5\n", n_prompt, refuses},
    {"EndOfInput", "twoargs01", "", n_prompt, refuses},
    {"OutsideTheIntRange", "twoargs01", "99999999999\n", n_prompt, refuses},
    {"ResultTooLarge", "twoargs01", "5368710\n", n_prompt, refuses},
    {"ResultTooSmall", "twoargs01", "-5368710\n", n_prompt, refuses},
    {"LargestInt", "twoargs01", "2147483647\n", n_prompt, refuses},
};

INSTANTIATE_TEST_SUITE_P(Twoargs01, TranscriptTest, course::rows(twoargs01), course::CaseName{});

// --- bodystats01 ------------------------------------------------------------

const std::string name_prompt = "氏名 --- ";
const std::string weight_prompt = "体重 --- ";
const std::string height_prompt = "身長 --- ";
// The output of one person whose three values were all asked for. A bad weight stops the run after
// the second prompt, so those rows join name_prompt and weight_prompt themselves; a bad height
// shows the whole of person.
const std::string person = name_prompt + weight_prompt + height_prompt;

// For runs that reach the end: three persons' prompts on one line, then the two sums, weight
// before height.
std::string totals(const std::string& weight, const std::string& height)
{
    return person + person + person + "体重の合計は" + weight + "です\n" + "身長の合計は" + height
           + "です\n";
}

// The sums are written with six significant digits: 1234.5 + 6789.25 + 100000 = 108023.75 shows as
// 108024, and 0.1 + 0.2 + 0.3 shows as 0.6 whatever the last binary digits are. Input is taken
// word by word, so line ends do not matter. In NameOf32Bytes the 9 is byte 32; left unread, it
// would become the first weight and push 60 into the height. The long Japanese name has 20
// characters of two bytes in CP932, so 31 bytes end inside the sixteenth. TotalTooLarge is refused
// only after all nine prompts.
const course::Transcript bodystats01[] = {
    {"ThreePersons", "bodystats01", "P1\n60.5\n170.2\nP2\n72.3\n165.5\nP3\n55\n180\n", totals("187.8", "515.7")},
    {"SixSignificantDigits", "bodystats01", "a\n1234.5\n1\nb\n6789.25\n2\nc\n100000\n3\n", totals("108024", "6")},
    {"TenthsAddUp", "bodystats01", "a\n0.1\n150\nb\n0.2\n160\nc\n0.3\n170\n", totals("0.6", "480")},
    {"WholeNumbers", "bodystats01", "a\n50\n1\nb\n60\n1\nc\n70\n1\n", totals("180", "3")},
    {"NegativeAndZeroValues", "bodystats01", "a\n-5\n0\nb\n10\n-2.5\nc\n0\n0\n", totals("5", "-2.5")},
    {"LargeTotalInExponentForm", "bodystats01", "a\n1e6\n1\nb\n2e6\n1\nc\n0.5e6\n1\n", totals("3.5e+06", "3")},
    {"SecondWordOfTheNameLineIsTheWeight", "bodystats01", "P1 60\n170\nP2 70 160\nP3\n80\n150\n", totals("210", "480")},
    {"ValuesOnOneLine", "bodystats01", "P1\n60.5 170.2\nP2\n72.3 165.5\nP3\n55 180\n", totals("187.8", "515.7")},
    {"AllOnOneLine", "bodystats01", "P1 60.5 170.2 P2 72.3 165.5 P3 55 180", totals("187.8", "515.7")},
    {"JapaneseNames", "bodystats01", "山田\n60\n170\n鈴木\n70\n160\n佐藤\n80\n150\n", totals("210", "480")},
    // Past 31 bytes the rest of the name is dropped, never read as the weight.
    {"NameOf32Bytes", "bodystats01", std::string(31, 'A') + "9\n60\n170\nb\n70\n160\nc\n80\n150\n", totals("210", "480")},
    {"LongName", "bodystats01", std::string(50, 'B') + "12 60\n170\nb\n70\n160\nc\n80\n150\n", totals("210", "480")},
    {"LongJapaneseNameCutInsideACharacter", "bodystats01",
     "あいうえおかきくけこさしすせそたちつてと\n60\n170\nb\n70\n160\nc\n80\n150\n", totals("210", "480")},
    // Refused: no total is written.
    {"WeightNotANumber", "bodystats01", "P1\nabc\n170\n", name_prompt + weight_prompt, refuses},
    {"HeightNotANumber", "bodystats01", "P1\n60\n１７０\n", person, refuses},
    {"ThirdHeightNotANumber", "bodystats01", "a 1 1 b 2 2 c 3 x", person + person + person, refuses},
    {"WeightOutOfRange", "bodystats01", "P1\n1e999\n", name_prompt + weight_prompt, refuses},
    {"EndOfInputAtTheStart", "bodystats01", "", name_prompt, refuses},
    {"EndOfInputAtTheSecondName", "bodystats01", "P1\n60\n170\n", person + name_prompt, refuses},
    {"EndOfInputAtAHeight", "bodystats01", "P1\n60\n", person, refuses},
    {"EndOfInputAfterALongName", "bodystats01", std::string(40, 'C'), name_prompt + weight_prompt, refuses},
    {"TotalTooLarge", "bodystats01", "a\n1e308\n1\nb\n1e308\n1\nc\n1\n1\n", person + person + person, refuses},
};

// Rows with refuses and rows without run through the same fixture; a row that leaves it out
// expects the run to end normally.
INSTANTIATE_TEST_SUITE_P(Bodystats01, TranscriptTest, course::rows(bodystats01), course::CaseName{});

} // namespace
