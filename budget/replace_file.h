// Saving a small file so that nothing beside it can turn the save into a loss:
// the account book's way of writing kakei.txt back. Each platform has its own
// replace_file (replace_file_posix.cpp, replace_file_win32.cpp); the parts they
// share are in replace_file.cpp.
#pragma once

#include <filesystem>
#include <string>

enum class ReplaceResult {
    replaced,      // the file holds text, or was created holding it
    not_writable,  // the file exists but may not be written; it is left alone
    failed,        // nothing was saved; the file is as it was
};

// Makes the file at path hold text and nothing else. The text goes to a new
// file of an unpredictable name beside the file that is really replaced (the
// final target when path is a symbolic link, which stays a link), keeps the
// old file's permissions, is flushed to the disk and then renamed over it.
// When no file can be made there but the old file may be written, the text is
// written into it in place, under a lock, and then cut to its length.
ReplaceResult replace_file(const std::filesystem::path& path, const std::string& text);

// The shared parts.

// The file that path names once every symbolic link on the way is followed,
// also when the last link points at nothing yet; path itself when it is no
// link. Throws std::filesystem::filesystem_error for a loop of links.
std::filesystem::path final_target(const std::filesystem::path& path);

// A name for a new file beside target that no one can guess beforehand:
// target's name, a random part and ".tmp".
std::filesystem::path temporary_beside(const std::filesystem::path& target);
