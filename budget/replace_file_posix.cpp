// replace_file with the calls of POSIX systems. The data reaches the disk
// through fsync, of the new file before the rename and of its folder after it.
#include "replace_file.h"

#include <cerrno>
#include <exception>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A file descriptor, closed when the object goes.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }

    // Closes now; a close can report a write that failed late.
    bool close()
    {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// The new file beside the old one, removed again unless it took the old one's place.
class TemporaryFile {
public:
    explicit TemporaryFile(fs::path path, int fd) : path_(std::move(path)), file_(fd) {}
    ~TemporaryFile()
    {
        if (!kept_) {
            ::unlink(path_.c_str());
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const fs::path& path() const { return path_; }
    Descriptor& file() { return file_; }
    void keep() { kept_ = true; }

private:
    fs::path path_;
    Descriptor file_;
    bool kept_ = false;
};

// Writes all of text at the start of the file.
bool write_all(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n =
            ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Gives the new file the old one's owner, group and permission bits. A process
// that may not give a file away (EPERM) keeps the group if it may, else neither.
bool copy_owner_and_mode(int fd, const struct stat& old_status)
{
    if (::fchown(fd, old_status.st_uid, old_status.st_gid) != 0) {
        if (errno != EPERM) {
            return false;
        }
        if (::fchown(fd, static_cast<uid_t>(-1), old_status.st_gid) != 0 && errno != EPERM) {
            return false;
        }
    }
    // After fchown, which may clear the set-user-ID and set-group-ID bits.
    return ::fchmod(fd, old_status.st_mode & 07777) == 0;
}

// The fallback when nothing can be made beside the old file: the text is
// written over the old one, which is cut to its length only afterwards, so a
// write that fails never leaves it empty. The lock keeps two writers from
// mixing their texts; it goes when the descriptor is closed.
ReplaceResult write_in_place(int fd, const std::string& text)
{
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;  // from the start, length 0: the whole file
    while (::fcntl(fd, F_SETLKW, &lock) != 0) {
        if (errno != EINTR) {
            return ReplaceResult::failed;
        }
    }
    if (!write_all(fd, text) || ::ftruncate(fd, static_cast<off_t>(text.size())) != 0
        || ::fsync(fd) != 0) {
        return ReplaceResult::failed;
    }
    return ReplaceResult::replaced;
}

// Makes the rename itself last through a crash. The file already holds the
// new text by then, so a folder that cannot be synced does not fail the save.
void sync_folder(const fs::path& folder)
{
    Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.is_open()) {
        ::fsync(dir.get());
    }
}

ReplaceResult replace_safely(const fs::path& path, const std::string& text)
{
    const fs::path target = final_target(path);
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");

    // The old file is opened to be written, without emptying it: whether it
    // opens is whether it may be written, and it is needed for the fallback.
    // O_NONBLOCK keeps a FIFO of that name from holding the program up.
    Descriptor old_file(::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat old_status {};
    if (!old_file.is_open()) {
        if (errno != ENOENT) {
            return ReplaceResult::not_writable;
        }
    } else if (::fstat(old_file.get(), &old_status) != 0 || !S_ISREG(old_status.st_mode)) {
        return ReplaceResult::failed;
    }

    // O_EXCL and O_NOFOLLOW: a file or a link that is already there under the
    // name is never opened. A file that replaces an old one starts private
    // and is given the old one's mode below; a file of its own gets 0666 less
    // the umask, as a plain ofstream would.
    const mode_t mode = old_file.is_open() ? 0600 : 0666;
    int fd = -1;
    fs::path name;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        name = temporary_beside(target);
        fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        return old_file.is_open() ? write_in_place(old_file.get(), text) : ReplaceResult::failed;
    }
    TemporaryFile temporary(name, fd);

    if (old_file.is_open() && !copy_owner_and_mode(temporary.file().get(), old_status)) {
        return ReplaceResult::failed;
    }
    if (!write_all(temporary.file().get(), text) || ::fsync(temporary.file().get()) != 0
        || !temporary.file().close()) {
        return ReplaceResult::failed;
    }
    if (::rename(temporary.path().c_str(), target.c_str()) != 0) {
        return ReplaceResult::failed;
    }
    temporary.keep();
    sync_folder(folder);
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
