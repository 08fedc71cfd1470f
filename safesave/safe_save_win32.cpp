// replace_file with the calls of Windows. The data reaches the disk through
// FlushFileBuffers before the rename, and MoveFileExW writes the rename
// through (MOVEFILE_WRITE_THROUGH) before it returns.
#include "replace_file.h"

#include <exception>
#include <string>
#include <utility>

#include <windows.h>

namespace fs = std::filesystem;

namespace {

// A file handle, closed when the object goes.
class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() { close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    HANDLE get() const { return handle_; }
    bool is_open() const { return handle_ != INVALID_HANDLE_VALUE; }

    // Closes now; false when closing failed.
    bool close()
    {
        const HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return handle == INVALID_HANDLE_VALUE || CloseHandle(handle) != 0;
    }

private:
    HANDLE handle_;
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

bool write_all(HANDLE handle, const std::string& text)
{
    DWORD written = 0;
    return WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != 0
           && written == text.size();
}

// The fallback when nothing can be made beside the old file: the text is
// written over the old one, which is cut to its length only afterwards, so a
// write that fails never leaves it empty. Two writers take turns through a
// lock on one byte far past the end of the file, which, unlike a lock on the
// text itself, does not make a reader's open fail.
ReplaceResult write_in_place(HANDLE handle, const std::string& text)
{
    OVERLAPPED far_byte{};
    far_byte.OffsetHigh = 0x7fffffff;
    if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &far_byte) == 0) {
        return ReplaceResult::failed;
    }
    const bool written = SetFilePointer(handle, 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER
                         && write_all(handle, text) && SetEndOfFile(handle) != 0
                         && FlushFileBuffers(handle) != 0;
    UnlockFileEx(handle, 0, 1, 0, &far_byte);
    return written ? ReplaceResult::replaced : ReplaceResult::failed;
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

// Renames from onto to, replacing it. A file that another program has open
// without letting it be deleted (another session reading the book, a virus
// scanner) cannot be replaced until it is closed; that takes moments, so the
// rename is tried again for about a second before the save counts as failed.
bool move_over(const fs::path& from, const fs::path& to)
{
    const DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (MoveFileExW(from.c_str(), to.c_str(), flags) != 0) {
            return true;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) {
            return false;
        }
        Sleep(20);
    }
    return false;
}

ReplaceResult replace_safely(const fs::path& path, const std::string& text)
{
    fs::path target = final_target(path);

    // The old file is opened to be written, without emptying it: whether it
    // opens is whether it may be written (a read-only file does not), and it
    // is needed for the fallback. Others may go on reading and replacing it.
    Handle old_file(CreateFileW(target.c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD kept_attributes = FILE_ATTRIBUTE_NORMAL;
    if (!old_file.is_open()) {
        const DWORD error = GetLastError();
        if (error == ERROR_PATH_NOT_FOUND) {
            return ReplaceResult::failed;
        }
        if (error != ERROR_FILE_NOT_FOUND) {
            return ReplaceResult::not_writable;
        }
    } else {
        BY_HANDLE_FILE_INFORMATION information{};
        if (GetFileType(old_file.get()) != FILE_TYPE_DISK
            || GetFileInformationByHandle(old_file.get(), &information) == 0) {
            return ReplaceResult::failed;
        }
        // Windows refuses to open a read-only file for writing, except to an
        // administrator under some emulations (wine run as root): say it here.
        if ((information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
            return ReplaceResult::not_writable;
        }
        // The attributes a new file can be given.
        const DWORD keepable = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN
                               | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
        if ((information.dwFileAttributes & keepable) != 0) {
            kept_attributes = information.dwFileAttributes & keepable;
        }
        // The file really replaced, also through links the C++ library did not follow.
        target = final_path_of(old_file.get(), target);
    }

    // CREATE_NEW: a file or a link that is already there under the name is never opened.
    HANDLE handle = INVALID_HANDLE_VALUE;
    fs::path name;
    for (int attempt = 0; attempt < 100 && handle == INVALID_HANDLE_VALUE; ++attempt) {
        name = temporary_beside(target);
        handle = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             kept_attributes | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        const DWORD error = GetLastError();
        if (handle == INVALID_HANDLE_VALUE && error != ERROR_FILE_EXISTS
            && error != ERROR_ALREADY_EXISTS) {
            break;
        }
    }
    if (handle == INVALID_HANDLE_VALUE) {
        return old_file.is_open() ? write_in_place(old_file.get(), text) : ReplaceResult::failed;
    }
    TemporaryFile temporary(name, handle);

    if (!write_all(temporary.file().get(), text) || FlushFileBuffers(temporary.file().get()) == 0
        || !temporary.file().close()) {
        return ReplaceResult::failed;
    }
    old_file.close();  // so that this run's own handle does not stand in the way
    if (!move_over(temporary.path(), target)) {
        return ReplaceResult::failed;
    }
    temporary.keep();
    return ReplaceResult::replaced;
}

} // namespace

ReplaceResult replace_file(const fs::path& path, const std::string& text)
{
    try {
        return replace_safely(path, text);
    } catch (const std::exception&) {
        // A loop of links, a folder that may not be searched, no source of randomness.
        return ReplaceResult::failed;
    }
}
