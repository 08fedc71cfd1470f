// The inheritance programs: construction order of a base and a derived class,
// structure inheritance, and two bases that each have a member x.
#include <string>

#include <gtest/gtest.h>

#include "transcript_test.h"

namespace {

const course::Transcript program_cases[] = {
    // Constructors base then derived, destructors derived then base after
    // every other line; show_data sees b and c as the derived constructor
    // left them and a as the base set it; show_myderived prints no a.
    {"Derive01ConstructionOrderAndVisibleMembers", "derive01", course::reads_nothing,
     "MyBaseクラスのコンストラクタが呼ばれました!\n"
     "派生クラスのコンストラクタが呼ばれました!\n"
     "派生クラスのshow_myderived()をよびだします\n"
     "b = 200\n"
     "c = 300\n"
     "d = 400\n"
     "基本クラスのshow_data()を呼び出します\n"
     "a = 10\n"
     "b = 200\n"
     "c = 300\n"
     "派生クラスのデストラクタが呼ばれました!\n"
     "MyBaseクラスのデストラクタが呼ばれました!\n"},
    {"Derive02InheritedAndOwnMember", "derive02", course::reads_nothing,
     "s.a = 5\n"
     "s.b = 10\n"},
    // Both bases print under the same label, base1 first; the qualified
    // members are two separate values in one object.
    {"Derive03EachXReachedThroughItsBase", "derive03", course::reads_nothing,
     "x = 10\n"
     "x = 100\n"
     "base1::x = 10\n"
     "base2::x = 100\n"},
};

INSTANTIATE_TEST_SUITE_P(Derivation, TranscriptTest, course::rows(program_cases),
                         course::CaseName{});

} // namespace
