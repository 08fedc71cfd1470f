// The calculators: area01, taxprice01, taxprice02, twoargs01 and bodystats01
// read values, compute, and print the result; a value they cannot read gives
// a message on standard error and exit status 1 instead of a result.
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "run_program.h"
#include "transcript.h"

namespace {

using course::cp932;
using course::prints;
using course::run_program;

// A run that printed exactly these prompts, then refused: status 1 and one
// line on standard error.
::testing::AssertionResult refused(const course::RunResult& result, const std::string& prompts)
{
    if (auto refusal = course::refused(result); !refusal) {
        return refusal;
    }
    return course::same_text(prompts, result.out);
}

struct RunCase {
    const char* name;
    std::string input;     // UTF-8; typed as CP932
    std::string expected;  // standard output
};

// --- area01 -----------------------------------------------------------------

const std::string menu = "1:円 2:長方形 3: 台形 ---> ";
const std::string radius_prompt = "半径 = ";
const std::string side_prompts = "縦 = 横 = ";
const std::string trapezoid_prompts = "上底 = 下底 = 高さ = ";

// A shape's prompts, each followed at once by the next, then its result line.
std::string circle(const std::string& s) { return radius_prompt + "円の面積は " + s + "\n"; }
std::string rectangle(const std::string& s) { return side_prompts + "長方形の面積は " + s + "\n"; }
std::string trapezoid(const std::string& s) { return trapezoid_prompts + "台形の面積は " + s + "\n"; }

std::string menus(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += menu;
    }
    return text;
}

const RunCase area_cases[] = {
    {"CircleAfterTwoRefusedChoices", "5\nx\n1\n10\n", menus(3) + circle("314")},
    {"Rectangle", "2\n3\n4.5\n", menu + rectangle("13.5")},
    {"Trapezoid", "3\n3\n5\n4\n", menu + trapezoid("16")},
    {"ChoiceTwelveIsTheCircle", "12\n1.5\n", menu + circle("7.065")},
    {"Choice1abcIsTheCircle", "1abc\n0.1\n", menu + circle("0.0314")},
    {"LargeCircleInExponentForm", "1\n1000\n", menu + circle("3.14e+06")},
    {"LargeRectangleInExponentForm", "2\n1000\n2000\n", menu + rectangle("2e+06")},
    {"TrapezoidWithFractions", "3\n2.5\n4\n3\n", menu + trapezoid("9.75")},
    {"SixSignificantDigits", "2\n1.23456\n100\n", menu + rectangle("123.456")},
    {"SixSignificantDigitsRounded", "2\n3.1415926\n1\n", menu + rectangle("3.14159")},
    {"NegativeRadiusGivesAPositiveArea", "1\n-2\n", menu + circle("12.56")},
    {"NegativeSideGivesANegativeArea", "2\n-3\n4\n", menu + rectangle("-12")},
    {"ZeroRadius", "1\n0\n", menu + circle("0")},
    {"ExponentTypedIn", "1\n1e1\n", menu + circle("314")},
    {"WordsNotLines", "x 2\n3\n4\n", menus(2) + rectangle("12")},
    {"DimensionsOnOneLine", "3\n3 5 4\n", menu + trapezoid("16")},
    {"ChoiceAndDimensionsOnOneLine", "2 3 4\n", menu + rectangle("12")},
    {"BlankLinesBeforeAValue", "\n\n  1\n\n   10\n", menu + circle("314")},
    {"TextAfterADimensionIsLeftUnread", "1\n10cm\n", menu + circle("314")},
    {"LastValueWithoutLineEnd", "2\n3\n4", menu + rectangle("12")},
    {"OtherFirstCharactersAreRefused", "0\n4\n-1\n+2\n１\n円\n.3\n2\n3\n4\n", menus(8) + rectangle("12")},
    // Without the rest of the word dropped, its digits would become the radius or a side.
    {"ChoiceWordOfSixteenCharacters", "1" + std::string(15, '7') + "\n2\n", menu + circle("12.56")},
    {"LongChoiceWordIsOneWord", "2" + std::string(40, '9') + "\n3\n4\n", menu + rectangle("12")},
    {"LongRefusedWordIsOneWord", "x" + std::string(30, '1') + " 1 2\n", menus(2) + circle("12.56")},
    {"EndOfInputAtTheMenu", "", menu},
    {"EndOfInputAfterRefusedChoices", "x\n\n  \n9", menus(3)},
};

class AreaTest : public testing::TestWithParam<RunCase> {};

TEST_P(AreaTest, PrintsTheArea)
{
    EXPECT_TRUE(prints(run_program("area01", cp932(GetParam().input)), GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(Area01, AreaTest, testing::ValuesIn(area_cases), course::CaseName{});

const RunCase area_refusals[] = {
    {"RadiusNotANumber", "1\nabc\n", menu + radius_prompt},
    {"FullWidthDigits", "1\n１０\n", menu + radius_prompt},
    {"SecondSideNotANumber", "2\n3\nx\n", menu + side_prompts},
    {"EndOfInputAtTheRadius", "1\n", menu + radius_prompt},
    {"EndOfInputAtTheHeight", "3\n1\n2\n", menu + trapezoid_prompts},
    {"EndOfInputAfterTheChoiceWord", "2", menu + "縦 = "},
    {"SignWithoutDigits", "1\n-\n", menu + radius_prompt},
    {"RadiusOutOfRange", "1\n1e999\n", menu + radius_prompt},
    {"CircleTooLarge", "1\n1e200\n", menu + radius_prompt},
    {"RectangleTooLarge", "2\n1e300\n-1e300\n", menu + side_prompts},
    {"TrapezoidSumTooLarge", "3\n1e308\n1e308\n0\n", menu + trapezoid_prompts},
};

class AreaRefusalTest : public testing::TestWithParam<RunCase> {};

TEST_P(AreaRefusalTest, WritesNoArea)
{
    EXPECT_TRUE(refused(run_program("area01", cp932(GetParam().input)), GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(Area01, AreaRefusalTest, testing::ValuesIn(area_refusals), course::CaseName{});

// --- taxprice01, taxprice02 -------------------------------------------------

const std::string price_prompt = "定価(税抜き)--> ";

std::string prices(const std::string& five, const std::string& ten)
{
    return price_prompt + "税込み(5%)価格は" + five + "円です\n" + "税込み(10%)価格は" + ten + "円です\n";
}

// Expected prices are price × 105 ÷ 100 and price × 110 ÷ 100 with the
// fraction dropped toward zero.
const RunCase tax_cases[] = {
    {"Price1980", "1980\n", prices("2079", "2178")},
    {"Price99", "99\n", prices("103", "108")},
    {"Price123", "123\n", prices("129", "135")},
    {"Price12345", "12345\n", prices("12962", "13579")},
    {"Price100", "100\n", prices("105", "110")},
    {"Price0", "0\n", prices("0", "0")},
    {"Price1", "1\n", prices("1", "1")},
    {"NegativePrice", "-99\n", prices("-103", "-108")},
    {"BlanksAndEmptyLinesFirst", "\n\n   1980\n", prices("2079", "2178")},
    {"TextAfterTheNumberIsLeftUnread", "1980円 99\n", prices("2079", "2178")},
    {"FractionTypedIsNotRead", "99.9\n", prices("103", "108")},
    {"PlusSign", "+100", prices("105", "110")},
    {"LargestPriceWhoseTenPercentFits", "1952257861\n", prices("2049870754", "2147483647")},
    {"SmallestPriceWhoseTenPercentFits", "-1952257862\n", prices("-2049870755", "-2147483648")},
};

class TaxPriceTest : public testing::TestWithParam<std::tuple<const char*, RunCase>> {};

TEST_P(TaxPriceTest, PrintsBothPrices)
{
    const auto& [program, c] = GetParam();
    EXPECT_TRUE(prints(run_program(program, cp932(c.input)), c.expected));
}

std::string tax_case_name(const testing::TestParamInfo<TaxPriceTest::ParamType>& info)
{
    return std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(TaxPrice, TaxPriceTest,
                         testing::Combine(testing::Values("taxprice01", "taxprice02"),
                                          testing::ValuesIn(tax_cases)),
                         tax_case_name);

const RunCase tax_refusals[] = {
    {"NotANumber", "abc\n", price_prompt},
    {"FullWidthDigits", "１９８０\n", price_prompt},
    {"EndOfInput", "", price_prompt},
    {"OnlyBlankLines", "\n\n", price_prompt},
    {"AboveTheIntRange", "2147483648\n", price_prompt},
    {"BelowTheIntRange", "-99999999999\n", price_prompt},
    // The 5% price would fit, but neither line may be written.
    {"TenPercentTooLarge", "1952257862\n", price_prompt},
    {"TenPercentTooSmall", "-1952257863\n", price_prompt},
    {"LargestInt", "2147483647\n", price_prompt},
};

class TaxPriceRefusalTest : public testing::TestWithParam<std::tuple<const char*, RunCase>> {};

TEST_P(TaxPriceRefusalTest, WritesNoPrice)
{
    const auto& [program, c] = GetParam();
    EXPECT_TRUE(refused(run_program(program, cp932(c.input)), c.expected));
}

INSTANTIATE_TEST_SUITE_P(TaxPrice, TaxPriceRefusalTest,
                         testing::Combine(testing::Values("taxprice01", "taxprice02"),
                                          testing::ValuesIn(tax_refusals)),
                         tax_case_name);

// --- twoargs01 --------------------------------------------------------------

const std::string n_prompt = "整数値を入力 ---";

std::string func_result(const std::string& value)
{
    return n_prompt + "func(n ,20)の結果: " + value + "\n";
}

const RunCase twoargs_cases[] = {
    {"Five", "5\n", func_result("2000")},
    {"Zero", "0\n", func_result("0")},
    {"NegativeThree", "-3\n", func_result("-1200")},
    {"BlanksFirstAndTextAfter", "\n  7xyz\n", func_result("2800")},
    {"LargestThatFits", "5368709\n", func_result("2147483600")},
    {"SmallestThatFits", "-5368709\n", func_result("-2147483600")},
};

class TwoArgsTest : public testing::TestWithParam<RunCase> {};

TEST_P(TwoArgsTest, PrintsTheResult)
{
    EXPECT_TRUE(prints(run_program("twoargs01", cp932(GetParam().input)), GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(Twoargs01, TwoArgsTest, testing::ValuesIn(twoargs_cases), course::CaseName{});

const RunCase twoargs_refusals[] = {
    {"NotANumber", "x5\n", n_prompt},
    {"EndOfInput", "", n_prompt},
    {"OutsideTheIntRange", "99999999999\n", n_prompt},
    {"ResultTooLarge", "5368710\n", n_prompt},
    {"ResultTooSmall", "-5368710\n", n_prompt},
    {"LargestInt", "2147483647\n", n_prompt},
};

class TwoArgsRefusalTest : public testing::TestWithParam<RunCase> {};

TEST_P(TwoArgsRefusalTest, WritesNoResult)
{
    EXPECT_TRUE(refused(run_program("twoargs01", cp932(GetParam().input)), GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(Twoargs01, TwoArgsRefusalTest, testing::ValuesIn(twoargs_refusals),
                         course::CaseName{});

// --- bodystats01 ------------------------------------------------------------

const std::string name_prompt = "氏名 --- ";
const std::string weight_prompt = "体重 --- ";
const std::string height_prompt = "身長 --- ";
const std::string person = name_prompt + weight_prompt + height_prompt;

std::string totals(const std::string& weight, const std::string& height)
{
    return person + person + person + "体重の合計は" + weight + "です\n" + "身長の合計は" + height
           + "です\n";
}

const RunCase body_cases[] = {
    {"ThreePersons", "P1\n60.5\n170.2\nP2\n72.3\n165.5\nP3\n55\n180\n", totals("187.8", "515.7")},
    {"SixSignificantDigits", "a\n1234.5\n1\nb\n6789.25\n2\nc\n100000\n3\n", totals("108024", "6")},
    {"TenthsAddUp", "a\n0.1\n150\nb\n0.2\n160\nc\n0.3\n170\n", totals("0.6", "480")},
    {"WholeNumbers", "a\n50\n1\nb\n60\n1\nc\n70\n1\n", totals("180", "3")},
    {"NegativeAndZeroValues", "a\n-5\n0\nb\n10\n-2.5\nc\n0\n0\n", totals("5", "-2.5")},
    {"LargeTotalInExponentForm", "a\n1e6\n1\nb\n2e6\n1\nc\n0.5e6\n1\n", totals("3.5e+06", "3")},
    {"SecondWordOfTheNameLineIsTheWeight", "P1 60\n170\nP2 70 160\nP3\n80\n150\n", totals("210", "480")},
    {"ValuesOnOneLine", "P1\n60.5 170.2\nP2\n72.3 165.5\nP3\n55 180\n", totals("187.8", "515.7")},
    {"AllOnOneLine", "P1 60.5 170.2 P2 72.3 165.5 P3 55 180", totals("187.8", "515.7")},
    {"JapaneseNames", "山田\n60\n170\n鈴木\n70\n160\n佐藤\n80\n150\n", totals("210", "480")},
    // Past 31 bytes the rest of the name is dropped, never read as the weight.
    {"NameOf32Bytes", std::string(31, 'A') + "9\n60\n170\nb\n70\n160\nc\n80\n150\n", totals("210", "480")},
    {"LongName", std::string(50, 'B') + "12 60\n170\nb\n70\n160\nc\n80\n150\n", totals("210", "480")},
    {"LongJapaneseNameCutInsideACharacter",
     "あいうえおかきくけこさしすせそたちつてと\n60\n170\nb\n70\n160\nc\n80\n150\n", totals("210", "480")},
};

class BodyStatsTest : public testing::TestWithParam<RunCase> {};

TEST_P(BodyStatsTest, PrintsTheTotals)
{
    EXPECT_TRUE(prints(run_program("bodystats01", cp932(GetParam().input)), GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(Bodystats01, BodyStatsTest, testing::ValuesIn(body_cases), course::CaseName{});

const RunCase body_refusals[] = {
    {"WeightNotANumber", "P1\nabc\n170\n", name_prompt + weight_prompt},
    {"HeightNotANumber", "P1\n60\n１７０\n", person},
    {"ThirdHeightNotANumber", "a 1 1 b 2 2 c 3 x", person + person + person},
    {"WeightOutOfRange", "P1\n1e999\n", name_prompt + weight_prompt},
    {"EndOfInputAtTheStart", "", name_prompt},
    {"EndOfInputAtTheSecondName", "P1\n60\n170\n", person + name_prompt},
    {"EndOfInputAtAHeight", "P1\n60\n", person},
    {"EndOfInputAfterALongName", std::string(40, 'C'), name_prompt + weight_prompt},
    {"TotalTooLarge", "a\n1e308\n1\nb\n1e308\n1\nc\n1\n1\n", person + person + person},
};

class BodyStatsRefusalTest : public testing::TestWithParam<RunCase> {};

TEST_P(BodyStatsRefusalTest, WritesNoTotal)
{
    EXPECT_TRUE(refused(run_program("bodystats01", cp932(GetParam().input)), GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(Bodystats01, BodyStatsRefusalTest, testing::ValuesIn(body_refusals),
                         course::CaseName{});

} // namespace
