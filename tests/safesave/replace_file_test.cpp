// replace_file called directly, for a book whose first word is no balance:
// one that ends past the first MiB, the most that read_file hands back.
// Rewritten in place (the book has a second name), its first word is written
// over up to that length; past it the book is left as it is and the save
// fails.
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "run_program.h"
#include "safe_save.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t mebibyte = std::size_t{1} << 20;

// A result by its name, for failure messages.
std::string name_of(ReplaceResult result)
{
    return result == ReplaceResult::replaced       ? "replaced"
           : result == ReplaceResult::not_writable ? "not_writable"
                                                   : "failed";
}

struct LongWordCase {
    const char* name;
    std::size_t word;  // the old first word's length; a line end follows it
    ReplaceResult result;
};

void PrintTo(const LongWordCase& c, std::ostream* out)
{
    *out << c.name;
}

const LongWordCase long_words[] = {
    {"AMebibyte", mebibyte, ReplaceResult::replaced},
    {"OneByteMore", mebibyte + 1, ReplaceResult::failed},
};

class LongFirstWordTest : public testing::TestWithParam<LongWordCase> {};

TEST_P(LongFirstWordTest, IsWrittenOverUpToAMebibyteAndOtherwiseLeftAlone)
{
    const LongWordCase& c = GetParam();
    const course::ScratchDirectory scratch;
    const fs::path book = scratch.path() / "kakei.txt";
    const std::string old_text = std::string(c.word, '7') + "\n";
    std::ofstream(book, std::ios::binary) << old_text;
    fs::create_hard_link(book, scratch.path() / "copy.txt");

    EXPECT_EQ(name_of(replace_file(book, "5")), name_of(c.result));
    const std::string expected = c.result == ReplaceResult::replaced ? "5" : old_text;
    for (const fs::path& name : {book, scratch.path() / "copy.txt"}) {
        EXPECT_EQ(fs::file_size(name), expected.size()) << course::utf8_of(name);
        EXPECT_TRUE(course::read_file(name, 2 * mebibyte) == expected)
            << course::utf8_of(name) << " holds neither the old text nor the new";
    }
}

INSTANTIATE_TEST_SUITE_P(ReplaceFile, LongFirstWordTest, testing::ValuesIn(long_words),
                         [](const testing::TestParamInfo<LongWordCase>& c) { return c.param.name; });

} // namespace
