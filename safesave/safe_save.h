// Reading and saving a small file on a machine that others share, so that no
// save loses what the old file had: its text, owner, group, mode, ACL, its
// other names, or the file a link of someone else's points at. Each platform
// has its own part (safe_save_posix.cpp, safe_save_win32.cpp); the parts they
// share are in safe_save.cpp, and the calls that change files go through the
// table of safe_save_calls.h. The course book's pages (WASI) have a part of
// their own, safe_save_wasi.cpp, where a path is its text: libc++ there has
// no <filesystem>.
#pragma once

#include <string>
#if !defined(__wasi__)
#include <filesystem>
#endif

enum class ReplaceResult {
    replaced,      // the file holds text and nothing else, and it is on the disk
    not_writable,  // the file exists but may not be written; it is left alone
    failed,        // not saved: the file holds the old text, or the new one when
                   // the disk failed only after the new one was written
};

// Makes the file at path hold text and nothing else, the way careful editors
// save. When a new file can be the old one in all but its text (the same
// owner, group and mode, no ACL or other extended attributes, a single name,
// a folder that lets it be replaced), the text goes to a new file beside the
// old one, reaches the disk and is renamed over it; where the folder may be
// written but not listed (0300), the rename lasts once the file system
// commits it, since such a folder cannot be flushed. Otherwise the old file
// is rewritten in place, under a lock, within the room it has: a longer text
// first makes it longer with spaces, which reach the disk; then the text,
// with spaces over the rest of the old first word, is written in one write.
// So a rewrite reads and writes as much as the old first word and the text
// need, whatever the file's size; one whose old first word ends past the
// first MiB, or that may not be read, is not begun. A file's first word is
// what follows leading white space, up to the next white space, a NUL byte
// or the end of the file. Folders on the way are searched, never listed. A
// link is followed only where the kernel's protected_symlinks rule allows
// it, on every machine. A lock is waited for a few seconds at most. Signals
// that end a program (SIGINT, SIGHUP, SIGTERM, SIGQUIT) take effect only
// once the save is over.
//
// Whatever call fails, and wherever the program is killed or the system
// stops, the file's first word is at every moment the old text's or the new
// text's; in place, spaces may follow either, and then what followed the old
// first word. Where there is no room for the new text (a full disk, a
// file-size limit) the old one stays. A new file beside it is removed when
// the save fails, unless the program is killed or the system stops first.
#if defined(__wasi__)
ReplaceResult replace_file(const std::string& path, const std::string& text);
#else
ReplaceResult replace_file(const std::filesystem::path& path, const std::string& text);
#endif

enum class ReadResult {
    read,          // text holds the file's text (its first MiB)
    no_file,       // nothing has the name, or a folder on the way to it
    not_readable,  // the file, or a folder on the way, may not be read, or a
                   // link on the way is someone else's that is not followed
    failed,        // there is something that cannot be read: a FIFO, a device,
                   // a folder, a kernel's setting, or the reading failed
};

// The text of the file at path, found by the same rules as replace_file, also
// in a folder that may be searched but not listed. It never waits for a FIFO
// or a device, which are not opened, nor, for more than a few seconds, for a
// rewrite in place.
#if defined(__wasi__)
ReadResult read_file(const std::string& path, std::string& text);
#else
ReadResult read_file(const std::filesystem::path& path, std::string& text);
#endif
