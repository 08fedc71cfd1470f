// ./run as a person uses it: the test is the terminal. It makes a
// pseudo-terminal with a UTF-8 locale (or another charset's), starts a shell
// on it that runs the command and then prints "[status N]" where a prompt
// would come, waits for each prompt to show and types the answer, and
// compares what the screen shows at the end. The programs speak CP932; the
// screen must show the terminal's charset. Other tests start an interactive
// shell with job control. (./run in copies of the checkout: checkout_test.cpp.)
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <iconv.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#if __has_include(<pty.h>)
#include <pty.h>  // forkpty on Linux
#else
#include <util.h>  // forkpty on macOS and the BSDs
#endif

namespace {

using namespace std::chrono_literals;

// UTF-8 text in another character set.
std::string convert(const std::string& utf8, const std::string& charset)
{
    if (charset == "UTF-8") {
        return utf8;
    }
    const iconv_t cd = iconv_open(charset.c_str(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(static_cast<std::intptr_t>(-1))) {
        throw std::runtime_error("iconv cannot convert UTF-8 to " + charset + " here");
    }
    std::string in = utf8;
    std::string out(in.size() * 2 + 1, '\0');
    char* from = in.data();
    std::size_t from_left = in.size();
    char* to = out.data();
    std::size_t to_left = out.size();
    const std::size_t result = iconv(cd, &from, &from_left, &to, &to_left);
    iconv_close(cd);
    if (result == static_cast<std::size_t>(-1)) {
        throw std::runtime_error("no " + charset + " form for: " + utf8);
    }
    out.resize(out.size() - to_left);
    return out;
}

// UTF-8 text as CP932 bytes, what the programs write.
std::string cp932(const std::string& utf8)
{
    return convert(utf8, "CP932");
}

// Bytes shown readably in a failure message: control characters escaped.
std::string visible(const std::string& bytes)
{
    std::string text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\r') {
            text += "\\r";
        } else if (c == '\n') {
            text += "\\n\n";
        } else if (byte < 0x20 || byte == 0x7F) {
            const char* digits = "0123456789abcdef";
            text += std::string("\\x") + digits[byte >> 4] + digits[byte & 15];
        } else {
            text += c;
        }
    }
    return text;
}

// The modes of a terminal fresh from a terminal emulator on a UTF-8 locale.
termios cooked_modes()
{
    termios modes{};
    modes.c_iflag = ICRNL | IXON | IUTF8;
    modes.c_oflag = OPOST | ONLCR;
    modes.c_cflag = CS8 | CREAD;
    modes.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN;
    // Ctrl-C, Ctrl-\, DEL, Ctrl-U, Ctrl-D, Ctrl-Q, Ctrl-S, Ctrl-Z, Ctrl-W, Ctrl-V, Ctrl-R
    // two rows read better than one line of 200 characters
    // clang-format off
    const std::pair<int, cc_t> keys[] = {
        {VINTR, 0x03}, {VQUIT, 0x1C}, {VERASE, 0x7F}, {VKILL, 0x15}, {VEOF, 0x04}, {VSTART, 0x11},
        {VSTOP, 0x13}, {VSUSP, 0x1A}, {VWERASE, 0x17}, {VLNEXT, 0x16}, {VREPRINT, 0x12}, {VMIN, 1}, {VTIME, 0}};
    // clang-format on
    for (const auto& [index, value] : keys) {
        modes.c_cc[index] = value;
    }
    cfsetispeed(&modes, B38400);
    cfsetospeed(&modes, B38400);
    return modes;
}

bool same_modes(const termios& a, const termios& b)
{
    if (a.c_iflag != b.c_iflag || a.c_oflag != b.c_oflag || a.c_cflag != b.c_cflag || a.c_lflag != b.c_lflag) {
        return false;
    }
    for (const int index : {VINTR, VQUIT, VERASE, VKILL, VEOF, VSUSP, VWERASE, VMIN, VTIME}) {
        if (a.c_cc[index] != b.c_cc[index]) {
            return false;
        }
    }
    return true;
}

// A fresh directory for one run, removed afterwards.
class Scratch {
public:
    Scratch()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "console-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot make a directory in " + pattern);
        }
        path_ = pattern;
    }
    ~Scratch()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A terminal of 24 rows and 80 columns running argv in dir. Its
// environment is the test's, with a person's UTF-8 locale and the build tree
// under test, then the changes given: "NAME=VALUE" sets, "NAME" unsets.
class Terminal {
public:
    Terminal(const std::vector<std::string>& argv, const std::filesystem::path& dir,
             const std::vector<std::string>& environment = {})
        : modes_(cooked_modes())
    {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = 80;
        child_ = forkpty(&master_, nullptr, &modes_, &size);
        if (child_ < 0) {
            throw std::runtime_error("forkpty failed");
        }
        if (child_ == 0) {
            unsetenv("LC_ALL");
            unsetenv("LC_CTYPE");
            setenv("LANG", "C.UTF-8", 1);
            unsetenv("CDPATH");  // the scripts here cd as a person's shell does by default
            setenv("COURSE_BUILD_DIR", COURSE_BUILD_DIR, 1);
            for (const std::string& change : environment) {
                const std::size_t equals = change.find('=');
                if (equals == std::string::npos) {
                    unsetenv(change.c_str());
                } else {
                    setenv(change.substr(0, equals).c_str(), change.substr(equals + 1).c_str(), 1);
                }
            }
            if (chdir(dir.c_str()) != 0) {
                _exit(126);
            }
            std::vector<char*> words;
            for (const std::string& word : argv) {
                words.push_back(const_cast<char*>(word.c_str()));
            }
            words.push_back(nullptr);
            execv(words[0], words.data());
            _exit(127);
        }
    }

    ~Terminal()
    {
        if (child_ > 0) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
        if (master_ >= 0) {
            close(master_);
        }
    }

    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Reads until text shows after what was waited for before; false when
    // the terminal closed or the time ran out first.
    bool wait_for(const std::string& text, std::chrono::milliseconds timeout = 60s)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (found(text)) {
                return true;
            }
            if (!read_some(deadline)) {
                return false;
            }
        }
    }

    // Types keys again and again, as a person presses Enter to see whether
    // a job has stopped, until text shows.
    bool type_until(const std::string& text, const std::string& keys, std::chrono::milliseconds timeout = 60s)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            type(keys);
            const auto pause = std::chrono::steady_clock::now() + 200ms;
            while (read_some(std::min(pause, deadline))) {
            }
            if (found(text)) {
                return true;
            }
        }
        return false;
    }

    void type(const std::string& keys)
    {
        if (write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
            throw std::runtime_error("cannot type at the terminal");
        }
    }

    void resize(unsigned short rows, unsigned short columns)
    {
        winsize size{};
        size.ws_row = rows;
        size.ws_col = columns;
        ioctl(master_, TIOCSWINSZ, &size);
    }

    // Sends sig to the terminal's first process and waits for it to end.
    void end_first(int sig)
    {
        kill(child_, sig);
        waitpid(child_, nullptr, 0);
        child_ = -1;
    }

    // Reads until everything on the terminal has ended and closed it; false
    // when that does not happen in time.
    bool finish(std::chrono::milliseconds timeout = 60s)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (read_some(deadline)) {
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        if (child_ > 0) {
            waitpid(child_, nullptr, 0);
            child_ = -1;
        }
        return true;
    }

    // The terminal's modes now, to be held against those it started with.
    termios modes() const
    {
        termios now{};
        tcgetattr(master_, &now);
        return now;
    }
    const termios& modes_at_start() const { return modes_; }
    const std::string& screen() const { return screen_; }

private:
    bool found(const std::string& text)
    {
        const std::size_t at = screen_.find(text, seen_);
        if (at == std::string::npos) {
            return false;
        }
        seen_ = at + text.size();
        return true;
    }

    bool read_some(std::chrono::steady_clock::time_point deadline)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= 0ms) {
            return false;
        }
        pollfd ready{master_, POLLIN, 0};
        const int n_ready = poll(&ready, 1, static_cast<int>(left.count()));
        if (n_ready <= 0) {
            return n_ready < 0 && errno == EINTR;
        }
        char buffer[4096];
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) {
            return false;  // EIO: the shell and everything it started have closed the terminal
        }
        screen_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    termios modes_;
    int master_ = -1;
    pid_t child_ = -1;
    std::string screen_;
    std::size_t seen_ = 0;
};

// sh -c script, with the command as its arguments.
std::vector<std::string> shell(const std::string& script, const std::vector<std::string>& command)
{
    std::vector<std::string> argv{"/bin/sh", "-c", script, "sh"};
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
}

bool ends_with(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// What a person does at one prompt: waits until it shows, perhaps drags the
// window to another size, then types.
struct Step {
    std::string prompt;  // UTF-8, as the screen shows it
    std::string keys;    // UTF-8, as the keyboard sends it; "\r" is the Enter key
    unsigned short rows = 0;
    unsigned short columns = 0;
};

struct ConsoleCase {
    const char* name;
    std::vector<std::string> command;  // run by the shell on the terminal
    std::vector<Step> steps;
    std::string screen_ends;           // UTF-8: the last the screen shows before the shell's prompt
    int status;                        // $? after the command
    // A piped run: standard input is a pipe with these bytes, standard
    // output a file, which must then hold exactly piped_output (UTF-8, to
    // be compared as CP932); standard error stays on the terminal.
    bool piped = false;
    std::string piped_input = {};
    std::string piped_output = {};
    // The terminal's character set, its locale C.<charset>: the prompts,
    // the keys and the screen are this charset's forms of the UTF-8 above.
    // No locale of that name need be installed; the relay then takes the
    // charset from the name, as a terminal emulator set to it would want.
    std::string charset = "UTF-8";
};

ConsoleCase at_terminal_of(const char* charset, ConsoleCase c)
{
    c.charset = charset;
    return c;
}

std::vector<std::string> run(const char* name) { return {COURSE_RUN, name}; }

// The relay alone, on a shell command: there are no course programs that
// write a character in two pieces or kill themselves.
std::vector<std::string> relay(const char* shell_command) { return {COURSE_RELAY, "sh", "-c", shell_command}; }

// The checkout that is tested, and a name for it in the test's folder
// reached by cd through CDPATH.
const std::filesystem::path checkout = std::filesystem::path(COURSE_RUN).parent_path();
std::vector<std::string> run_through_cdpath(const char* name)
{
    return {"/bin/sh", "-c", "ln -s \"$0\" course && export CDPATH=/nonexistent:. && exec course/run \"$1\"",
            checkout.string(), name};
}

// ./run reached through a symbolic link in another folder (~/bin/course-run, say).
std::vector<std::string> run_through_link(const char* name)
{
    return {"/bin/sh", "-c", "mkdir bin && ln -s \"$0\" bin/course-run && exec bin/course-run \"$1\"",
            std::string(COURSE_RUN), name};
}

const std::string budget_banner = "ポロネシカ家計簿---------------\r\n\r\n";
const std::string budget_menu = "1:収入 2:支出 3:残金表示 0:終了 --- ";
const std::string area_menu = "1:円 2:長方形 3: 台形 ---> ";
const std::string name_prompt = "名前 -- ";

// a row is laid out as a person reads it, input then screen
// clang-format off
const ConsoleCase cases[] = {
    {"Budget02BannerInUtf8", run("budget02"), {{budget_menu, "0\r"}},
     budget_banner + budget_menu + "0\r\n", 0},
    {"JapaneseNamesTypedReachNamelist01AsCp932", run("namelist01"),
     {{name_prompt, "山田\r"}, {name_prompt, "佐藤花子\r"}, {name_prompt, "ｶﾀｶﾅ\r"}, {name_prompt, "ＡＢＣ\r"}},
     name_prompt + "山田\r\n" + name_prompt + "佐藤花子\r\n" + name_prompt + "ｶﾀｶﾅ\r\n" + name_prompt + "ＡＢＣ\r\n"
         + "山田\r\n佐藤花子\r\nｶﾀｶﾅ\r\nＡＢＣ\r\n",
     0},
    // One erase takes back the whole double-byte character 木, on the screen and in the name.
    {"EraseTakesBackAWholeCharacter", run("namelist01"),
     {{name_prompt, "鈴木\x7f本\r"}, {name_prompt, "a\r"}, {name_prompt, "b\r"}, {name_prompt, "c\r"}},
     name_prompt + "鈴木\b \b\b \b本\r\n" + name_prompt + "a\r\n" + name_prompt + "b\r\n" + name_prompt
         + "c\r\n鈴本\r\na\r\nb\r\nc\r\n",
     0},
    // Ctrl-W takes back the word's characters whole, on the screen and in the
    // name: after 日本, and after 花子 with 佐藤 and the blank kept; so does
    // Ctrl-U the line.
    {"WordEraseAndKillTakeBackWholeCharacters", run("namelist01"),
     {{name_prompt, "日本\x17zz\r"}, {name_prompt, "佐藤 花子\x17x\r"}, {name_prompt + name_prompt, "山田\x15yy\r"}},
     name_prompt + "日本\b \b\b \b\b \b\b \bzz\r\n" + name_prompt + "佐藤 花子\b \b\b \b\b \b\b \bx\r\n" + name_prompt
         + name_prompt + "山田\b \b\b \b\b \b\b \byy\r\nzz\r\n佐藤\r\nx\r\nyy\r\n",
     0},
    // Ctrl-V quotes the next key: Ctrl-Z then stops nothing, and Ctrl-W
    // erases nothing; each is a character of the name.
    {"LiteralNextQuotesSuspendAndWordErase", run("namelist01"),
     {{name_prompt, "a\x16\x1a" "b\r"}, {name_prompt, "日本\x16\x17x\r"}, {name_prompt, "c\r"}, {name_prompt, "d\r"}},
     name_prompt + "a^\b^Zb\r\n" + name_prompt + "日本^\b^Wx\r\n" + name_prompt + "c\r\n" + name_prompt
         + "d\r\na\x1a" "b\r\n日本\x17x\r\nc\r\nd\r\n",
     0},
    {"Area01RefusesAbcWithStatus1Readably", run("area01"), {{area_menu, "1\r"}, {"半径 = ", "abc\r"}},
     area_menu + "1\r\n半径 = abc\r\n数値として読み取れない入力です\r\n", 1},
    // あ is 0x82 0xA0 in CP932, written here in two pieces.
    {"CharacterSplitAcrossTwoWritesComesOutWhole", relay("printf '\\202'; sleep 0.3; printf '\\240\\n'"), {},
     "あ\r\n", 0},
    // The shell's prompt starts on a line of its own after the menu prompt.
    {"EndOfInputAtAPrompt", run("budget02"), {{budget_menu, "\x04"}}, budget_banner + budget_menu + "\r\n", 0},
    // Typed at once, while ./run is still starting: a line, then the end of
    // input, which the book takes at its second menu. (The line's echo comes
    // before or after the first menu, as the program's terminal gets it
    // before or after the menu is written.)
    {"KeysTypedBeforeTheRelayIsReady", run("budget02"), {{"", "3\r\x04"}},
     "残金: 0円\r\n" + budget_menu + "\r\n", 0},
    {"CtrlCEndsTheProgram", run("budget02"), {{budget_menu, "\x03"}}, budget_menu + "^C\r\n", 130},
    {"WindowSizePassesThrough", relay("stty size; read line; stty size"), {{"24 80\r\n", "\r", 30, 100}},
     "24 80\r\n\r\n30 100\r\n", 0},
    {"SignalGivesStatus128PlusN", relay("kill -TERM $$"), {}, "Terminated\r\n", 128 + SIGTERM},
    // A signal sent to the relay reaches all the program started: here the
    // program's child sends it, and is ended by it before it can say more.
    {"SignalPassedOnReachesTheProgramsGroup",
     relay("trap 'echo trapped' TERM; R=$PPID sh -c 'kill -TERM $R; sleep 5; echo not ended'; echo \"child $?\""), {},
     "Terminated\r\ntrapped\r\nchild 143\r\n", 0},
    {"PipedBytesUnchanged", run("budget01"), {}, "", 0, true, "1\n500\n3\n0\n",
     "ポロネシカ家計簿---------------\n\n" + budget_menu + "収入金額 --- " + budget_menu + "残金: 500円\n" + budget_menu},
    // The refusal on standard error is readable, while standard output is a pipe.
    {"PipedRefusalReadableOnTheTerminal", run("area01"), {}, "数値として読み取れない入力です\r\n", 1, true,
     "1\nabc\n", area_menu + "半径 = "},
    // A character the terminal's charset lacks is one "?" (ISO-8859-1 has no
    // U+FFFD), never a "?" and its second byte.
    at_terminal_of("ISO-8859-1", {"Print03OnAnIso88591Terminal", run("print03"), {},
     "??20????\r\n??30????\r\n????3.14???\r\n??????????????????????????20????\r\na\r\n", 0}),
    // EUC-JP has 日本 and lacks ①; 0x81 0x0A is a lead byte before a line end.
    at_terminal_of("EUC-JP", {"EucJpTerminalShowsWhatItHas", relay("printf '\\223\\372\\226\\173\\207\\100\\n\\201\\n'"), {},
     "日本?\r\n?\r\n", 0}),
    // 丂 is in EUC-JP (8F B0 A1) but not in CP932: typed, it is one "?", not "?" and 亜 (B0 A1).
    at_terminal_of("EUC-JP", {"TypedCharacterCp932LacksIsOneReplacement", run("namelist01"),
     {{name_prompt, "丂\r"}, {name_prompt, "日本\r"}, {name_prompt, "a\r"}, {name_prompt, "b\r"}},
     name_prompt + "?\r\n" + name_prompt + "日本\r\n" + name_prompt + "a\r\n" + name_prompt + "b\r\n?\r\n日本\r\na\r\nb\r\n",
     0}),
    // cd in ./run neither searches CDPATH nor prints the folder it finds.
    {"ExportedCdpathChangesNothing", run_through_cdpath("print01"), {}, "Hello, World!\r\n", 0},
    {"RunThroughASymbolicLinkRunsItsCheckout", run_through_link("print01"), {}, "Hello, World!\r\n", 0},
    // console/main.cpp is the relay's, not a program of the course.
    {"FileThatIsNoProgramIsRefused", run_through_cdpath("main"), {},
     "course/run: no program is called 'main' (the README lists them)\r\n", 2},
};
// clang-format on

class ConsoleTest : public ::testing::TestWithParam<ConsoleCase> {};

TEST_P(ConsoleTest, ShowsWhatAPersonExpects)
{
    const ConsoleCase& c = GetParam();
    Scratch dir;
    std::string script = "\"$@\"; echo \"[status $?]\"";
    if (c.piped) {
        std::ofstream(dir.path() / "input", std::ios::binary) << c.piped_input;
        script = "cat input | \"$@\" > output; echo \"[status $?]\"";
    }
    Terminal terminal(shell(script, c.command), dir.path(), {"LANG=C." + c.charset});
    for (const Step& step : c.steps) {
        ASSERT_TRUE(terminal.wait_for(convert(step.prompt, c.charset)))
            << "no prompt \"" << step.prompt << "\"; the screen shows:\n"
            << visible(terminal.screen());
        if (step.rows != 0) {
            terminal.resize(step.rows, step.columns);
        }
        terminal.type(convert(step.keys, c.charset));
    }
    ASSERT_TRUE(terminal.finish()) << "still running; the screen shows:\n"
                                   << visible(terminal.screen());

    const std::string expected = convert(c.screen_ends + "[status " + std::to_string(c.status) + "]\r\n", c.charset);
    EXPECT_TRUE(ends_with(terminal.screen(), expected))
        << "the screen should end with:\n"
        << visible(expected) << "\nbut shows:\n"
        << visible(terminal.screen());
    EXPECT_TRUE(same_modes(terminal.modes(), terminal.modes_at_start())) << "the terminal's modes were not restored";
    if (c.piped) {
        std::ifstream in(dir.path() / "output", std::ios::binary);
        const std::string output{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_EQ(output, cp932(c.piped_output)) << "standard output was not passed untouched";
    }
}

struct CaseName {
    std::string operator()(const ::testing::TestParamInfo<ConsoleCase>& param) const { return param.param.name; }
};

INSTANTIATE_TEST_SUITE_P(Run, ConsoleTest, ::testing::ValuesIn(cases), CaseName{});

// --- Job control: an interactive shell on the terminal, as a person has it ---

// bash, whose line editor holds the terminal in modes of its own (no echo,
// no line editing) while it waits for a command.
class JobControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (access("/bin/bash", X_OK) != 0) {
            GTEST_SKIP() << "/bin/bash is missing: the shell with a line editor and job control";
        }
        terminal_.emplace(std::vector<std::string>{"/bin/bash", "--norc", "--noprofile", "-i"}, dir_.path(),
                          std::vector<std::string>{"PS1=" + prompt, "INPUTRC=/dev/null", "HISTFILE=/dev/null", "ENV",
                                                   "BASH_ENV", "PROMPT_COMMAND"});
        ASSERT_TRUE(terminal_->wait_for(prompt)) << visible(terminal_->screen());
    }

    // The screen, for a failure message.
    std::string screen() const { return "; the screen shows:\n" + visible(terminal_->screen()); }

    // The shell ends, and with it the test's terminal.
    void exit_shell()
    {
        terminal_->type("exit\r");
        EXPECT_TRUE(terminal_->finish()) << "the shell did not end" << screen();
    }

    // The book at its menu is asked for the balance, typed with its echo,
    // and left; then the shell.
    void balance_then_quit()
    {
        terminal_->type("3\r");
        ASSERT_TRUE(terminal_->wait_for("3\r\n残金: 0円\r\n" + budget_menu)) << "no echo, no line" << screen();
        terminal_->type("0\r");
        ASSERT_TRUE(terminal_->wait_for("0\r\n")) << screen();
        ASSERT_TRUE(terminal_->wait_for(prompt)) << screen();
        exit_shell();
    }

    const std::string prompt = "shell$ ";
    // Quoted: the checkout may be under a folder whose name has a space.
    const std::string run_budget02 = "'" + std::string(COURSE_RUN) + "' budget02";
    Scratch dir_;
    std::optional<Terminal> terminal_;
};

// Started in the background, the relay waits, stopped, for fg; only then
// does it take the terminal's modes, not those of the shell's line editor.
TEST_F(JobControlTest, BackgroundStartThenFg)
{
    Terminal& terminal = *terminal_;
    terminal.type(run_budget02 + " &\r");
    ASSERT_TRUE(terminal.type_until("Stopped", "\r")) << "the job did not stop to wait for the terminal" << screen();
    terminal.type("fg\r");
    ASSERT_TRUE(terminal.wait_for(budget_menu)) << screen();
    balance_then_quit();
}

// Ctrl-Z discards the line being typed, as a terminal's suspend key does;
// the keys typed after it in the same burst go to the shell.
TEST_F(JobControlTest, KeysTypedAfterCtrlZGoToTheShell)
{
    Terminal& terminal = *terminal_;
    terminal.type(run_budget02 + "\r");
    ASSERT_TRUE(terminal.wait_for(budget_menu)) << screen();
    terminal.type("12\x1a"
                  "echo $((6*7))\r");
    ASSERT_TRUE(terminal.wait_for("Stopped")) << screen();
    ASSERT_TRUE(terminal.wait_for("42\r\n")) << "the shell did not run what was typed" << screen();
    ASSERT_TRUE(terminal.wait_for(prompt)) << screen();
    terminal.type("fg\r");
    // "3", not "123": its first character asks for the balance.
    balance_then_quit();
}

// Two Ctrl-Z at once: the first stops the job, the second is the shell's
// and does not stop the job again after fg.
TEST_F(JobControlTest, SecondCtrlZInABurstLeavesTheJobRunningAfterFg)
{
    Terminal& terminal = *terminal_;
    terminal.type(run_budget02 + "\r");
    ASSERT_TRUE(terminal.wait_for(budget_menu)) << screen();
    terminal.type("\x1a\x1a");
    ASSERT_TRUE(terminal.wait_for("Stopped")) << screen();
    ASSERT_TRUE(terminal.wait_for(prompt)) << screen();
    terminal.type("fg\r");
    balance_then_quit();
}

// The relay killed: the program's terminal hangs up and the program ends,
// for it holds no descriptor of the relay's.
TEST(ConsoleRelay, KilledRelayEndsTheProgram)
{
    Scratch dir;
    // exec: the terminal's first process becomes the relay. Descriptor 3, the
    // terminal here, passes to the program, so this terminal closes only
    // when the program has ended too.
    const std::string program = std::string(COURSE_BUILD_DIR) + "/bin/budget02";
    Terminal terminal(shell("exec \"$@\" 3>&1", {COURSE_RELAY, "sh", "-c", "echo $$ > pid; exec \"$0\"", program}),
                      dir.path());
    ASSERT_TRUE(terminal.wait_for(budget_menu)) << visible(terminal.screen());
    terminal.end_first(SIGKILL);
    const bool ended = terminal.finish(20s);
    if (!ended) {  // do not leave it running
        pid_t pid = 0;
        std::ifstream(dir.path() / "pid") >> pid;
        if (pid > 0) {
            kill(pid, SIGKILL);
        }
    }
    EXPECT_TRUE(ended) << "the program runs on without its relay";
}

} // namespace
