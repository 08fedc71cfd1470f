// Reading and saving a small file on a machine that others share, so that no
// save loses what the old file had: its text, owner, group, mode, ACL, its
// other names, or the file a link of someone else's points at. Each platform
// has its own part (safe_save_posix.cpp, safe_save_win32.cpp); the parts they
// share are in safe_save.cpp.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

enum class ReplaceResult {
    replaced,      // the file holds text, or was created holding it
    not_writable,  // the file exists but may not be written; it is left alone
    failed,        // nothing was saved; the file is as it was
};

// Makes the file at path hold text and nothing else, the way careful editors
// save. When a new file can be the old one in all but its text (the same
// owner, group and mode, no ACL or other extended attributes, a single name,
// a folder that lets it be replaced), the text goes to a new file beside the
// old one, reaches the disk and is renamed over it. Otherwise the old file is
// rewritten in place, under a lock, so that its first word is whole at every
// moment. A link is followed only where the kernel's protected_symlinks rule
// allows it, on every machine. A lock is waited for a few seconds at most.
// Signals that end a program (SIGINT, SIGHUP, SIGTERM, SIGQUIT) take effect
// only once the save is over, and no new file is ever left behind.
ReplaceResult replace_file(const std::filesystem::path& path, const std::string& text);

// The text of the file at path (its first MiB), found by the same rules; none
// when there is no regular file there that may be read. It never waits for a
// FIFO or a device, which count as no file and are not opened.
std::optional<std::string> read_file(const std::filesystem::path& path);
