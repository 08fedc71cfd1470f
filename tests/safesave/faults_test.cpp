// Every write-side call of a save made to fail in turn, the way SQLite tests
// its I/O. budget02_faults is budget02 with calls of the test's in the
// save's table (faults.h): a clean save lists its calls, then run K makes
// the K-th fail, for each path the save can take and each fault: an I/O
// error, a full disk at that call, a disk full from that call on, and the
// program killed just before it. Whatever happens, every name of the book
// holds the old balance or the new as its first word, with no digit of the
// other after it, the status says which, and nothing is left beside the book
// but, after a kill, a new file that the next save does not mind.
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codepage.h"
#include "faults.h"
#include "machine.h"
#include "run_program.h"
#include "transcript.h"

#ifndef COURSE_FAULTS_PROGRAM
#error "COURSE_FAULTS_PROGRAM must name the built budget02_faults"
#endif

namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
const char* const rename_call = "MoveFileExW";
const char* const flush_call = "FlushFileBuffers";
const char* const close_call = "CloseHandle";
#else
const char* const rename_call = "rename";
const char* const flush_call = "fsync";
const char* const close_call = "close";
#endif

// How the book lies, which decides the path of the save.
struct Path {
    const char* name;
    bool second_name = false;    // home/copy.txt names it too: rewritten in place
    bool locked_folder = false;  // its folder may not be written by the user: in place
    bool others_book = false;    // root saves user 65534's book: the new file is given its owner
    bool renamed = false;        // the clean save renames a new file over the book
    std::string session;         // what is typed: 5000 becomes the new balance
    std::string new_balance;
    const char* posix_only = nullptr;
    bool unlisted_folder = false;  // the user's own folder of mode 0300: written, not listed
    std::string after = "";        // what follows the old balance in the book
};

// A failure message names the path rather than dumping its bytes.
void PrintTo(const Path& path, std::ostream* out)
{
    *out << path.name;
}

// A longer balance makes the book longer first; a shorter one is cut after.
const std::string longer = "1\n7000\n0\n";
const std::string shorter = "2\n4300\n0\n";
const std::string much_shorter = "2\n4995\n0\n";  // 5: the old balance's last digits become spaces

// Words after the balance, which a rewrite in place leaves where the old
// first word ended until the file is cut.
const std::string words_after = "\n2000 3000";

const Path paths[] = {
    {"Renamed", false, false, false, true, longer, "12000"},
    {"RenamedAndGivenItsOwner", false, false, true, true, longer, "12000", "POSIX owners"},
    {"SecondNameLonger", true, false, false, false, longer, "12000"},
    {"SecondNameShorter", true, false, false, false, shorter, "700"},
    {"LockedFolderLonger", false, true, false, false, longer, "12000", "POSIX permission bits"},
    {"LockedFolderShorter", false, true, false, false, shorter, "700", "POSIX permission bits"},
    {"RenamedInAFolderThatMayNotBeListed", false, false, false, true, longer, "12000",
     "POSIX permission bits", true},
    {"SecondNameWithWordsAfterLonger", true, false, false, false, longer, "12000", nullptr, false,
     words_after},
    {"SecondNameWithWordsAfterMuchShorter", true, false, false, false, much_shorter, "5", nullptr,
     false, words_after},
};

const char* const faults_made[] = {"eio", "enospc", "full", "kill"};

const std::string old_balance = "5000";

// The tree of one run: book/kakei.txt holding the old balance, laid as the
// path wants it.
class Book {
public:
    explicit Book(const Path& path) : path_(path)
    {
        fs::create_directories(folder());
        fs::create_directories(root() / "home");
        std::ofstream(file(), std::ios::binary) << old_balance << path.after;
        if (path.second_name) {
            fs::create_hard_link(file(), root() / "home/copy.txt");
        }
        if (path.others_book) {
            machine::give_to(file(), 65534, 65534);
        }
        if (path.locked_folder) {
            fs::permissions(file(), static_cast<fs::perms>(0666));
            fs::permissions(folder(), static_cast<fs::perms>(0555));
        }
        if (path.unlisted_folder) {
            machine::give_to(file(), 65534, 65534);
            machine::give_to(folder(), 65534, 65534);
            fs::permissions(folder(), static_cast<fs::perms>(0300));
        }
    }
    ~Book()
    {
        std::error_code ignored;
        fs::permissions(folder(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    Book(const Book&) = delete;
    Book& operator=(const Book&) = delete;

    fs::path root() const { return scratch_.path(); }
    fs::path folder() const { return root() / "book"; }
    fs::path file() const { return folder() / "kakei.txt"; }
    const std::string& after_balance() const { return path_.after; }

    // The names of the book, which must all be the same file.
    std::vector<fs::path> names() const
    {
        std::vector<fs::path> names = {file()};
        if (path_.second_name) {
            names.push_back(root() / "home/copy.txt");
        }
        return names;
    }

    // What the folder holds beside the book.
    std::set<std::string> others() const
    {
        std::set<std::string> others;
        for (const auto& entry : fs::directory_iterator(folder())) {
            const std::string name = course::utf8_of(entry.path().filename());
            if (name != "kakei.txt") {
                others.insert(name);
            }
        }
        return others;
    }

    course::RunResult run(const fs::path& program, const std::string& input,
                          const std::string& fault) const
    {
        course::RunOptions options;
        options.directory = folder();
        options.input = input;
        options.unprivileged = path_.locked_folder || path_.unlisted_folder;
        if (!fault.empty()) {
            options.environment["COURSE_SAVE_FAULT"] = fault;
        }
        return course::run_program_at(program, options);
    }

private:
    const Path& path_;
    const course::ScratchDirectory scratch_;
};

bool ends_with(const std::string& text, const std::string& end)
{
    return end.size() <= text.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The balance every name of the book holds as its first word (up to white
// space or a NUL byte), and, in rest, what follows it; a failure when the
// word is no balance, when spaces and then the end of what followed the old
// balance do not make the rest, or when the names are no longer one file.
::testing::AssertionResult balance_there(const Book& book, std::string& balance,
                                         std::string* rest = nullptr)
{
    static const std::regex number("-?[0-9]+");
    const std::string& after = book.after_balance();
    std::set<std::string> held;
    for (const fs::path& name : book.names()) {
        const std::string bytes = course::read_file(name, 4096);
        const std::size_t end = std::min(bytes.find_first_of(std::string(" \t\n\v\f\r\0", 7)), bytes.size());
        const std::string word = bytes.substr(0, end);
        const std::string left = bytes.substr(end);
        const std::string past_spaces = left.substr(std::min(left.find_first_not_of(' '), left.size()));
        if (!std::regex_match(word, number) || !ends_with(after, past_spaces)) {
            return ::testing::AssertionFailure()
                   << course::utf8_of(name) << " holds \"" << bytes << "\"";
        }
        held.insert(word);
        if (rest != nullptr) {
            *rest = left;
        }
        if (!fs::equivalent(name, book.file())) {
            return ::testing::AssertionFailure()
                   << course::utf8_of(name) << " is no longer the book's other name";
        }
    }
    if (held.size() != 1) {
        return ::testing::AssertionFailure() << "the names of the book hold different balances";
    }
    balance = *held.begin();
    return ::testing::AssertionSuccess();
}

// The calls of the count line, in order, each marked with a "!" after its
// name when it failed.
std::vector<std::string> listed_calls(const std::string& err)
{
    const std::string mark = "save calls:";
    const auto at = err.rfind(mark);
    std::vector<std::string> calls;
    if (at != std::string::npos) {
        std::istringstream line(err.substr(at + mark.size(), err.find('\n', at) - at - mark.size()));
        for (std::string call; line >> call;) {
            calls.push_back(call);
        }
    }
    return calls;
}

// How many calls of a clean save it takes for the new text to be in place
// and on the disk: up to the rename, or, written in place, up to the last
// flush. A failure of one of them must be reported, unless it is a close;
// of a later one (flushing the folder) it need not be.
std::size_t calls_until_safe(const std::vector<std::string>& calls)
{
    const auto last = [&calls](const char* call) {
        return static_cast<std::size_t>(calls.rend() - std::find(calls.rbegin(), calls.rend(), call));
    };
    const std::size_t renamed = last(rename_call);
    return renamed != 0 ? renamed : last(flush_call);
}

bool was_killed(const course::RunResult& result)
{
#ifdef _WIN32
    return result.exit_status == faults::killed_status;
#else
    return result.signal == SIGKILL;
#endif
}

class SaveFaultTest : public testing::TestWithParam<std::tuple<Path, const char*>> {};

TEST_P(SaveFaultTest, EveryNameHoldsTheOldBalanceOrTheNewAndTheStatusSaysWhich)
{
    const auto& [path, fault] = GetParam();
#ifdef _WIN32
    if (path.posix_only != nullptr) {
        GTEST_SKIP() << path.posix_only;
    }
#endif
    if ((path.others_book || path.unlisted_folder) && !machine::is_root()) {
        GTEST_SKIP() << "giving files to other users needs root";
    }
    if (path.locked_folder || path.unlisted_folder) {
        if (const std::string why = course::unprivileged_unavailable(); !why.empty()) {
            GTEST_SKIP() << why;
        }
    }
    const fs::path program = course::utf8_path(COURSE_FAULTS_PROGRAM);
    const std::string prompt = path.session == longer ? "収入金額 --- " : "支出金額 --- ";
    const std::string transcript =
        "ポロネシカ家計簿---------------\n\n" + std::string("1:収入 2:支出 3:残金表示 0:終了 --- ")
        + prompt + "1:収入 2:支出 3:残金表示 0:終了 --- ";

    // A clean save, which lists its calls.
    std::vector<std::string> calls;
    {
        const Book book(path);
        const course::RunResult clean = book.run(program, path.session, "count");
        ASSERT_TRUE(course::ended_with(clean, 0)) << course::cp932_to_utf8(clean.err);
        ASSERT_TRUE(course::same_text(transcript, clean.out));
        std::string balance;
        std::string rest;
        ASSERT_TRUE(balance_there(book, balance, &rest));
        ASSERT_EQ(balance, path.new_balance);
        ASSERT_EQ(rest, "") << "a save that succeeds leaves the balance alone";
        ASSERT_EQ(book.others(), std::set<std::string>{});
        calls = listed_calls(clean.err);
        ASSERT_FALSE(calls.empty()) << "no count line: " << clean.err;
        EXPECT_EQ(std::count(calls.begin(), calls.end(), flush_call + std::string("!")), 0)
            << "every flush of a clean save reaches the disk: " << clean.err;
        for (std::string& call : calls) {
            call = call.substr(0, call.find('!'));
        }
        const bool renamed = std::count(calls.begin(), calls.end(), rename_call) > 0;
#ifdef _WIN32
        if (path.renamed && !renamed) {
            GTEST_SKIP() << "this system gives every file access entries of its own (as wine "
                            "does), so the save is in place and the rename path is not reached";
        }
#endif
        ASSERT_EQ(renamed, path.renamed) << "not the path meant: " << clean.err;
    }

    const std::size_t until_safe = calls_until_safe(calls);
    const bool call_fails = std::string(fault) == "eio" || std::string(fault) == "enospc";
    for (std::size_t k = 1; k <= calls.size() && !HasFailure(); ++k) {
        SCOPED_TRACE("fault " + std::string(fault) + " at call " + std::to_string(k) + " of "
                     + std::to_string(calls.size()) + ", " + calls[k - 1]);
        const Book book(path);
        const course::RunResult result =
            book.run(program, path.session, std::to_string(k) + ":" + fault);
        EXPECT_TRUE(course::same_text(transcript, result.out));
        std::string balance;
        std::string rest;
        ASSERT_TRUE(balance_there(book, balance, &rest)) << course::describe_end(result);
        EXPECT_TRUE(balance == old_balance || balance == path.new_balance) << balance;
        if (balance == old_balance) {
            EXPECT_EQ(rest.substr(std::min(rest.find_first_not_of(' '), rest.size())), path.after)
                << "the old text is whole, perhaps with spaces after its balance";
        }
        const std::set<std::string> left = book.others();

        if (std::string(fault) != "kill") {
            if (call_fails && k <= until_safe && calls[k - 1] != close_call) {
                EXPECT_TRUE(course::refused(result)) << "the failed call must be reported";
            }
            if (balance == old_balance) {
                EXPECT_TRUE(course::refused(result)) << "the old balance is there";
            } else if (result.exit_status != 0) {
                EXPECT_TRUE(course::refused(result));
            } else {
                EXPECT_EQ(result.err, "");
                EXPECT_EQ(rest, "") << "a save that says so leaves the balance alone";
            }
            EXPECT_EQ(left, std::set<std::string>{}) << "nothing but the book may be left";
            continue;
        }

        // Killed: a new file may be left, and the next save must not mind it.
        EXPECT_TRUE(was_killed(result)) << course::describe_end(result);
        static const std::regex temporary(R"(kakei\.txt\.[0-9a-f]{16}\.tmp)");
        for (const std::string& name : left) {
            EXPECT_TRUE(std::regex_match(name, temporary)) << name;
        }
        EXPECT_LE(left.size(), 1U);
        const course::RunResult next =
            book.run(course::program_path("budget02"), "1\n1\n0\n", "");
        EXPECT_TRUE(course::prints(next, "ポロネシカ家計簿---------------\n\n"
                                         "1:収入 2:支出 3:残金表示 0:終了 --- 収入金額 --- "
                                         "1:収入 2:支出 3:残金表示 0:終了 --- "));
        std::string after;
        std::string after_rest;
        ASSERT_TRUE(balance_there(book, after, &after_rest));
        EXPECT_EQ(after, std::to_string(std::stoi(balance) + 1));
        EXPECT_EQ(after_rest, "");
        EXPECT_EQ(book.others(), left) << "the next save leaves the same beside the book";
    }
}

INSTANTIATE_TEST_SUITE_P(Budget02, SaveFaultTest,
                         testing::Combine(testing::ValuesIn(paths), testing::ValuesIn(faults_made)),
                         [](const testing::TestParamInfo<std::tuple<Path, const char*>>& param) {
                             std::string fault = std::get<1>(param.param);
                             fault[0] = static_cast<char>(fault[0] - 'a' + 'A');
                             return std::string(std::get<0>(param.param).name) + fault;
                         });

} // namespace
