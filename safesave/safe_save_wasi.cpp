// safe_save in a page of the course book (WASI): the file system is the
// page's own (book/browser/wasi.js), kept in the browser's storage and shared with no
// other user or program, so the save needs no locks, links or owners: the text
// goes to a new file, which is renamed over the old one once it is complete.
// The page stores a file when it is closed, renamed or removed, so a save that
// fails anywhere leaves the old file as it was.
#include "safe_save.h"

#include <cerrno>
#include <cstddef>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The most of a file that read_file hands back, as on the other platforms.
constexpr std::size_t read_limit = std::size_t{1} << 20;

bool refused(int error)
{
    return error == EACCES || error == EPERM || error == EROFS;
}

bool write_all(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace

ReplaceResult replace_file(const std::string& path, const std::string& text)
{
    // No one else writes here, so a fixed name beside the file will do; a new
    // file left by a page closed in the middle of a save is simply written over.
    const std::string temporary = path + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        return refused(errno) ? ReplaceResult::not_writable : ReplaceResult::failed;
    }
    const bool written = write_all(fd, text);
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        ::unlink(temporary.c_str());
        return ReplaceResult::failed;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return refused(error) ? ReplaceResult::not_writable : ReplaceResult::failed;
    }
    return ReplaceResult::replaced;
}

ReadResult read_file(const std::string& path, std::string& text)
{
    text.clear();
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        return errno == ENOENT || errno == ENOTDIR ? ReadResult::no_file
               : refused(errno)                    ? ReadResult::not_readable
                                                   : ReadResult::failed;
    }
    struct stat status {};
    ReadResult result = ReadResult::read;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        result = ReadResult::failed;
    }
    char block[4096];
    while (result == ReadResult::read && text.size() < read_limit) {
        const ssize_t got = ::read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            result = ReadResult::failed;
        } else if (got == 0) {
            break;
        } else {
            text.append(block, static_cast<std::size_t>(got));
        }
    }
    ::close(fd);
    if (result != ReadResult::read) {
        text.clear();
    } else if (text.size() > read_limit) {
        text.resize(read_limit);
    }
    return result;
}
