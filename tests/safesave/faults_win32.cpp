// The save's calls on Windows, put in its table before main so that they do
// what COURSE_SAVE_FAULT says (faults.h). A handle counts as opened for
// writing when its CreateFileW asked for writing; only its CloseHandle is
// counted among the closes.
#include <algorithm>
#include <set>

#include "faults.h"
#include "safe_save_calls.h"

#include <psapi.h>

namespace {

using faults::Action;

// The system's own calls, as the table had them.
const SaveCalls& system_calls()
{
    static const SaveCalls calls = save_calls();
    return calls;
}

std::set<HANDLE>& opened_for_writing()
{
    static std::set<HANDLE> handles;
    return handles;
}

// Kills the program, or makes the call fail: true, with the last error set.
bool fails(Action action)
{
    if (action == Action::kill) {
        TerminateProcess(GetCurrentProcess(), faults::killed_status);
    }
    if (action == Action::fail_io || action == Action::fail_no_room) {
        SetLastError(action == Action::fail_io ? ERROR_IO_DEVICE : ERROR_DISK_FULL);
        return true;
    }
    return false;
}

// The room the file has after its file pointer, or a negative number.
LONGLONG room_after_pointer(HANDLE handle)
{
    LARGE_INTEGER size{};
    LARGE_INTEGER at{};
    if (GetFileSizeEx(handle, &size) == 0
        || SetFilePointerEx(handle, LARGE_INTEGER{}, &at, FILE_CURRENT) == 0) {
        return -1;
    }
    return size.QuadPart - at.QuadPart;
}

// The system call's result, told to the count (faults::made); the last
// error stays the call's.
BOOL noted(BOOL result)
{
    const DWORD error = GetLastError();
    faults::made(result != 0);
    SetLastError(error);
    return result;
}

HANDLE WINAPI create_file(LPCWSTR name, DWORD access, DWORD sharing,
                          LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                          HANDLE model)
{
    if ((access & (GENERIC_WRITE | FILE_WRITE_DATA)) == 0) {
        return system_calls().create_file(name, access, sharing, security, disposition, flags,
                                          model);
    }
    if (fails(faults::next("CreateFileW"))) {
        return INVALID_HANDLE_VALUE;
    }
    // On a full disk a file can still be made, empty.
    const HANDLE handle =
        system_calls().create_file(name, access, sharing, security, disposition, flags, model);
    noted(handle != INVALID_HANDLE_VALUE);
    if (handle != INVALID_HANDLE_VALUE) {
        opened_for_writing().insert(handle);
    }
    return handle;
}

BOOL WINAPI write_file(HANDLE handle, LPCVOID bytes, DWORD size, LPDWORD written,
                       LPOVERLAPPED overlapped)
{
    const Action action = faults::next("WriteFile");
    faults::wrote(size);
    if (written != nullptr) {
        *written = 0;
    }
    if (fails(action)) {
        return FALSE;
    }
    if (action == Action::full_disk) {
        const LONGLONG room = room_after_pointer(handle);
        if (room < static_cast<LONGLONG>(size)) {
            const auto fits = static_cast<DWORD>(std::max<LONGLONG>(room, 0));
            if (fits > 0) {
                system_calls().write_file(handle, bytes, fits, written, overlapped);
            }
            SetLastError(ERROR_DISK_FULL);
            return FALSE;
        }
    }
    return noted(system_calls().write_file(handle, bytes, size, written, overlapped));
}

BOOL WINAPI flush(HANDLE handle)
{
    return fails(faults::next("FlushFileBuffers")) ? FALSE
                                                   : noted(system_calls().flush_file_buffers(handle));
}

BOOL WINAPI set_end(HANDLE handle)
{
    const Action action = faults::next("SetEndOfFile");
    if (fails(action)) {
        return FALSE;
    }
    if (action == Action::full_disk && room_after_pointer(handle) < 0) {
        SetLastError(ERROR_DISK_FULL);
        return FALSE;
    }
    return noted(system_calls().set_end_of_file(handle));
}

BOOL WINAPI move_file(LPCWSTR from, LPCWSTR to, DWORD flags)
{
    return fails(faults::next("MoveFileExW")) ? FALSE
                                              : noted(system_calls().move_file(from, to, flags));
}

BOOL WINAPI close_handle(HANDLE handle)
{
    if (opened_for_writing().erase(handle) == 0) {
        return system_calls().close_handle(handle);
    }
    const bool failing = fails(faults::next("CloseHandle"));
    const DWORD error = GetLastError();
    // The handle is closed all the same, so that nothing of it stays open.
    const BOOL closed = noted(system_calls().close_handle(handle));
    if (failing) {
        SetLastError(error);
        return FALSE;
    }
    return closed;
}

[[maybe_unused]] const bool installed = [] {
    faults::begin();
    system_calls();
    save_calls() = {create_file, write_file, flush, set_end, move_file, close_handle};
    return true;
}();

} // namespace

long faults::most_memory_kib()
{
    PROCESS_MEMORY_COUNTERS counters{};
    return GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters) != 0
               ? static_cast<long>(counters.PeakWorkingSetSize / 1024)
               : -1;
}
