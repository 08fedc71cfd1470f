// Bad input for every program of the course: end of input after each line in
// turn, pieces that no reader expects in place of each line, and a seeded
// random mix of both. Whatever comes, a program ends in time, with status 0
// (or 1 with one line on standard error where it refuses input), and
// budget02 leaves in kakei.txt the balance it ended with. The programs are the
// ones the build registered; those that read are described below.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codepage.h"
#include "run_program.h"
#include "test_programs.h"
#include "transcript.h"

namespace {

using course::utf8_to_cp932;

struct Reader {
    std::string name;
    std::vector<std::vector<std::string>> runs;  // the lines of valid runs, in UTF-8
    bool may_refuse = false;  // exit status 1 with one line on standard error is allowed
    std::string kakei;        // kakei.txt at start, for the program that keeps one
};

// A failure message names the program rather than dumping its bytes.
void PrintTo(const Reader& reader, std::ostream* out)
{
    *out << reader.name;
}

// The programs that read input, with runs that they accept: each one's
// "sweep" entry in the course's catalogue (catalogue/course.json).
const std::vector<Reader> readers = [] {
    std::vector<Reader> table;
    for (const course::ReaderRuns& r : course::test_programs().readers) {
        table.push_back({r.name, r.runs, r.may_refuse, r.kakei});
    }
    return table;
}();

std::vector<std::string> registered_programs()
{
    return course::test_programs().programs;
}

// Every registered program: a reader with its runs, any other with one empty
// line, in whose place the bad pieces then come.
std::vector<Reader> swept_programs()
{
    std::vector<Reader> swept;
    for (const std::string& name : registered_programs()) {
        const auto known = std::find_if(std::begin(readers), std::end(readers),
                                        [&](const Reader& r) { return r.name == name; });
        swept.push_back(known != std::end(readers) ? *known : Reader{name, {{""}}, false, ""});
    }
    return swept;
}

// A reader that is not a registered program would silently go unswept.
TEST(Sweep, EveryReaderIsARegisteredProgram)
{
    const std::vector<std::string> names = registered_programs();
    for (const Reader& reader : readers) {
        EXPECT_NE(std::find(names.begin(), names.end(), reader.name), names.end()) << reader.name;
    }
}

// Pieces put in place of a line: what nobody types on purpose.
std::vector<std::string> bad_pieces()
{
    return {
        std::string(10000, 'x'),                          // an over-long word
        std::string(10000, '9'),                          // an over-long number
        [] { std::string s; while (s.size() < 10000) s += "ab "; return s; }(),  // an over-long line of words
        "99999999999999999999",
        "-99999999999999999999",
        "2147483648",
        "-2147483649",
        "1e999",
        "-1e999",
        "1e-999",
        "+",
        "-",
        "abc",
        utf8_to_cp932("１２"),
        "\x82",                                           // a lone first byte of a double-byte character
        std::string{'1', '\0', '2'},                       // a NUL byte inside
        std::string(1, '\0'),
        "",
        "   \t ",
    };
}

// Input bytes made readable for a failure message.
std::string escaped(const std::string& bytes)
{
    std::ostringstream out;
    std::size_t run = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // long runs of one byte are shown once with their length
        run = (i > 0 && bytes[i] == bytes[i - 1]) ? run + 1 : 0;
        if (run == 8) {
            std::size_t end = i;
            while (end < bytes.size() && bytes[end] == bytes[i]) {
                ++end;
            }
            out << "...(" << end - i << " more)";
            i = end - 1;
            continue;
        }
        if (run > 8) {
            continue;
        }
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == '\n') {
            out << "\\n";
        } else if (c >= 0x20 && c < 0x7F && c != '\\') {
            out << bytes[i];
        } else {
            static const char hex[] = "0123456789ABCDEF";
            out << "\\x" << hex[c >> 4] << hex[c & 15];
        }
    }
    return out.str();
}

// The balance the account book ends with for this input, starting from
// start: the lines as cin.getline gives them to the menu loop.
long long final_balance(const std::string& input, int start)
{
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (from < input.size()) {
        const std::size_t end = input.find('\n', from);
        lines.push_back(input.substr(from, end == std::string::npos ? std::string::npos : end - from));
        from = end == std::string::npos ? input.size() : end + 1;
    }
    long long balance = start;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const char choice = lines[i].empty() ? '\0' : lines[i][0];
        if (choice == '0') {
            break;
        }
        if ((choice == '1' || choice == '2') && i + 1 < lines.size()) {
            const std::string amount = lines[++i].substr(0, 63);
            errno = 0;
            const long value = std::strtol(amount.c_str(), nullptr, 10);
            if (errno == ERANGE || value < INT_MIN || value > INT_MAX) {
                continue;  // refused
            }
            const long long next = balance + (choice == '1' ? value : -static_cast<long long>(value));
            if (next >= INT_MIN && next <= INT_MAX) {
                balance = next;
            }
        }
    }
    return balance;
}

// What every run must show, whatever its input; empty when all is well.
std::string fault_of(const Reader& reader, const std::string& input, const course::RunResult& r)
{
    std::ostringstream fault;
    const bool refusing = reader.may_refuse && r.exit_status == 1;
    if (refusing) {
        if (auto refusal = course::refused(r); !refusal) {
            fault << "refused input with status 1 but: " << refusal.message();
        }
    } else if (r.timed_out || r.signal != 0 || r.output_cut || r.output_held || r.exit_status != 0) {
        fault << "the program " << course::describe_end(r);
    } else if (!r.err.empty()) {
        fault << "wrote to standard error";
    } else if (!reader.kakei.empty()) {
        const auto saved = r.files.find("kakei.txt");
        const std::string expected = std::to_string(final_balance(input, std::atoi(reader.kakei.c_str())));
        if (saved == r.files.end() || saved->second != expected) {
            fault << "kakei.txt holds "
                  << (saved == r.files.end() ? "nothing" : "\"" + escaped(saved->second) + "\"")
                  << ", not the balance the book ended with, " << expected;
        }
    }
    if (fault.tellp() > 0) {
        fault << "\n  input: \"" << escaped(input) << "\"\n  standard error: "
              << course::cp932_to_utf8(r.err).substr(0, 500);
    }
    return fault.str();
}

// One case per program runs every input of the three kinds below, so that
// one test process starts the program for all of them. A fault names its
// kind and its input, as its own case and message would.
class BadInputTest : public testing::TestWithParam<Reader> {
protected:
    void end_of_input_after_each_line();
    void bad_piece_in_place_of_each_line();
    void seeded_random_mix();

private:
    // The runs of one kind. After a run that timed out, or left a process
    // holding its output, the rest of the kind's runs are skipped: a program
    // that hangs would otherwise cost its timeout on every one.
    void start(const char* kind)
    {
        kind_ = kind;
        faults_ = 0;
        stopped_ = false;
    }
    void run(const std::string& input, const std::string& how)
    {
        if (stopped_) {
            return;
        }
        const Reader& reader = GetParam();
        course::RunOptions options;
        options.input = input;
        if (!reader.kakei.empty()) {
            options.files["kakei.txt"] = reader.kakei;
        }
        const auto result = course::run_program(reader.name, options);
        const std::string fault = fault_of(reader, input, result);
        if (!fault.empty() && ++faults_ <= 5) {
            ADD_FAILURE() << kind_ << ", " << how << ": " << fault;
        }
        if (result.timed_out || result.output_held) {
            stopped_ = true;
            ADD_FAILURE() << kind_ << ": the rest of the runs of " << reader.name << " are skipped after "
                          << (result.timed_out ? "a timeout" : "a process it left held its output");
        }
    }

    const char* kind_ = "";
    int faults_ = 0;
    bool stopped_ = false;
};

void BadInputTest::end_of_input_after_each_line()
{
    start("EndOfInputAfterEachLine");
    for (const auto& lines : GetParam().runs) {
        for (std::size_t kept = 0; kept <= lines.size(); ++kept) {
            const std::vector<std::string> head(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(kept));
            std::string input;
            for (const auto& line : head) {
                input += utf8_to_cp932(line) + "\n";
            }
            run(input, "input cut after " + std::to_string(kept) + " lines");
            if (kept < lines.size() && !lines[kept].empty()) {
                run(input + utf8_to_cp932(lines[kept]), "input cut inside line " + std::to_string(kept + 1));
            }
        }
    }
}

void BadInputTest::bad_piece_in_place_of_each_line()
{
    start("BadPieceInPlaceOfEachLine");
    for (const auto& lines : GetParam().runs) {
        for (std::size_t at = 0; at < lines.size(); ++at) {
            for (const auto& piece : bad_pieces()) {
                std::string input;
                for (std::size_t i = 0; i < lines.size(); ++i) {
                    input += (i == at ? piece : utf8_to_cp932(lines[i])) + "\n";
                }
                run(input, "line " + std::to_string(at + 1) + " replaced");
            }
        }
    }
}

void BadInputTest::seeded_random_mix()
{
    start("SeededRandomMix");
    const unsigned seed = 20261221;
    std::mt19937 random(seed);
    std::vector<std::string> pieces = bad_pieces();
    for (const auto& lines : GetParam().runs) {
        for (const auto& line : lines) {
            pieces.push_back(utf8_to_cp932(line));
        }
    }
    const std::string separators[] = {"\n", "\n", " ", "\t", "", "\r\n"};
    for (int round = 0; round < 40; ++round) {
        std::string input;
        const int count = std::uniform_int_distribution<int>(1, 12)(random);
        for (int i = 0; i < count; ++i) {
            input += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(random)];
            input += separators[std::uniform_int_distribution<std::size_t>(0, std::size(separators) - 1)(random)];
        }
        run(input, "seed " + std::to_string(seed) + ", round " + std::to_string(round));
    }
}

TEST_P(BadInputTest, EveryKindOfBadInput)
{
    end_of_input_after_each_line();
    bad_piece_in_place_of_each_line();
    seeded_random_mix();
}

INSTANTIATE_TEST_SUITE_P(Sweep, BadInputTest, testing::ValuesIn(swept_programs()), course::CaseName{});

} // namespace
