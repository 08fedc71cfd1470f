// The save of kakei.txt (safesave/), through budget02: whatever lies beside
// the book, whoever owns it or its folder, wherever its links lead and
// whoever else holds it, the balance reaches the real book, which keeps its
// owner, group, mode, ACL and other names, and nothing else changes.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "codepage.h"
#include "machine.h"
#include "run_program.h"
#include "transcript.h"

namespace {

using course::prints;
using course::run_program;

namespace fs = std::filesystem;

// What the program writes, as a standard output stream receives it.
const std::string banner = "ポロネシカ家計簿---------------\n\n";
const std::string menu = "1:収入 2:支出 3:残金表示 0:終了 --- ";
const std::string income = "収入金額 --- ";
const std::string expense = "支出金額 --- ";

std::string balance_line(int yen)
{
    return "残金: " + std::to_string(yen) + "円\n";
}

// Something placed in the tree before the run.
enum class Kind {
    file,
    link,
    hard_link,
    fifo,
    folder,
};

struct Placed {
    std::string path;     // below the tree's root; the run's folder is "book"
    std::string content;  // a file's bytes, a link's target, the file a hard link names
    Kind kind = Kind::file;
    int mode = -1;        // permission bits; -1 leaves them as created
    int owner = -1;       // uid and gid, given as root; -1 leaves them the tester's
    int group = -1;
    std::string acl;      // an entry added to the ACL with setfacl, such as "u:2007:rw"
};

Placed file(std::string path, std::string content, int mode = -1)
{
    return {std::move(path), std::move(content), Kind::file, mode, -1, -1, {}};
}

Placed link_to(std::string path, std::string target)
{
    return {std::move(path), std::move(target), Kind::link, -1, -1, -1, {}};
}

Placed hard_link(std::string path, std::string existing)
{
    return {std::move(path), std::move(existing), Kind::hard_link, -1, -1, -1, {}};
}

// A FIFO that another program holds open, with text waiting in it.
Placed fifo(std::string path, std::string text)
{
    return {std::move(path), std::move(text), Kind::fifo, -1, -1, -1, {}};
}

Placed folder(std::string path, int mode)
{
    return {std::move(path), {}, Kind::folder, mode, -1, -1, {}};
}

Placed owned(Placed placed, int uid, int gid)
{
    placed.owner = uid;
    placed.group = gid;
    return placed;
}

Placed with_acl(Placed placed, std::string entry)
{
    placed.acl = std::move(entry);
    return placed;
}

// The session runs as the ordinary user 65534, whose group, 65534, it shares
// with another member of the household or a stranger, 65533.
constexpr int user = 65534;
constexpr int household = 65534;
constexpr int other = 65533;

// The session's own file: the ordinary user's when the tests run as root,
// who runs the session as that user; the tester's otherwise.
Placed sessions_own(Placed placed)
{
    if (machine::is_root()) {
        placed.owner = user;
        placed.group = household;
    }
    return placed;
}

enum class Outcome {
    saved,
    refused,     // the save fails, says so, and nothing changes
    not_opened,  // the book cannot be read: the program says so before the menu,
                 // ends with 1, and nothing changes
};

struct SaveCase {
    const char* name;
    std::vector<Placed> before;
    std::string book;          // the file that must receive the balance
    bool locked = false;       // "book" is 0555 and the program runs as an ordinary user
    int pairs = 0;             // rounds of two sessions quitting at once; 0 for one session
    const char* posix_only = nullptr;  // why the case cannot be formed on Windows
    bool as_user = false;      // the program runs as an ordinary user
    Outcome outcome = Outcome::saved;
    bool no_book = false;      // the session finds no book and starts at 0
    std::optional<unsigned long> file_size_limit = std::nullopt;  // POSIX: the largest file the program may write, in bytes
};

// A failure message names the case rather than dumping its bytes.
void PrintTo(const SaveCase& c, std::ostream* out)
{
    *out << c.name;
}

const char* const needs_links = "symbolic links need a privilege on Windows";
const char* const needs_modes = "POSIX permission bits and users";
const char* const needs_owners = "POSIX owners, groups and ACLs";
const char* const needs_fifos = "FIFOs";
const char* const needs_limits = "POSIX file-size limits";
const std::string long_name = std::string(240, 'k') + ".txt";

// clang-format off: one row a case, broken where it reads best
const SaveCase save_cases[] = {
    // Another user's link under the old fixed temporary name, to a file of ours.
    {"PlantedLinkUnderATemporaryName",
     {file("book/kakei.txt", "1000"), link_to("book/kakei.txt.new", "../home/bashrc"),
      file("home/bashrc", "export LANG=ja_JP.SJIS\n")},
     "book/kakei.txt",
     false,
     0,
     needs_links},
    {"UserFilesWithTemporaryLikeNames",
     {file("book/kakei.txt", "1000"), file("book/kakei.txt.new", "notes for the new year\n"),
      file("book/kakei.txt~", "900"), file("book/kakei.txt.tmp", "800")},
     "book/kakei.txt"},
    {"PrivateModeKept", {file("book/kakei.txt", "1000", 0600)}, "book/kakei.txt", false, 0, needs_modes},
    {"GroupReadableModeKept", {file("book/kakei.txt", "1000", 0640)}, "book/kakei.txt", false, 0, needs_modes},
    {"LinkedBookStaysALink",
     {link_to("book/kakei.txt", "sub/real.txt"), file("book/sub/real.txt", "1000", 0600)},
     "book/sub/real.txt",
     false,
     0,
     needs_links},
    {"ChainOfLinksIntoAnotherFolder",
     {link_to("book/kakei.txt", "../home/current"), link_to("home/current", "2026/kakei.txt"),
      file("home/2026/kakei.txt", "1000")},
     "home/2026/kakei.txt",
     false,
     0,
     needs_links},
    {"LinkToABookNotYetWritten",
     {link_to("book/kakei.txt", "sub/kakei.txt"), file("book/sub/notes.txt", "x")},
     "book/sub/kakei.txt",
     false,
     0,
     needs_links},
    // The plain program writes such a book in place; so must the safe save.
    {"WritableBookInALockedFolder", {file("book/kakei.txt", "1000", 0666)}, "book/kakei.txt", true, 0, needs_modes},
    {"TwoSessionsQuittingAtOnce", {file("book/kakei.txt", "1000")}, "book/kakei.txt", false, 40},
    {"TwoSessionsQuittingAtOnceInALockedFolder", {file("book/kakei.txt", "1000", 0666)}, "book/kakei.txt", true, 40, needs_modes},

    // Another user's link in a folder that everyone may write, to the
    // session's own private notes: it is not followed, and the session ends
    // before the menu, since what it typed could not be saved. The notes
    // begin with a number, which would read as a balance if it were followed.
    {"OtherUsersLinkInAStickyFolder",
     {folder("book", 01777), owned(link_to("book/kakei.txt", "../home/notes.txt"), other, other),
      owned(file("home/notes.txt", "4200 yen to the dentist on Friday\n", 0600), user, household)},
     "home/notes.txt",
     false,
     0,
     needs_owners,
     true,
     Outcome::not_opened},
    // A rename would drop the ACL and make its mask the group's bits.
    {"BookWithAnAcl", {with_acl(file("book/kakei.txt", "1000", 0600), "u:2007:rw")}, "book/kakei.txt", false, 0, needs_owners},
    // A member of the household saves the book another member owns.
    {"AnotherMembersBook",
     {owned(folder("book", 0770), other, household),
      owned(file("book/kakei.txt", "1000", 0660), other, household)},
     "book/kakei.txt",
     false,
     0,
     needs_owners,
     true},
    {"BookWithASecondName",
     {file("book/kakei.txt", "1000"), hard_link("home/copy.txt", "book/kakei.txt")},
     "book/kakei.txt"},
    // The sticky bit keeps another user's book from being replaced, but not from being written.
    {"AnotherUsersBookInAStickyFolder",
     {folder("book", 01777), owned(file("book/kakei.txt", "1000", 0666), other, other)},
     "book/kakei.txt",
     false,
     0,
     needs_owners,
     true},
    {"FifoIsNoBookToOpen", {fifo("book/kakei.txt", "5000")}, "book/kakei.txt", false, 0, needs_fifos, false, Outcome::not_opened},
    // A book that may be written but not read is no book to start from at 0.
    {"UnreadableBook", {sessions_own(file("book/kakei.txt", "5000", 0200))}, "book/kakei.txt", false, 0, needs_modes, true, Outcome::not_opened},
    // Written in place, the longer balance needs more room than the limit
    // leaves: the save fails before it writes, and both names keep 1000.
    {"FileSizeLimitBelowTheNewTextOnABookWithASecondName",
     {file("book/kakei.txt", "1000"), hard_link("home/copy.txt", "book/kakei.txt")},
     "book/kakei.txt",
     false,
     0,
     needs_limits,
     false,
     Outcome::refused,
     false,
     4},
    // A book already longer than the limit: a rewrite would be cut short
    // inside the first word, so none is begun.
    {"FileSizeLimitBelowTheOldTextOnABookWithASecondName",
     {file("book/kakei.txt", "1000000"), hard_link("home/copy.txt", "book/kakei.txt")},
     "book/kakei.txt",
     false,
     0,
     needs_limits,
     false,
     Outcome::refused,
     false,
     4},
    // The user's own folder that may be written and entered but not listed
    // (0300): the book is read and replaced there, and made there when missing.
    {"BookInAFolderThatMayNotBeListed",
     {owned(folder("book", 0300), user, household), owned(file("book/kakei.txt", "1000"), user, household)},
     "book/kakei.txt",
     false,
     0,
     needs_owners,
     true},
    {"NoBookYetInAFolderThatMayNotBeListed", {owned(folder("book", 0300), user, household)}, "book/kakei.txt", false, 0, needs_owners, true},
    // A folder that may only be searched (0111): no new file can be made in
    // it, so the book is written in place.
    {"WritableBookInAFolderThatMayOnlyBeSearched",
     {file("book/kakei.txt", "1000", 0666), folder("book", 0111)},
     "book/kakei.txt",
     false,
     0,
     needs_modes,
     true},
    // A link through a folder that may be searched but not read, to the
    // user's own folder.
    {"LinkThroughAFolderThatMayOnlyBeSearched",
     {link_to("book/kakei.txt", "../home/vault/2026/kakei.txt"),
      owned(file("home/vault/2026/kakei.txt", "1000"), user, household),
      owned(folder("home/vault/2026", 0755), user, household), folder("home/vault", 0111)},
     "home/vault/2026/kakei.txt",
     false,
     0,
     needs_owners,
     true},
    {"BookNameTooLongForATemporary",
     {link_to("book/kakei.txt", "sub/" + long_name), folder("book/sub", 0755)},
     "book/sub/" + long_name,
     false,
     0,
     needs_links},
};
// clang-format on

// Each entry's kind, permission bits, link count, owner, group and extended
// attributes, and a file's bytes or a link's target, by path below root.
using Tree = std::map<std::string, std::pair<std::string, std::string>>;

// Every entry below folder, folders before what they hold; links are not followed.
void walk(const fs::path& folder, std::vector<fs::directory_entry>& found)
{
    for (const fs::directory_entry& entry : course::folder_entries(folder)) {
        found.push_back(entry);
        if (entry.is_directory() && !entry.is_symlink()) {
            walk(entry.path(), found);
        }
    }
}

Tree tree_of(const fs::path& root)
{
    Tree tree;
    std::vector<fs::directory_entry> entries;
    walk(root, entries);
    for (const auto& entry : entries) {
        const std::string name = entry.path().lexically_relative(root).generic_string();
        const auto bits = static_cast<int>(entry.symlink_status().permissions() & fs::perms::mask);
        std::ostringstream what;
        std::string content;
        if (entry.is_symlink()) {
            what << "link";
            content = fs::read_symlink(entry.path()).generic_string();
        } else if (entry.is_regular_file()) {
            what << "file " << std::oct << bits << std::dec << ", " << entry.hard_link_count()
                 << " name(s)";
            content = course::read_file(entry.path(), course::RunOptions{}.file_limit);
        } else {
            what << (entry.is_directory() ? "folder " : "other ") << std::oct << bits;
        }
        what << " " << machine::owner_and_attributes(entry.path());
        tree[name] = {what.str(), content};
    }
    return tree;
}

// Places the entries below root; false, with the reason, when this machine
// cannot. The FIFOs are held open until fifos goes.
bool place(const fs::path& root, const std::vector<Placed>& entries,
           std::list<machine::HeldFifo>& fifos, std::string& reason)
{
    for (const Placed& p : entries) {
        const fs::path path = root / p.path;
        fs::create_directories(path.parent_path());
        switch (p.kind) {
        case Kind::file:
            std::ofstream(path, std::ios::binary) << p.content;
            break;
        case Kind::link:
            fs::create_symlink(p.content, path);
            break;
        case Kind::hard_link:
            fs::create_hard_link(root / p.content, path);
            break;
        case Kind::fifo:
            fifos.emplace_back(path, p.content);
            break;
        case Kind::folder:
            fs::create_directories(path);
            break;
        }
        if (p.mode >= 0) {
            fs::permissions(path, static_cast<fs::perms>(p.mode));
        }
        if (p.owner >= 0) {
            machine::give_to(path, p.owner, p.group);
        }
        if (!p.acl.empty() && !machine::add_acl_entry(path, p.acl, reason)) {
            return false;
        }
    }
    return true;
}

// Why a case cannot run on this machine, or nothing.
std::string cannot_run(const SaveCase& c)
{
#ifdef _WIN32
    if (c.posix_only != nullptr) {
        return c.posix_only;
    }
#endif
    const bool owners = std::any_of(c.before.begin(), c.before.end(),
                                    [](const Placed& p) { return p.owner >= 0; });
    if (owners && !machine::is_root()) {
        return "giving files to other users needs root";
    }
    if (c.locked || c.as_user) {
        return course::unprivileged_unavailable();
    }
    return {};
}

// The names the book has before the run: the book, and its hard links.
std::vector<std::string> names_of(const fs::path& root, const Tree& tree, const std::string& book)
{
    std::vector<std::string> names;
    for (const auto& [name, entry] : tree) {
        std::error_code error;
        if (entry.first.rfind("file", 0) == 0 && fs::equivalent(root / name, root / book, error)) {
            names.push_back(name);
        }
    }
    return names;
}

// Each session first shows the balance it read. The first then adds 122456
// to it, the second takes 993 from it: from 1000 they end at 123456 and at 7,
// which no mix of the two texts gives.
const std::string first_session = "3\n1\n122456\n0\n";
const std::string second_session = "3\n2\n993\n0\n";

// One run of budget02: how it changes the balance it read, and its prompt for that.
struct Session {
    course::RunResult result;
    int change;
    std::string prompt;
    int shown = 0;  // the balance it read, found from its transcript
};

class SafeSaveTest : public testing::TestWithParam<SaveCase> {};

TEST_P(SafeSaveTest, BalanceReachesTheBookAndNothingElseChanges)
{
    const SaveCase& c = GetParam();
    if (const std::string reason = cannot_run(c); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    const course::ScratchDirectory scratch;
    const fs::path root = scratch.path();
    fs::create_directories(root / "book");
    fs::create_directories(root / "home");
    std::list<machine::HeldFifo> fifos;
    if (std::string reason; !place(root, c.before, fifos, reason)) {
        GTEST_SKIP() << reason;
    }
    int start = 0;
    for (const Placed& p : c.before) {
        if (p.path == c.book && !c.no_book && c.outcome != Outcome::not_opened) {
            start = std::stoi(p.content);
        }
    }
    if (c.locked || c.as_user) {
        fs::permissions(root, static_cast<fs::perms>(0755));  // the ordinary user may pass
    }
    if (c.locked) {
        fs::permissions(root / "book", static_cast<fs::perms>(0555));
    }

    course::RunOptions first;
    first.input = first_session;
    first.directory = root / "book";
    first.unprivileged = c.locked || c.as_user;
    first.file_size_limit = c.file_size_limit;
    course::RunOptions second = first;
    second.input = second_session;

    for (int round = 0; round < std::max(c.pairs, 1) && !HasFailure(); ++round) {
        if (round > 0) {
            // Written in place, so that its mode and the links to it stay.
            std::ofstream(root / c.book, std::ios::binary) << start;
        }
        const Tree before = tree_of(root);
        std::vector<Session> sessions = {{{}, 122456, income}};
        if (c.pairs > 0) {
            sessions.push_back({{}, -993, expense});
            std::thread other_session(
                [&] { sessions[1].result = run_program("budget02", second); });
            sessions[0].result = run_program("budget02", first);
            other_session.join();
        } else {
            sessions[0].result = run_program("budget02", first);
        }
        const Tree after = tree_of(root);

        // A session read the old balance, or, when it started only after the
        // other had quit, the other's: a whole balance, also where the book
        // is written in place.
        for (std::size_t i = 0; i < sessions.size(); ++i) {
            Session& session = sessions[i];
            std::vector<int> readable = {start};
            if (sessions.size() == 2) {
                readable.push_back(start + sessions[1 - i].change);
            }
            const auto transcript = [&](int shown) {
                return banner + menu + balance_line(shown) + menu + session.prompt + menu;
            };
            const auto found = std::find_if(readable.begin(), readable.end(), [&](int shown) {
                return course::same_text(transcript(shown), session.result.out);
            });
            session.shown = found == readable.end() ? start : *found;
            if (c.outcome != Outcome::saved) {
                // One line on standard error that names the book.
                EXPECT_TRUE(course::refused(session.result));
                EXPECT_NE(session.result.err.find("kakei.txt"), std::string::npos)
                    << course::cp932_to_utf8(session.result.err);
            }
            if (c.outcome == Outcome::refused) {
                EXPECT_TRUE(course::same_text(transcript(start), session.result.out));
            } else if (c.outcome == Outcome::not_opened) {
                EXPECT_EQ(session.result.out, "") << "the menu must not start";
            } else {
                EXPECT_TRUE(prints(session.result, transcript(session.shown)))
                    << "round " << round << ": " << course::cp932_to_utf8(session.result.err);
            }
        }
        if (c.outcome != Outcome::saved) {
            EXPECT_EQ(after, before) << "a refused save changes nothing";
            continue;
        }

        // The book holds the balance of a session that said it saved (the
        // last to quit, when both did), or the old one when none did.
        std::set<std::string> saved;
        for (const Session& session : sessions) {
            if (session.result.exit_status == 0) {
                saved.insert(std::to_string(session.shown + session.change));
            }
        }
        const auto book = after.find(c.book);
        const std::string balance = book == after.end() ? "(no file)" : book->second.second;
        if (saved.empty() ? balance != std::to_string(start) : saved.count(balance) == 0) {
            ADD_FAILURE() << "round " << round << ": the book holds \"" << balance
                          << "\", which no session that exited with 0 saved";
        }
        // The book keeps its mode, owner, ACL and other names; one written
        // for the first time gets what the umask gives.
        Tree expected = before;
        if (before.count(c.book) == 0 && book != after.end()) {
            expected[c.book] = {book->second.first, balance};
        }
        for (const std::string& name : names_of(root, before, c.book)) {
            expected[name].second = balance;
        }
        EXPECT_EQ(after, expected) << "round " << round << ": nothing but the book may change";
    }

    if (c.locked) {
        fs::permissions(root / "book", fs::perms::owner_all, fs::perm_options::add);
    }
}

INSTANTIATE_TEST_SUITE_P(Budget02, SafeSaveTest, testing::ValuesIn(save_cases), course::CaseName{});

// Someone else holding the book: a reader's lock, a signal during the save,
// a rewrite under way when a session starts. A book with a second name is
// rewritten in place, under a lock, so these use one. The session adds 500.
class HeldBookTest : public testing::Test {
protected:
    void SetUp() override
    {
#ifdef _WIN32
        GTEST_SKIP() << "POSIX locks and signals";
#endif
        fs::create_directories(root / "book");
        fs::create_directories(root / "home");
        std::ofstream(book, std::ios::binary) << "1000";
        fs::create_hard_link(book, root / "home/copy.txt");
        options.directory = root / "book";
        options.input = "1\n500\n0\n";
    }

    // The tree as it was, with both names of the book holding balance.
    Tree with_balance(const Tree& before, const std::string& balance)
    {
        Tree expected = before;
        expected["book/kakei.txt"].second = balance;
        expected["home/copy.txt"].second = balance;
        return expected;
    }

    const course::ScratchDirectory scratch;
    const fs::path root = scratch.path();
    const fs::path book = root / "book/kakei.txt";
    course::RunOptions options;
};

// Someone who may only read the book can hold a shared lock on it: the save
// waits for it a few seconds, not a minute, then fails and says so.
TEST_F(HeldBookTest, AReadersLockForAMinuteFailsTheSaveWithinSeconds)
{
    const Tree before = tree_of(root);
    machine::HeldLock reader(book, true);
    options.timeout = std::chrono::minutes(1);
    const auto began = std::chrono::steady_clock::now();
    const auto result = run_program("budget02", options);
    const auto took = std::chrono::steady_clock::now() - began;

    EXPECT_TRUE(course::refused(result));
    EXPECT_LT(took, std::chrono::seconds(30)) << "the save must wait a few seconds at most, not the minute";
    EXPECT_TRUE(course::same_text(banner + menu + income + menu, result.out));
    EXPECT_EQ(tree_of(root), before);
}

// A signal that arrives while the save waits for a reader's lock ends the
// program only once the book is saved, and leaves nothing behind.
class SignalDuringTheSaveTest : public HeldBookTest,
                                public testing::WithParamInterface<const char*> {};

TEST_P(SignalDuringTheSaveTest, TakesEffectOnceTheBookIsSaved)
{
    const int signal = machine::signal_number(GetParam());
    machine::no_core_files();
    const Tree before = tree_of(root);
    machine::HeldLock reader(book, true);
    machine::Program program;
    std::promise<void> started;
    options.started = [&](long pid) {
        program.hold(pid);
        started.set_value();
    };
    std::thread sender([&] {
        started.get_future().wait();
        // Once the save waits for the lock; where the machine cannot tell
        // when that is, a second, which a session of three lines never lasts.
        if (!program.wait_until_asleep(std::chrono::seconds(30))) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        program.send(signal);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        reader.release();
    });
    const auto result = run_program("budget02", options);
    sender.join();

    EXPECT_EQ(result.signal, signal) << course::describe_end(result);
    EXPECT_TRUE(course::same_text(banner + menu + income + menu, result.out));
    EXPECT_EQ(tree_of(root), with_balance(before, "1500"));
}

INSTANTIATE_TEST_SUITE_P(Budget02, SignalDuringTheSaveTest,
                         testing::Values("SIGINT", "SIGHUP", "SIGTERM", "SIGQUIT"),
                         [](const testing::TestParamInfo<const char*>& signal) {
                             return std::string(signal.param);
                         });

// A session that starts while another program rewrites the book in place
// waits for the rewrite, and so reads a whole balance. Here the test is that
// program: it holds the lock while the book holds 7000, the moment of writing
// 7 over 1000 before the file is cut, and lets go once the book holds 7,
// when the session waits for it (or, where the machine cannot tell, a
// second after the session started).
TEST_F(HeldBookTest, ASessionStartedDuringARewriteReadsAWholeBalance)
{
    const Tree before = tree_of(root);
    machine::HeldLock writer(book, false);
    writer.write("7000");
    machine::Program program;
    std::promise<void> started;
    options.started = [&](long pid) {
        program.hold(pid);
        started.set_value();
    };
    std::thread rewrite([&] {
        started.get_future().wait();
        if (!program.wait_until_asleep(std::chrono::seconds(30))) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        writer.write("7");
        writer.release();
    });
    options.input = "3\n0\n";
    const auto result = run_program("budget02", options);
    rewrite.join();

    EXPECT_TRUE(prints(result, banner + menu + balance_line(7) + menu));
    EXPECT_EQ(tree_of(root), with_balance(before, "7"));
}

// The number after mark on standard error, as budget02_faults gives it in
// its count (faults.h); -1 when there is none.
long long number_after(const std::string& err, const std::string& mark)
{
    const auto at = err.find(mark);
    return at == std::string::npos ? -1 : std::atoll(err.c_str() + at + mark.size());
}

// A book with a second name, so rewritten in place, 2 GiB long: its balance
// and then a hole, which costs no disk. The save writes and holds what the
// old and new balances need, not the file: budget02_faults counts the bytes
// its writes are asked to write and the most memory it holds. The book is
// longer than the harness lets a run make a file, which a rewrite within the
// balance's bytes does not pass.
TEST(Budget02, AHugeBookIsRewrittenInPlaceInTheRoomOfItsBalance)
{
    const course::ScratchDirectory scratch;
    const fs::path book = scratch.path() / "kakei.txt";
    const fs::path copy = scratch.path() / "copy.txt";
    std::ofstream(book, std::ios::binary) << "700";
    fs::resize_file(book, std::uintmax_t{2} << 30);
    fs::create_hard_link(book, copy);

    course::RunOptions options;
    options.directory = scratch.path();
    options.input = "1\n5\n0\n";
    options.environment["COURSE_SAVE_FAULT"] = "count";
    const auto result = course::run_program_at(course::utf8_path(COURSE_FAULTS_PROGRAM), options);

    EXPECT_TRUE(course::ended_with(result, 0)) << course::cp932_to_utf8(result.err);
    EXPECT_TRUE(course::same_text(banner + menu + income + menu, result.out));
    for (const fs::path& name : {book, copy}) {
        EXPECT_EQ(course::read_file(name, 16), "705") << course::utf8_of(name);
        EXPECT_EQ(fs::file_size(name), 3U) << course::utf8_of(name);
    }
    const long long bytes = number_after(result.err, "save bytes:");
    const long long memory = number_after(result.err, "most memory:");
    EXPECT_GE(bytes, 3) << result.err;
    EXPECT_LE(bytes, 64) << "a few bytes, as many as the balances have";
    EXPECT_GT(memory, 0) << result.err;
    EXPECT_LE(memory, 64 * 1024) << "KiB: the program's own, not the book's 2 GiB";
}

// A book that may not be written is left as it is, also where its folder
// would let it be replaced, and the run says so.
TEST(Budget02, ReadOnlyBookIsLeftAlone)
{
    if (const std::string why = course::unprivileged_unavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const course::ScratchDirectory scratch;
    const fs::path book = scratch.path() / "kakei.txt";
    fs::permissions(scratch.path(), fs::perms::all);
    std::ofstream(book, std::ios::binary) << "5000";
    fs::permissions(book, static_cast<fs::perms>(0444));
    const Tree before = tree_of(scratch.path());

    course::RunOptions options;
    options.input = "1\n100\n0\n";
    options.directory = scratch.path();
    options.unprivileged = true;
    const auto result = run_program("budget02", options);

    EXPECT_TRUE(course::refused(result));
    EXPECT_TRUE(course::same_text(banner + menu + income + menu, result.out));
    EXPECT_EQ(tree_of(scratch.path()), before);
    fs::permissions(book, fs::perms::owner_write, fs::perm_options::add);
}

} // namespace
