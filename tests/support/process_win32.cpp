// Starting a program on Windows: CreateProcessW with three pipes, in a job
// object of its own that ends everything the program started; a thread for
// each pipe, and the calling thread waiting on the process until the timeout.
#include "course_process.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#ifndef NOMINMAX
#define NOMINMAX  // no min and max macros: std::min and std::max are used here
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#ifndef PSAPI_VERSION
#define PSAPI_VERSION 2  // EnumProcessModules from kernel32, no psapi.lib
#endif
#include <psapi.h>

namespace course {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& what, DWORD error)
{
    throw std::system_error(static_cast<int>(error), std::system_category(), what);
}

[[noreturn]] void fail(const std::string& what)
{
    fail(what, ::GetLastError());
}

// Owns one handle and closes it when it goes.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() { close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
    Handle& operator=(Handle&& other) noexcept
    {
        if (this != &other) {
            close();
            handle_ = other.handle_;
            other.handle_ = nullptr;
        }
        return *this;
    }
    HANDLE get() const { return handle_; }
    void release() { handle_ = nullptr; }  // for a failed open's INVALID_HANDLE_VALUE
    HANDLE* put()  // for the functions that hand out a new handle
    {
        close();
        return &handle_;
    }
    void close()
    {
        if (handle_ != nullptr) {
            ::CloseHandle(handle_);
            handle_ = nullptr;
        }
    }

private:
    HANDLE handle_ = nullptr;
};

// An anonymous pipe whose ends are not inheritable; the end meant for the
// program is made so just before it starts.
struct Pipe {
    Handle read_end;
    Handle write_end;
    Pipe()
    {
        if (!::CreatePipe(read_end.put(), write_end.put(), nullptr, 0)) {
            fail("CreatePipe");
        }
    }
};

void make_inheritable(HANDLE handle)
{
    if (!::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
        fail("SetHandleInformation");
    }
}

// The attribute list that names the only handles the program inherits, so
// that a run started at the same time in another thread never gets this
// run's pipes (which would keep them open after this program ended).
class HandleList {
public:
    explicit HandleList(std::vector<HANDLE> handles) : handles_(std::move(handles))
    {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (!::InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
            fail("InitializeProcThreadAttributeList");
        }
        if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                         handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
            ::DeleteProcThreadAttributeList(list_);
            fail("UpdateProcThreadAttribute");
        }
    }
    ~HandleList() { ::DeleteProcThreadAttributeList(list_); }
    HandleList(const HandleList&) = delete;
    HandleList& operator=(const HandleList&) = delete;
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

private:
    std::vector<HANDLE> handles_;  // must outlive the list, which points into it
    std::vector<char> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

std::wstring environment_variable(const wchar_t* name)
{
    const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) {
        return {};
    }
    std::wstring value(size, L'\0');
    const DWORD length = ::GetEnvironmentVariableW(name, value.data(), size);
    value.resize(std::min<std::size_t>(length, value.size()));
    return value;
}

bool starts_with(const std::wstring& text, const wchar_t* prefix)
{
    return text.compare(0, std::wcslen(prefix), prefix) == 0;
}

// The folder of the AddressSanitizer runtime that this test has loaded, if it
// has (MSVC: clang_rt.asan_dynamic-x86_64.dll, beside the compiler): a
// program built with the sanitizer needs it on its PATH too.
std::wstring sanitizer_runtime_folder()
{
    std::vector<HMODULE> modules(256);
    DWORD needed = 0;
    if (!::EnumProcessModules(::GetCurrentProcess(), modules.data(),
                              static_cast<DWORD>(modules.size() * sizeof(HMODULE)), &needed)) {
        return {};
    }
    modules.resize(std::min<std::size_t>(modules.size(), needed / sizeof(HMODULE)));
    for (const HMODULE module : modules) {
        std::wstring name(MAX_PATH, L'\0');
        name.resize(::GetModuleFileNameW(module, name.data(), static_cast<DWORD>(name.size())));
        const fs::path file(name);
        std::wstring stem = file.filename().wstring();
        for (wchar_t& c : stem) {
            c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
        }
        if (starts_with(stem, L"clang_rt.asan")) {
            return file.parent_path().wstring();
        }
    }
    return {};
}

// The program's environment block: what a console program needs (SystemRoot,
// and a PATH of the system folders, with the sanitizer's runtime folder when
// the test has one), the sanitizers' settings as on POSIX, and
// under wine its own settings (WINEPREFIX, WINEDEBUG, ...) so that the program
// runs in the same prefix and stays as quiet as the tests, and the run's own
// variables. Nothing else of the test's environment gets in.
std::wstring environment_block(const RunOptions& options)
{
    std::wstring root = environment_variable(L"SystemRoot");
    if (root.empty()) {
        root = L"C:\\Windows";
    }
    std::wstring path = root + L"\\system32;" + root;
    if (const std::wstring sanitizer = sanitizer_runtime_folder(); !sanitizer.empty()) {
        path += L";" + sanitizer;
    }
    std::vector<std::wstring> entries = {
        L"SystemRoot=" + root,
        L"SystemDrive=" + root.substr(0, 2),
        L"PATH=" + path,
    };
    for (const wchar_t* name : {L"ASAN_OPTIONS", L"UBSAN_OPTIONS", L"LSAN_OPTIONS"}) {
        if (const std::wstring value = environment_variable(name); !value.empty()) {
            entries.push_back(std::wstring(name) + L"=" + value);
        }
    }
    for (const auto& [name, value] : options.environment) {
        entries.push_back(utf8_path(name).wstring() + L"=" + utf8_path(value).wstring());
    }
    if (wchar_t* all = ::GetEnvironmentStringsW()) {
        for (const wchar_t* entry = all; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
            if (starts_with(entry, L"WINE")) {
                entries.emplace_back(entry);
            }
        }
        ::FreeEnvironmentStringsW(all);
    }
    // Windows keeps an environment block sorted by name, ignoring case.
    const auto upper_name = [](const std::wstring& entry) {
        std::wstring name = entry.substr(0, entry.find(L'='));
        for (wchar_t& c : name) {
            c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
        }
        return name;
    };
    std::sort(entries.begin(), entries.end(),
              [&](const std::wstring& a, const std::wstring& b) { return upper_name(a) < upper_name(b); });
    std::wstring block;
    for (const std::wstring& entry : entries) {
        block += entry;
        block += L'\0';
    }
    block += L'\0';
    return block;
}

// One argument as the C runtime splits a command line: in quotes, with a
// backslash doubled where it comes before a quote.
std::wstring quoted(const std::wstring& argument)
{
    std::wstring text = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        text.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        text += c;
    }
    text.append(2 * backslashes, L'\\');
    text += L'"';
    return text;
}

// The program's file. Under wine the path may be a Unix one
// such as /work/bin/budget01, which wine maps through the current drive; like
// the command prompt, a name without an extension means the .exe.
fs::path program_file(const fs::path& path)
{
    fs::path file = fs::absolute(path);
    std::error_code ignored;
    if (file.extension().empty() && !fs::exists(file, ignored)) {
        file += ".exe";
    }
    return file.make_preferred();
}

// Reads one pipe to its end into text, keeping at most limit bytes; past that
// it stops reading, sets cut and signals stop so that the program is killed.
// Signals done when it returns.
void read_all(HANDLE pipe, std::string& text, std::size_t limit, std::atomic<bool>& cut, HANDLE stop,
              HANDLE done)
{
    std::vector<char> buffer(65536);
    DWORD n = 0;
    while (::ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr) && n > 0) {
        if (n > limit - text.size()) {
            text.append(buffer.data(), limit - text.size());
            cut = true;
            ::SetEvent(stop);
            break;
        }
        text.append(buffer.data(), n);
    }
    ::SetEvent(done);
}

// Writes all of input, unless the program ends or closes its input first.
void write_all(HANDLE pipe, const std::string& input)
{
    std::size_t written = 0;
    while (written < input.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(input.size() - written, 65536));
        DWORD n = 0;
        if (!::WriteFile(pipe, input.data() + written, chunk, &n, nullptr)) {
            return;
        }
        written += n;
    }
}

Handle new_event()
{
    Handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (event.get() == nullptr) {
        fail("CreateEventW");
    }
    return event;
}

// A job object that kills every process in it once it is closed, or when the
// run ends them all.
Handle new_job()
{
    Handle job(::CreateJobObjectW(nullptr, nullptr));
    if (job.get() == nullptr) {
        fail("CreateJobObjectW");
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        fail("SetInformationJobObject");
    }
    return job;
}

// A started program, its job, and the threads that serve its pipes. However
// the run ends, also by an exception, the job (the program and all it
// started) is ended and the program waited for, and then the threads, whose
// pipes that closes, are joined.
struct Running {
    Handle job;
    Handle process;
    std::vector<std::thread> threads;
    Running() = default;
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    ~Running() { finish(); }
    void finish()
    {
        if (job.get() != nullptr) {
            ::TerminateJobObject(job.get(), 1);
        }
        if (process.get() != nullptr) {
            ::TerminateProcess(process.get(), 1);  // fails harmlessly once it has exited
            ::WaitForSingleObject(process.get(), INFINITE);
            process.close();
        }
        for (std::thread& thread : threads) {
            if (thread.joinable()) {
                thread.join();
            }
        }
    }
};

// Whether this runs under wine, which says so through an export of its ntdll.
bool under_wine()
{
    static const bool wine = [] {
        const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
        return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
    }();
    return wine;
}

// Under wine a launch now and then fails with ERROR_INTERNAL_ERROR: the new
// process ended before it had finished starting, which is wine's fault and
// not the program's. Such a launch, and only that, is tried again, and said
// so on standard error, where .ci/run looks for it.
constexpr int launch_attempts = 3;

bool launch_failed_by_wine(DWORD error)
{
    return error == ERROR_INTERNAL_ERROR && under_wine();
}

// How long a process the program started may keep its output open after the
// program's end before the run calls that a fault, in milliseconds.
constexpr DWORD output_grace = 1000;

// The handle that becomes a program's standard input in place of the pipe;
// none for a pipe or for no input at all.
HANDLE open_faulty_input(StandardInput kind, const fs::path& directory)
{
    HANDLE handle = nullptr;
    if (kind == StandardInput::folder) {
        // A folder is opened as a handle only with backup semantics; reading it fails.
        handle = ::CreateFileW(fs::absolute(directory).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    } else if (kind == StandardInput::write_only) {
        handle = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    } else if (kind == StandardInput::read_error) {
        throw std::runtime_error(standard_input_unavailable(kind));
    } else {
        return nullptr;
    }
    if (handle == INVALID_HANDLE_VALUE) {
        fail("cannot open a standard input that cannot be read");
    }
    return handle;
}

} // namespace

std::string standard_input_unavailable(StandardInput kind)
{
    if (kind == StandardInput::read_error) {
        return "Windows has no standard input whose reading fails with an I/O error that a test can make";
    }
    return {};
}

void run_process(const fs::path& path, const fs::path& directory, const RunOptions& options,
                 RunResult& result)
{
    if (options.file_size_limit) {
        throw std::runtime_error("a file size limit cannot be set for a program on Windows");
    }
    // options.unprivileged has no effect here: the program runs as the user
    // who runs the tests, as on Windows there is no other user to switch to
    // without a password. (Under wine run as root, file permissions do not
    // bind the program at all.)

    const fs::path file = program_file(path);
    std::wstring command_line = quoted(file.wstring());
    const std::wstring working_directory = fs::absolute(directory).make_preferred().wstring();
    std::wstring environment = environment_block(options);

    // Opened without FILE_SHARE_DELETE: the program may read and write these,
    // but a rename over them fails while they are held.
    std::vector<Handle> held;
    for (const std::string& name : options.held_open) {
        const fs::path held_path = fs::absolute(directory) / utf8_path(name);
        held.emplace_back(::CreateFileW(held_path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (held.back().get() == INVALID_HANDLE_VALUE) {
            held.back().release();
            fail("cannot hold " + name + " open");
        }
    }

    Pipe in;
    Pipe out;
    Pipe err;
    const Handle stop = new_event();
    const Handle out_done = new_event();
    const Handle err_done = new_event();
    if (options.standard_input != StandardInput::pipe && !options.input.empty()) {
        throw std::invalid_argument("input given for a standard input that cannot be read");
    }
    const Handle faulty_input(open_faulty_input(options.standard_input, directory));
    HANDLE input = in.read_end.get();
    if (options.standard_input == StandardInput::closed) {
        input = nullptr;
    } else if (options.standard_input != StandardInput::pipe) {
        input = faulty_input.get();
    }
    std::vector<HANDLE> to_inherit = {out.write_end.get(), err.write_end.get()};
    if (input != nullptr) {
        make_inheritable(input);
        to_inherit.push_back(input);
    }
    make_inheritable(out.write_end.get());
    make_inheritable(err.write_end.get());
    const HandleList inherited(to_inherit);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input;
    startup.StartupInfo.hStdOutput = out.write_end.get();
    startup.StartupInfo.hStdError = err.write_end.get();
    startup.lpAttributeList = inherited.get();

    std::atomic<bool> cut{false};  // before child, whose threads use it
    Running child;
    child.job = new_job();
    child.threads.reserve(3);
    PROCESS_INFORMATION started{};
    // Suspended until it is in its job, so that all it starts is in the job too.
    for (int attempt = 1;; ++attempt) {
        if (::CreateProcessW(file.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                             CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED,
                             environment.data(), working_directory.c_str(), &startup.StartupInfo, &started)) {
            break;
        }
        const DWORD error = ::GetLastError();
        if (attempt == launch_attempts || !launch_failed_by_wine(error)) {
            fail("cannot start " + utf8_of(file), error);
        }
        std::fprintf(stderr, "[wine fault, launch retried] cannot start %s: %s (attempt %d of %d)\n",
                     utf8_of(file).c_str(), std::system_category().message(static_cast<int>(error)).c_str(),
                     attempt, launch_attempts);
        std::fflush(stderr);
    }
    *child.process.put() = started.hProcess;
    const Handle thread(started.hThread);
    if (!::AssignProcessToJobObject(child.job.get(), started.hProcess)) {
        fail("cannot put " + utf8_of(file) + " in a job object");
    }
    if (::ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
        fail("cannot resume " + utf8_of(file));
    }
    // Only the program holds these ends now, so its end closes the pipes.
    in.read_end.close();
    out.write_end.close();
    err.write_end.close();

    child.threads.emplace_back(read_all, out.read_end.get(), std::ref(result.out), options.output_limit,
                               std::ref(cut), stop.get(), out_done.get());
    child.threads.emplace_back(read_all, err.read_end.get(), std::ref(result.err), options.output_limit,
                               std::ref(cut), stop.get(), err_done.get());
    if (options.input.empty()) {
        in.write_end.close();
    } else {
        child.threads.emplace_back([&] {
            write_all(in.write_end.get(), options.input);
            in.write_end.close();  // end of input
        });
    }

    // Wait for the end of the program, a stream past its limit, or the timeout.
    const HANDLE events[] = {child.process.get(), stop.get()};
    const auto limit = std::min<long long>(options.timeout.count(), INFINITE - 1);
    const DWORD woke = ::WaitForMultipleObjects(2, events, FALSE, static_cast<DWORD>(std::max(limit, 0LL)));
    if (woke == WAIT_FAILED) {
        fail("WaitForMultipleObjects");
    }
    const bool ended = woke == WAIT_OBJECT_0;
    result.timed_out = woke == WAIT_TIMEOUT;
    if (ended) {
        DWORD code = 0;
        if (!::GetExitCodeProcess(child.process.get(), &code)) {
            fail("GetExitCodeProcess");
        }
        result.exit_status = static_cast<int>(code);
        // Its output closes with it, unless a process it started holds it.
        const HANDLE streams_done[] = {out_done.get(), err_done.get()};
        if (::WaitForMultipleObjects(2, streams_done, TRUE, output_grace) == WAIT_TIMEOUT) {
            result.output_held = true;
        }
    }
    child.finish();
    result.output_cut = cut;
}

// An unprivileged run is the tests' own user here (see run_process).
std::string unprivileged_unavailable()
{
    return {};
}

bool make_saves_fail(RunOptions& options, const std::string& file)
{
    if (options.files.count(file) == 0) {
        return false;
    }
    options.held_open.push_back(file);
    return true;
}

std::optional<unsigned long> file_size_limit(const RunOptions&)
{
    return std::nullopt;
}

std::string_view text_line_end()
{
    return "\r\n";
}

// The C runtime's signals; none ends a program from outside on Windows.
std::string signal_name(int signal)
{
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGSEGV: return "SIGSEGV";
    case SIGTERM: return "SIGTERM";
    case SIGABRT: return "SIGABRT";
    default: return "signal " + std::to_string(signal);
    }
}

} // namespace course
