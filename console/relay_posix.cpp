// The relay on POSIX: a pseudo-terminal, the terminal's modes, signals, and
// one poll loop that carries bytes both ways.
#include "relay.h"

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "recode.h"
#include "typed_line.h"

namespace console {

namespace {

const char* const program_charset = "CP932";

// --- What the signal handlers touch ---

// Each signal caught is written here as one byte and handled in the loop.
int signal_pipe[2] = {-1, -1};
// The terminal that is in raw mode (-1 when none) and its modes before,
// which are put back however the relay ends.
volatile sig_atomic_t raw_terminal = -1;
termios saved_modes{};
// Set when the relay goes on after a stop.
volatile sig_atomic_t continued = 0;

void note_signal(int sig)
{
    const int saved_errno = errno;
    const auto byte = static_cast<unsigned char>(sig);
    if (write(signal_pipe[1], &byte, 1) < 0) {
        // The pipe is full: signals of that kind are already waiting in it.
    }
    errno = saved_errno;
}

void note_continue(int)
{
    continued = 1;
}

// A fault in the relay itself: the terminal gets its modes back and the
// user one line, instead of a bare signal. (The program, whose terminal
// goes away with the relay, is sent SIGHUP by the system.)
void on_fault(int)
{
    if (raw_terminal >= 0) {
        tcsetattr(raw_terminal, TCSANOW, &saved_modes);
    }
    static const char message[] = "\r\nconsole-relay: internal error; the terminal's modes are restored\r\n";
    if (write(STDERR_FILENO, message, sizeof message - 1) < 0) {
        // Nothing more can be done.
    }
    _exit(125);
}

void handle(int sig, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(sig, &action, nullptr);
}

// Faults are caught only where nothing else, such as a sanitizer, has a
// handler there already.
void handle_faults()
{
    for (const int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && (old.sa_flags & SA_SIGINFO) == 0
            && old.sa_handler == SIG_DFL) {
            handle(sig, on_fault);
        }
    }
}

std::string error_text(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

// --- Descriptors, each closed on exec from the start: the program gets
// its terminal on its standard streams and nothing else of the relay's ---

void add_status_flags(int fd, int flags)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | flags);
}

bool make_pipe(int ends[2], int status_flags)
{
#if COURSE_HAVE_PIPE2
    return pipe2(ends, O_CLOEXEC | status_flags) == 0;
#else
    // Without pipe2 (macOS): nothing can start a program between the calls,
    // for the relay has one thread.
    if (pipe(ends) != 0) {
        return false;
    }
    for (int i = 0; i < 2; ++i) {
        fcntl(ends[i], F_SETFD, FD_CLOEXEC);
        add_status_flags(ends[i], status_flags);
    }
    return true;
#endif
}

int open_master()
{
    int fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == EINVAL) {  // a system that takes only the flags POSIX names
        fd = posix_openpt(O_RDWR | O_NOCTTY);
        if (fd >= 0) {
            fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    return fd;
}

// --- The user's terminal ---

template <class Flags>
void clear(Flags& flags, unsigned long bits)
{
    flags &= static_cast<Flags>(~bits);
}

// Raw mode: each byte typed reaches the relay at once and unchanged, and
// each byte written reaches the screen unchanged; the program's own
// terminal does the echo, the line editing and the signals.
void make_raw(int fd)
{
    termios raw = saved_modes;
    clear(raw.c_iflag, IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    clear(raw.c_oflag, OPOST);
    clear(raw.c_lflag, ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    clear(raw.c_cflag, CSIZE | PARENB);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &raw) == 0) {
        raw_terminal = fd;
    }
}

void restore_modes()
{
    if (raw_terminal >= 0) {
        tcsetattr(raw_terminal, TCSANOW, &saved_modes);
        raw_terminal = -1;
    }
}

// Waits until the relay's job is the terminal's foreground job: till then
// the shell's line editor may hold the terminal in modes of its own. The
// relay stops meanwhile, as the system stops a job in the background that
// would set the terminal's modes, and the shell's fg continues it.
void wait_for_foreground(int fd)
{
    for (;;) {
        const pid_t foreground = tcgetpgrp(fd);
        if (foreground < 0 || foreground == getpgrp()) {
            return;  // in the foreground, or fd is not the relay's controlling terminal
        }
        continued = 0;
        kill(0, SIGTTOU);
        if (!continued) {
            // Not stopped: SIGTTOU is ignored, or no shell is left to
            // continue the job (an orphaned group). The system then
            // refuses the terminal as it would to any program.
            return;
        }
    }
}

// Writes all of text, waiting while fd cannot take more; false once fd is gone.
bool write_all(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n = write(fd, text.data(), text.size());
        if (n > 0) {
            text.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EAGAIN) {
            pollfd wait{fd, POLLOUT, 0};
            poll(&wait, 1, -1);
        } else if (n < 0 && errno != EINTR) {
            return false;
        }
    }
    return true;
}

unsigned char key(const termios& modes, int index)
{
    const cc_t c = modes.c_cc[index];
    return c == static_cast<cc_t>(_POSIX_VDISABLE) ? 0 : c;
}

LineKeys line_keys(int master)
{
    LineKeys keys;
    termios modes{};
    if (tcgetattr(master, &modes) != 0) {
        return keys;
    }
    keys.canonical = (modes.c_lflag & ICANON) != 0;
    const bool extended = (modes.c_lflag & IEXTEN) != 0;
    const bool signals = (modes.c_lflag & ISIG) != 0;
    keys.erase = key(modes, VERASE);
    keys.word_erase = extended ? key(modes, VWERASE) : 0;
    keys.kill = key(modes, VKILL);
    keys.literal_next = extended && keys.canonical ? key(modes, VLNEXT) : 0;
    const unsigned char ends[] = {key(modes, VEOF), key(modes, VEOL), key(modes, VEOL2),
                                  signals ? key(modes, VINTR) : cc_t{0}, signals ? key(modes, VQUIT) : cc_t{0}};
    static_assert(sizeof ends == sizeof keys.ends);
    std::memcpy(keys.ends, ends, sizeof ends);
    keys.suspend = signals ? key(modes, VSUSP) : 0;
    keys.echo_control = (modes.c_lflag & ECHO) != 0 && (modes.c_lflag & ECHOCTL) != 0;
    keys.flush = (modes.c_lflag & NOFLSH) == 0;
#ifdef ALTWERASE
    keys.alphanumeric_words = (modes.c_lflag & ALTWERASE) != 0;  // BSD and macOS: a mode of the terminal
#endif
    return keys;
}

// --- The relay ---

class Relay {
public:
    Relay(char** argv, const std::string& charset);
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    int run();

private:
    void start();
    void loop();
    void on_signals();
    void reap();
    void suspend();
    void signal_program(int sig);
    void pass_window_size();
    void show(std::string_view text);
    std::string take_typed_lines();
    void read_keys();
    void type(std::string_view typed, const LineKeys& keys);
    void stop_program(const LineKeys& keys);
    void discard_typed_line();
    int status_for_shell();

    char** argv_;
    bool terminal_[3];      // which of the standard streams are terminals
    int reference_ = -1;    // the terminal whose modes and size the program's terminal takes
    int screen_ = -1;       // where the program's terminal is shown
    Recoder to_screen_;
    std::optional<Recoder> from_keyboard_;
    TypedLine line_;
    int master_ = -1;
    std::string slave_name_;    // the program's terminal, opened again to discard what it holds
    pid_t child_ = -1;
    std::optional<int> wait_status_;
    bool output_open_ = true;   // the program's terminal may still show more
    bool keyboard_open_;        // the relay reads what the user types
    bool screen_open_ = true;
    bool shown_ = false;        // something has been shown
    char last_shown_ = '\n';
    bool stopping_ = false;     // the suspend key was typed: the program is being stopped, no key is read
    std::string typed_;         // converted keystrokes not yet taken by the program's terminal
};

Relay::Relay(char** argv, const std::string& charset)
    : argv_(argv),
      terminal_{isatty(STDIN_FILENO) != 0, isatty(STDOUT_FILENO) != 0, isatty(STDERR_FILENO) != 0},
      to_screen_(charset.c_str(), program_charset),
      keyboard_open_(terminal_[0])
{
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (terminal_[fd] && reference_ < 0) {
            reference_ = fd;
        }
    }
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO, STDIN_FILENO}) {
        if (terminal_[fd] && screen_ < 0) {
            screen_ = fd;
        }
    }
    if (keyboard_open_) {
        from_keyboard_.emplace(program_charset, charset.c_str());
    }
}

Relay::~Relay()
{
    restore_modes();
    if (master_ >= 0) {
        close(master_);
    }
}

void Relay::start()
{
    if (!make_pipe(signal_pipe, O_NONBLOCK)) {
        throw StartError(error_text("cannot make a pipe"));
    }
    handle(SIGCONT, note_continue);
    // Started in the background (./run budget02 &), the relay waits for fg
    // before it reads the terminal's modes, which it is to give the program.
    if (terminal_[STDIN_FILENO]) {
        wait_for_foreground(STDIN_FILENO);
    }
    if (tcgetattr(reference_, &saved_modes) != 0) {
        throw StartError(error_text("cannot read the terminal's modes"));
    }
    master_ = open_master();
    if (master_ < 0) {
        throw StartError(error_text("cannot open a pseudo-terminal"));
    }
    const char* name = nullptr;
    if (grantpt(master_) != 0 || unlockpt(master_) != 0 || (name = ptsname(master_)) == nullptr) {
        throw StartError(error_text("cannot prepare a pseudo-terminal"));
    }
    slave_name_ = name;
    const int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        throw StartError(error_text(std::string("cannot open ") + name));
    }
    // The program's terminal takes the user's modes and size, except that it
    // holds CP932, not UTF-8, when it edits a line.
    termios modes = saved_modes;
#ifdef IUTF8
    clear(modes.c_iflag, IUTF8);
#endif
    // Output is processed (a line end made CR LF) once: on the program's
    // terminal while the user's is raw, else on the user's, as it would be.
    if (!terminal_[STDIN_FILENO]) {
        clear(modes.c_oflag, OPOST);
    }
    tcsetattr(slave, TCSANOW, &modes);
    winsize size{};
    if (ioctl(reference_, TIOCGWINSZ, &size) == 0) {
        ioctl(slave, TIOCSWINSZ, &size);
    }

    // A failed exec is told through this pipe, which an exec that works closes.
    int exec_pipe[2];
    if (!make_pipe(exec_pipe, 0)) {
        close(slave);
        throw StartError(error_text("cannot make a pipe"));
    }

    for (const int sig : {SIGCHLD, SIGWINCH, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP}) {
        handle(sig, note_signal);
    }
    handle(SIGPIPE, SIG_IGN);
    handle_faults();

    child_ = fork();
    if (child_ < 0) {
        close(slave);
        throw StartError(error_text("cannot start a process"));
    }
    if (child_ == 0) {
        // The program: a session of its own, whose controlling terminal is
        // the slave; every other descriptor of the relay's closes on exec.
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
            if (terminal_[fd]) {
                dup2(slave, fd);
            }
        }
        signal(SIGPIPE, SIG_DFL);
        execvp(argv_[0], argv_);
        const int error = errno;
        if (write(exec_pipe[1], &error, sizeof error) < 0) {
            // The relay then sees a program that ended with status 127.
        }
        _exit(127);
    }
    close(slave);
    close(exec_pipe[1]);
    int exec_error = 0;
    ssize_t n = 0;
    do {
        n = read(exec_pipe[0], &exec_error, sizeof exec_error);
    } while (n < 0 && errno == EINTR);
    close(exec_pipe[0]);
    if (n == static_cast<ssize_t>(sizeof exec_error)) {
        int status = 0;
        waitpid(child_, &status, 0);
        child_ = -1;
        errno = exec_error;
        const std::string message = "console-relay: " + error_text(std::string("cannot run ") + argv_[0]) + "\n";
        write_all(STDERR_FILENO, message);
        wait_status_ = (exec_error == ENOENT ? 127 : 126) << 8;
        return;
    }
    add_status_flags(master_, O_NONBLOCK);
    if (terminal_[STDIN_FILENO]) {
        const std::string early = take_typed_lines();
        make_raw(STDIN_FILENO);
        type(early, line_keys(master_));
    }
}

int Relay::run()
{
    start();
    if (child_ < 0) {
        return status_for_shell();
    }
    loop();
    std::string rest;
    to_screen_.finish(rest);
    show(rest);
    // The shell's prompt starts on a line of its own, even after a prompt
    // that the user answered with the end of input.
    if (shown_ && last_shown_ != '\n') {
        show(raw_terminal >= 0 ? "\r\n" : "\n");
    }
    restore_modes();
    return status_for_shell();
}

void Relay::loop()
{
    char buffer[4096];
    for (;;) {
        if (wait_status_ && !output_open_) {
            return;
        }
        pollfd fds[3] = {
            {signal_pipe[0], POLLIN, 0},
            {output_open_ || !typed_.empty() ? master_ : -1,
             static_cast<short>((output_open_ ? POLLIN : 0) | (typed_.empty() ? 0 : POLLOUT)), 0},
            {keyboard_open_ && !wait_status_ && !stopping_ && typed_.size() < sizeof buffer ? STDIN_FILENO : -1, POLLIN, 0},
        };
        // Once the program has ended, its terminal is read until it is
        // closed; something the program left running may hold it open.
        const int ready = poll(fds, 3, wait_status_ ? 100 : -1);
        if (ready < 0 && errno != EINTR) {
            return;
        }
        if (ready == 0) {
            return;
        }
        // Signals first, even those that came as poll returned: a new window
        // size reaches the program before the keystroke that follows it.
        on_signals();
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = read(master_, buffer, sizeof buffer);
            if (n > 0) {
                std::string text;
                to_screen_.convert(std::string_view(buffer, static_cast<std::size_t>(n)), text);
                show(text);
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                output_open_ = false;  // EIO: no one holds the program's terminal any more
            }
        }
        if ((fds[1].revents & POLLOUT) && !typed_.empty()) {
            const ssize_t n = write(master_, typed_.data(), typed_.size());
            if (n > 0) {
                typed_.erase(0, static_cast<std::size_t>(n));
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                typed_.clear();
            }
        }
        if (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) {
            read_keys();
        }
    }
}

void Relay::show(std::string_view text)
{
    if (text.empty()) {
        return;
    }
    shown_ = true;
    last_shown_ = text.back();
    if (screen_open_) {
        screen_open_ = write_all(screen_, text);
    }
}

// The keys typed before the relay took the user's terminal (while ./run
// built, or before fg brought the relay back), while it is still canonical.
// There the end-of-file key at the start of a line waits as a NUL byte, which
// raw mode would give as it is; read line by line now, it is a read of
// nothing, and the key is typed again. (A line that the key ended, and one
// that a line editor left without a line end when it gave the terminal back,
// read alike; both go on as they are, with no key after them.)
std::string Relay::take_typed_lines()
{
    std::string typed;
    const unsigned char end_of_file = key(saved_modes, VEOF);
    if ((saved_modes.c_lflag & ICANON) == 0 || end_of_file == 0) {
        return typed;  // no such key waits
    }
    char buffer[4096];
    pollfd ready{STDIN_FILENO, POLLIN, 0};
    // A canonical terminal is ready only with a whole line, which one read
    // takes; it holds far fewer than 4096.
    for (int lines = 0; lines < 4096 && poll(&ready, 1, 0) > 0 && (ready.revents & (POLLHUP | POLLERR)) == 0; ++lines) {
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0) {
            break;
        }
        if (n == 0) {
            typed += static_cast<char>(end_of_file);
        }
        typed.append(buffer, static_cast<std::size_t>(n));
    }
    return typed;
}

// Reads the keys that wait, one byte at a time, so that none past a suspend
// key is taken: those stay in the user's terminal and go to the shell once
// the program has stopped, as at a terminal of its own.
void Relay::read_keys()
{
    int waiting = 0;
    if (ioctl(STDIN_FILENO, FIONREAD, &waiting) != 0 || waiting < 1) {
        waiting = 1;  // poll has told of something: a key, or the end
    }
    const LineKeys keys = line_keys(master_);
    for (int i = 0; i < waiting && i < 4096 && !stopping_; ++i) {
        char byte = 0;
        const ssize_t n = read(STDIN_FILENO, &byte, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0 || errno != EAGAIN) {
                keyboard_open_ = false;  // the terminal has gone
            }
            return;
        }
        type(std::string_view(&byte, 1), keys);
    }
}

// Gives the keys typed to the program's terminal, up to a suspend key. That
// stops the program; what follows it in typed (keys read as lines before
// the relay took the terminal) goes with the line it discards.
void Relay::type(std::string_view typed, const LineKeys& keys)
{
    if (typed.empty()) {
        return;
    }
    std::string converted;
    from_keyboard_->convert(typed, converted);
    const TypedLine::Sent sent = line_.send(converted, keys);
    typed_ += sent.bytes;
    if (sent.suspend != std::string_view::npos) {
        stop_program(keys);
    }
}

// The suspend key would not stop the program: in a session of its own, its
// process group has no parent in the session, and the system then drops
// SIGTSTP. The relay stops it instead, and itself with it once it has.
void Relay::stop_program(const LineKeys& keys)
{
    if (keys.flush) {
        discard_typed_line();
    }
    if (keys.echo_control) {
        show("^" + std::string(1, static_cast<char>(keys.suspend ^ 0x40)));
    }
    stopping_ = true;
    signal_program(SIGSTOP);
}

// A terminal's suspend key discards the line being typed: the keys not yet
// sent and those the program's terminal holds.
void Relay::discard_typed_line()
{
    typed_.clear();
    line_ = TypedLine();
    const int slave = open(slave_name_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (slave >= 0) {
        tcflush(slave, TCIFLUSH);
        close(slave);
    }
}

void Relay::on_signals()
{
    unsigned char sigs[64];
    const ssize_t n = read(signal_pipe[0], sigs, sizeof sigs);
    for (ssize_t i = 0; i < n; ++i) {
        const int sig = sigs[i];
        if (sig == SIGCHLD) {
            reap();
        } else if (sig == SIGWINCH) {
            pass_window_size();
        } else if (!wait_status_) {
            // Sent to the relay, meant for the program: from kill, or from
            // the user's terminal when the keyboard is not the relay's.
            // (SIGTSTP would be dropped, as in deliver.)
            signal_program(sig == SIGTSTP ? SIGSTOP : sig);
        }
    }
}

void Relay::reap()
{
    int status = 0;
    while (!wait_status_ && waitpid(child_, &status, WNOHANG | WUNTRACED) == child_) {
        if (WIFSTOPPED(status)) {
            suspend();
        } else {
            wait_status_ = status;
        }
    }
}

// The program stopped (Ctrl-Z): the relay gives the terminal back and stops
// too, so that the shell takes over. The keys typed after the suspend key,
// which the relay has not read, are the shell's: in canonical mode again,
// Linux's terminal gives what it holds, as it came, to the next read as one
// line, and a shell's line editor takes it as typed. Once the relay is continued
// and in the foreground again, it takes the terminal's modes as they are
// then, and the program goes on.
void Relay::suspend()
{
    const bool was_raw = raw_terminal >= 0;
    restore_modes();
    handle(SIGTSTP, SIG_DFL);
    kill(0, SIGTSTP);
    handle(SIGTSTP, note_signal);
    std::string early;
    if (was_raw) {
        wait_for_foreground(STDIN_FILENO);
        if (tcgetattr(STDIN_FILENO, &saved_modes) == 0) {
            early = take_typed_lines();
            make_raw(STDIN_FILENO);
        }
    }
    pass_window_size();
    stopping_ = false;
    signal_program(SIGCONT);
    type(early, line_keys(master_));
}

// Stop, continue and the signals passed on reach the program's process
// group: the program and all it started on its terminal. Before the
// program has made its group, the program alone.
void Relay::signal_program(int sig)
{
    if (kill(-child_, sig) != 0) {
        kill(child_, sig);
    }
}

void Relay::pass_window_size()
{
    winsize size{};
    if (ioctl(reference_, TIOCGWINSZ, &size) == 0) {
        ioctl(master_, TIOCSWINSZ, &size);  // the system tells the program with SIGWINCH
    }
}

int Relay::status_for_shell()
{
    const int status = wait_status_.value_or(0);
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        // The shell would have named the signal; for Ctrl-C and a closed pipe it says nothing.
        if (sig != SIGINT && sig != SIGPIPE) {
            const std::string line = std::string(strsignal(sig)) + "\n";
            write_all(STDERR_FILENO, line);
        }
        return 128 + sig;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 125;
}

// The name of the locale's character set, or, where no locale of that name
// is installed, the one the environment asks for.
std::string charset_asked(const char* locale)
{
    std::string name = locale ? locale : "";
    const std::size_t dot = name.find('.');
    if (dot == std::string::npos) {
        return {};
    }
    return name.substr(dot + 1, name.find('@', dot) - dot - 1);
}

} // namespace

std::string terminal_charset()
{
    if (std::setlocale(LC_CTYPE, "") != nullptr) {
        const std::string codeset = nl_langinfo(CODESET);
        if (codeset != "ANSI_X3.4-1968" && codeset != "US-ASCII" && codeset != "ASCII" && !codeset.empty()) {
            return codeset;
        }
    }
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') {
            const std::string asked = charset_asked(value);
            if (!asked.empty()) {
                return asked;
            }
            break;  // the first that is set decides, as in the C library
        }
    }
    // No locale, or the plain C one: nearly every terminal today is UTF-8.
    return "UTF-8";
}

int relay(char** argv, const std::string& charset)
{
    if (!isatty(STDIN_FILENO) && !isatty(STDOUT_FILENO) && !isatty(STDERR_FILENO)) {
        return run_directly(argv);
    }
    std::optional<Relay> session;
    try {
        session.emplace(argv, charset);
    } catch (const std::runtime_error& error) {  // no conversion between these character sets
        throw StartError(error.what());
    }
    return session->run();
}

int run_directly(char** argv)
{
    signal(SIGPIPE, SIG_DFL);
    execvp(argv[0], argv);
    const int status = errno == ENOENT ? 127 : 126;
    const std::string message = "console-relay: " + error_text(std::string("cannot run ") + argv[0]) + "\n";
    write_all(STDERR_FILENO, message);
    return status;
}

} // namespace console
