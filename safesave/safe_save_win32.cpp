// safe_save with the calls of Windows. Sharing modes take the place of locks:
// a reader lets others read but not write, a save lets no one else read or
// write, so a reader sees a whole text. The data reaches the disk through
// FlushFileBuffers, and MoveFileExW writes the rename through. The calls
// that change files are made through save_calls().
#include "safe_save.h"
#include "safe_save_calls.h"
#include "safe_save_parts.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <utility>

#include <windows.h>

#include <aclapi.h>

namespace fs = std::filesystem;

SaveCalls& save_calls()
{
    static SaveCalls calls = {::CreateFileW, ::WriteFile, ::FlushFileBuffers,
                              ::SetEndOfFile, ::MoveFileExW, ::CloseHandle};
    return calls;
}

namespace {

// A file handle, closed when the object goes.
class Handle {
public:
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
    ~Handle() { close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    HANDLE get() const { return handle_; }
    bool is_open() const { return handle_ != INVALID_HANDLE_VALUE; }
    void reset(HANDLE handle)
    {
        close();
        handle_ = handle;
    }
    // Closes now; false when closing failed.
    bool close()
    {
        const HANDLE handle = std::exchange(handle_, INVALID_HANDLE_VALUE);
        return handle == INVALID_HANDLE_VALUE || save_calls().close_handle(handle) != 0;
    }

private:
    HANDLE handle_;
};

// Opens an existing file, waiting a few seconds at most while another
// program's sharing mode keeps it from opening.
HANDLE open_existing(const fs::path& path, DWORD access, DWORD sharing)
{
    HANDLE handle = INVALID_HANDLE_VALUE;
    retry_for_a_while([&] {
        handle = save_calls().create_file(path.c_str(), access, sharing, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        return handle != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION;
    });
    return handle;
}

// Holds back Ctrl+C and Ctrl+Break while a save runs, and ends the program
// as they would once it is over. Closing the console waits for the save.
std::atomic<bool> saving{false};
std::atomic<bool> interrupted{false};

BOOL WINAPI hold_back(DWORD event)
{
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        interrupted = true;
        return TRUE;
    }
    while (saving) {
        Sleep(10);  // the system ends the program when this returns
    }
    return FALSE;
}

class HeldSignals {
public:
    HeldSignals()
    {
        saving = true;
        SetConsoleCtrlHandler(hold_back, TRUE);
    }
    ~HeldSignals()
    {
        saving = false;
        SetConsoleCtrlHandler(hold_back, FALSE);
        if (interrupted) {
            ExitProcess(STATUS_CONTROL_C_EXIT);
        }
    }
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;
};

// The new file beside the old one, removed again unless it took the old one's place.
class TemporaryFile {
public:
    TemporaryFile(fs::path path, HANDLE handle) : path_(std::move(path)), file_(handle) {}
    ~TemporaryFile()
    {
        file_.close();
        if (!kept_) {
            DeleteFileW(path_.c_str());
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const fs::path& path() const { return path_; }
    Handle& file() { return file_; }
    void keep() { kept_ = true; }

private:
    fs::path path_;
    Handle file_;
    bool kept_ = false;
};

// Writes all of text into the file from offset on.
bool write_at(HANDLE handle, const std::string& text, std::size_t offset)
{
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(offset);
    DWORD written = 0;
    return SetFilePointerEx(handle, at, nullptr, FILE_BEGIN) != 0
           && save_calls().write_file(handle, text.data(), static_cast<DWORD>(text.size()),
                                      &written, nullptr)
                  != 0
           && written == text.size();
}

// Rewrites the book in place through a handle that no one else may share for
// reading or writing, so that its first word is whole at every moment, the
// text never needs room that the disk may not have, and what is read and
// written is bounded by the old first word and the text, whatever the file's
// size: a longer text first makes the file longer with spaces after the old
// text, which reach the disk; then the text, with spaces over the rest of the
// old first word and one more, is written in one write and reaches the disk
// before the file is cut to the text's length. A first word that ends past
// the first MiB is left alone: the save fails.
ReplaceResult write_in_place(HANDLE handle, const std::string& text)
{
    LARGE_INTEGER length{};
    if (GetFileSizeEx(handle, &length) == 0
        || SetFilePointerEx(handle, LARGE_INTEGER{}, nullptr, FILE_BEGIN) == 0) {
        return ReplaceResult::failed;
    }
    const std::optional<std::size_t> word_end = end_of_first_word([handle](char* bytes, std::size_t size) {
        DWORD n = 0;
        return ReadFile(handle, bytes, static_cast<DWORD>(size), &n, nullptr) != 0 ? static_cast<long long>(n)
                                                                                   : -1LL;
    });
    if (!word_end) {
        return ReplaceResult::failed;  // unreadable, or a first word past the first MiB
    }
    const auto size = static_cast<std::size_t>(length.QuadPart);
    const SaveCalls& calls = save_calls();
    if (text.size() > size
        && (!write_at(handle, std::string(text.size() - size, ' '), size)
            || calls.flush_file_buffers(handle) == 0)) {
        return ReplaceResult::failed;
    }
    std::string padded = text;
    padded.resize(bytes_to_cover(size, *word_end, text.size()), ' ');
    if (!write_at(handle, padded, 0) || calls.flush_file_buffers(handle) == 0) {
        return ReplaceResult::failed;
    }
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(text.size());
    if (size > text.size()
        && (SetFilePointerEx(handle, end, nullptr, FILE_BEGIN) == 0
            || calls.set_end_of_file(handle) == 0 || calls.flush_file_buffers(handle) == 0)) {
        return ReplaceResult::failed;
    }
    return ReplaceResult::replaced;
}

// Whether a new file would lose the book's access control: entries of its
// own rather than inherited from its folder, or another owner than this user.
bool has_own_access_control(HANDLE handle)
{
    PSID owner = nullptr;
    PACL entries = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(handle, SE_FILE_OBJECT,
                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                        &entries, nullptr, &descriptor)
        != ERROR_SUCCESS) {
        return true;  // unknown: only in place is sure to keep it
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    bool own = GetSecurityDescriptorControl(descriptor, &control, &revision) == 0
               || (control & SE_DACL_PROTECTED) != 0;
    for (DWORD i = 0; entries != nullptr && i < entries->AceCount && !own; ++i) {
        void* entry = nullptr;
        own = GetAce(entries, i, &entry) == 0
              || (static_cast<ACE_HEADER*>(entry)->AceFlags & INHERITED_ACE) == 0;
    }
    HANDLE token = nullptr;
    if (!own && OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) != 0) {
        union {
            TOKEN_USER user;
            char bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
        } me{};
        DWORD length = 0;
        own = GetTokenInformation(token, TokenUser, &me, sizeof me, &length) == 0
              || EqualSid(me.user.User.Sid, owner) == 0;
        CloseHandle(token);
    }
    LocalFree(descriptor);
    return own;
}

// The path of the file an open handle reaches once every link is followed.
fs::path final_path_of(HANDLE handle, const fs::path& otherwise)
{
    std::wstring name(MAX_PATH, L'\0');
    DWORD length = GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()),
                                             FILE_NAME_NORMALIZED);
    if (length >= name.size()) {
        name.resize(length);
        length = GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()),
                                           FILE_NAME_NORMALIZED);
    }
    if (length == 0 || length >= name.size()) {
        return otherwise;
    }
    name.resize(length);
    return fs::path(name);
}

// Whether path still names the file that information was taken of.
bool still_names(const fs::path& path, const BY_HANDLE_FILE_INFORMATION& information)
{
    const DWORD all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    Handle file(save_calls().create_file(path.c_str(), FILE_READ_ATTRIBUTES, all, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION now{};
    return file.is_open() && GetFileInformationByHandle(file.get(), &now) != 0
           && now.dwVolumeSerialNumber == information.dwVolumeSerialNumber
           && now.nFileIndexHigh == information.nFileIndexHigh
           && now.nFileIndexLow == information.nFileIndexLow;
}

// Renames from onto to, replacing it. A file that another program has open
// without letting it be deleted (a reader, a virus scanner) cannot be
// replaced until it is closed, which is waited for a few seconds at most.
bool move_over(const fs::path& from, const fs::path& to)
{
    const DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    DWORD error = ERROR_SUCCESS;
    retry_for_a_while([&] {
        error = save_calls().move_file(from.c_str(), to.c_str(), flags) != 0 ? ERROR_SUCCESS
                                                                             : GetLastError();
        return error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION;
    });
    return error == ERROR_SUCCESS;
}

// A new file beside target under a name no one can guess, made in place of
// no other; a name too long to take a temporary's ending gets the shorter form.
HANDLE create_temporary(const fs::path& target, fs::path& name)
{
    bool shorter = false;
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = target.parent_path() / temporary_name(target.filename(), shorter);
        const HANDLE handle = save_calls().create_file(
            name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        const DWORD error = GetLastError();
        const bool too_long = error == ERROR_FILENAME_EXCED_RANGE || error == ERROR_INVALID_NAME;
        if (handle != INVALID_HANDLE_VALUE
            || (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS
                && (!too_long || shorter))) {
            SetLastError(error);
            return handle;
        }
        shorter = shorter || too_long;
    }
    SetLastError(ERROR_FILE_EXISTS);
    return INVALID_HANDLE_VALUE;
}

} // namespace

ReplaceResult save_carefully(const fs::path& path, const std::string& text)
{
    const HeldSignals held;  // released last, once the new file is gone or in place
    // No one else may read or write the book until this save is over.
    Handle old_file(open_existing(path, GENERIC_READ | GENERIC_WRITE | READ_CONTROL,
                                  FILE_SHARE_DELETE));
    fs::path target = path;
    BY_HANDLE_FILE_INFORMATION information{};
    const bool exists = old_file.is_open();
    if (!exists) {
        const DWORD error = GetLastError();
        if (error == ERROR_ACCESS_DENIED) {
            return ReplaceResult::not_writable;
        }
        if (error != ERROR_FILE_NOT_FOUND) {
            return ReplaceResult::failed;
        }
    } else {
        if (GetFileType(old_file.get()) != FILE_TYPE_DISK
            || GetFileInformationByHandle(old_file.get(), &information) == 0) {
            return ReplaceResult::failed;
        }
        // Windows refuses to open a read-only file for writing, except to an
        // administrator under some emulations (wine run as root): say it here.
        if ((information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
            return ReplaceResult::not_writable;
        }
        // A new file would lose the book's other names, its attributes and
        // its access control.
        const DWORD kept = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL;
        if (information.nNumberOfLinks != 1 || (information.dwFileAttributes & ~kept) != 0
            || has_own_access_control(old_file.get())) {
            return write_in_place(old_file.get(), text);
        }
        // The file really replaced, also behind links.
        target = final_path_of(old_file.get(), target);
    }

    fs::path name;
    const HANDLE handle = create_temporary(target, name);
    if (handle == INVALID_HANDLE_VALUE) {
        // The fallback, for what it is there for: a folder where no file may be made.
        return exists && GetLastError() == ERROR_ACCESS_DENIED
                   ? write_in_place(old_file.get(), text)
                   : ReplaceResult::failed;
    }
    TemporaryFile temporary(name, handle);
    if (!write_at(temporary.file().get(), text, 0)
        || save_calls().flush_file_buffers(temporary.file().get()) == 0
        || !temporary.file().close()) {
        return ReplaceResult::failed;
    }
    old_file.close();  // so that this run's own handle does not stand in the way
    // The file replaced must be the one that was opened.
    if ((exists && !still_names(target, information)) || !move_over(temporary.path(), target)) {
        return ReplaceResult::failed;
    }
    temporary.keep();
    return ReplaceResult::replaced;
}

ReadResult read_carefully(const fs::path& path, std::string& text)
{
    // Others may read too, but not write while this reads. A save that holds
    // the book longer than the wait is read past: its first word is whole.
    Handle file(open_existing(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE));
    if (!file.is_open() && GetLastError() == ERROR_SHARING_VIOLATION) {
        file.reset(open_existing(path, GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
    }
    if (!file.is_open()) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return ReadResult::no_file;
        }
        return error == ERROR_ACCESS_DENIED ? ReadResult::not_readable : ReadResult::failed;
    }
    if (GetFileType(file.get()) != FILE_TYPE_DISK) {
        return ReadResult::failed;
    }
    char buffer[4096];
    while (text.size() < read_limit) {
        DWORD n = 0;
        const auto wanted = static_cast<DWORD>(std::min(sizeof buffer, read_limit - text.size()));
        if (ReadFile(file.get(), buffer, wanted, &n, nullptr) == 0) {
            return ReadResult::failed;
        }
        if (n == 0) {
            break;
        }
        text.append(buffer, n);
    }
    return ReadResult::read;
}
