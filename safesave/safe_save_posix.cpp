// safe_save with the calls of POSIX systems (Linux). Every file is reached
// through the folder it lies in, held open, so that nothing renamed on the way
// can send a write elsewhere; a folder is opened only to reach what it holds,
// so one that may be searched but not listed is no obstacle. The data reaches
// the disk through fsync. The calls that change files are made through
// save_calls().
#include "safe_save.h"
#include "safe_save_calls.h"
#include "safe_save_parts.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <linux/magic.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace fs = std::filesystem;

SaveCalls& save_calls()
{
    static SaveCalls calls = {
        [](int folder, const char* name, int flags, mode_t mode) {
            return ::openat(folder, name, flags, mode);
        },
        ::pwrite, ::fsync, ::ftruncate, ::fchmod, ::fchown, ::renameat, ::close};
    return calls;
}

namespace {

// A file descriptor, closed when the object goes.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }
    void reset(int fd = -1)
    {
        if (fd_ >= 0) {
            save_calls().close(fd_);
        }
        fd_ = fd;
    }
    // Closes now; a close can report a write that failed late.
    bool close()
    {
        const int fd = std::exchange(fd_, -1);
        return save_calls().close(fd) == 0;
    }

private:
    int fd_;
};

// What open_book found: the folder the file lies in, held open, its name
// there, and the file itself, open, when it exists and may be opened.
struct Book {
    Descriptor folder;
    std::string name;
    Descriptor file;
    struct stat status {};  // of the file; st_mode 0 until a regular file is found
};

// How the walk opens a folder: to search it, not to list it, so that a folder
// of mode 0300 (written, not listed) or 0111 (searched only) can be passed or
// saved in. The *at calls, fstat and fstatfs take such a descriptor.
#if defined(O_PATH)
constexpr int folder_access = O_PATH;
#elif defined(O_SEARCH)
constexpr int folder_access = O_SEARCH;
#else
constexpr int folder_access = O_RDONLY;
#endif

bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The kernel's protected_symlinks rule: in a sticky folder that everyone may
// write, a link is followed only when it belongs to the follower or to the
// folder's owner, since anyone else there may have planted it.
bool may_follow(int folder, const struct stat& link)
{
    struct stat status {};
    if (::fstat(folder, &status) != 0) {
        return false;
    }
    const bool shared = (status.st_mode & S_ISVTX) != 0 && (status.st_mode & S_IWOTH) != 0;
    return !shared || link.st_uid == ::geteuid() || link.st_uid == status.st_uid;
}

// Files of procfs, sysfs and their kind look regular but are the kernel's
// settings: they are never taken for a book.
bool on_pseudo_file_system(int fd)
{
    struct statfs status {};
    if (::fstatfs(fd, &status) != 0) {
        return true;
    }
    const auto type = static_cast<unsigned long>(status.f_type);
    const std::initializer_list<unsigned long> pseudo_types = {
        PROC_SUPER_MAGIC, SYSFS_MAGIC, DEBUGFS_MAGIC, TRACEFS_MAGIC, SECURITYFS_MAGIC,
        CGROUP_SUPER_MAGIC, CGROUP2_SUPER_MAGIC, BPF_FS_MAGIC, PSTOREFS_MAGIC, EFIVARFS_MAGIC,
        SELINUX_MAGIC, SMACK_MAGIC, BINFMTFS_MAGIC, NSFS_MAGIC};
    for (const unsigned long pseudo : pseudo_types) {
        if (type == pseudo) {
            return true;
        }
    }
    return false;
}

// Walks path one name at a time, each from the folder before it, held open,
// and follows links as the kernel does, but by may_follow on every machine.
// What is checked is what is opened: each name is opened with O_NOFOLLOW and
// must be the file its status was taken of (ESTALE when another save put a
// new file there in between). Only a regular file is opened, and without
// waiting. Returns 0, or an errno value; ENOENT with book.name set when only
// the last name is missing, so that the file can be made there.
int walk_to_book(const fs::path& path, int access, Book& book)
{
    std::vector<std::string> names;  // still to walk, the next one last
    const auto walk_also = [&names](const fs::path& more) {
        std::vector<std::string> parts;
        for (const fs::path& part : more.relative_path()) {
            if (!part.empty()) {
                parts.push_back(part.string());
            }
        }
        names.insert(names.end(), parts.rbegin(), parts.rend());
    };
    walk_also(path);
    book.folder.reset(::open(path.is_absolute() ? "/" : ".", folder_access | O_DIRECTORY | O_CLOEXEC));
    for (int links = 0; book.folder.is_open() && !names.empty();) {
        const std::string name = names.back();
        names.pop_back();
        struct stat status {};
        if (::fstatat(book.folder.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (names.empty()) {
                book.name = name;
            }
            return errno;
        }
        if (S_ISLNK(status.st_mode)) {
            if (++links > 40) {
                return ELOOP;
            }
            if (!may_follow(book.folder.get(), status)) {
                return EPERM;
            }
            char target[PATH_MAX];
            const ssize_t length =
                ::readlinkat(book.folder.get(), name.c_str(), target, sizeof target);
            if (length < 0 || static_cast<std::size_t>(length) == sizeof target) {
                return length < 0 ? errno : ENAMETOOLONG;
            }
            const fs::path next(std::string(target, static_cast<std::size_t>(length)));
            if (next.is_absolute()) {
                book.folder.reset(::open("/", folder_access | O_DIRECTORY | O_CLOEXEC));
            }
            walk_also(next);
        } else if (!names.empty()) {
            book.folder.reset(save_calls().openat(
                book.folder.get(), name.c_str(),
                folder_access | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
        } else if (!S_ISREG(status.st_mode) || on_pseudo_file_system(book.folder.get())) {
            return ENODEV;  // a FIFO, a device, a folder, procfs: no book, and not even opened
        } else {
            book.name = name;
            book.status = status;
            book.file.reset(save_calls().openat(book.folder.get(), name.c_str(),
                                                access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                                                0));
            if (!book.file.is_open()) {
                return errno;
            }
            if (::fstat(book.file.get(), &book.status) != 0 || !same_file(book.status, status)) {
                book.file.reset();
                return ESTALE;
            }
            if (on_pseudo_file_system(book.file.get())) {
                book.file.reset();
                return ENODEV;
            }
            return 0;
        }
    }
    return book.folder.is_open() ? EISDIR : errno;
}

// walk_to_book, once more from the start when another save got in between.
int open_book(const fs::path& path, int access, Book& book)
{
    int error = ESTALE;
    for (int attempt = 0; attempt < 10 && error == ESTALE; ++attempt) {
        book.file.reset();
        book.folder.reset();
        book.name.clear();
        book.status = {};
        error = walk_to_book(path, access, book);
    }
    return error;
}

// Holds back the signals that end a program while a save runs: they take
// effect once it is over, when nothing is left half done.
class HeldSignals {
public:
    HeldSignals()
    {
        sigset_t ending;
        sigemptyset(&ending);
        for (const int signal : {SIGINT, SIGHUP, SIGTERM, SIGQUIT}) {
            sigaddset(&ending, signal);
        }
        pthread_sigmask(SIG_BLOCK, &ending, &before_);
    }
    ~HeldSignals() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;

private:
    sigset_t before_;
};

// A lock of this kind (F_RDLCK, F_WRLCK) on the whole file, waited for a few
// seconds at most.
bool lock(int fd, short kind)
{
    struct flock lock {};
    lock.l_type = kind;
    lock.l_whence = SEEK_SET;  // from the start, length 0: the whole file
    int error = 0;
    const bool over = retry_for_a_while([&] {
        error = ::fcntl(fd, F_SETLK, &lock) == 0 ? 0 : errno;
        return error != EACCES && error != EAGAIN && error != EINTR;
    });
    return over && error == 0;
}

// Writes all of text into the file from offset on.
bool write_at(int fd, const std::string& text, std::size_t offset)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = save_calls().pwrite(fd, text.data() + done, text.size() - done,
                                              static_cast<off_t>(offset + done));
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

// Whether a file of this many bytes is within the file-size limit (ulimit
// -f). Past it a write is cut short, and the program ended by SIGXFSZ.
bool within_size_limit(std::size_t bytes)
{
    rlimit limit{};
    return ::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY
           || bytes <= limit.rlim_cur;
}

// Rewrites the file in place so that its first word is whole at every
// moment, the text never needs room that the disk may not have, and what is
// read and written is bounded by the old first word and the text, whatever
// the file's size: a longer text first makes the file longer with spaces
// after the old text, which reach the disk; then the text, with spaces over
// the rest of the old first word and one more, is written in one write and
// reaches the disk before the file is cut to the text's length. A first word
// that ends past the first MiB is left alone: the save fails. A reader that
// takes a shared lock (read_file) sees the old text or the new.
ReplaceResult write_in_place(int fd, const std::string& text)
{
    struct stat status {};
    if (!lock(fd, F_WRLCK) || ::fstat(fd, &status) != 0) {
        return ReplaceResult::failed;
    }
    off_t offset = 0;
    const std::optional<std::size_t> word_end = end_of_first_word([&](char* bytes, std::size_t size) {
        ssize_t n = -1;
        do {
            n = ::pread(fd, bytes, size, offset);
        } while (n < 0 && errno == EINTR);
        offset += n > 0 ? n : 0;
        return static_cast<long long>(n);
    });
    if (!word_end) {
        return ReplaceResult::failed;  // unreadable, or a first word past the first MiB
    }
    const auto size = static_cast<std::size_t>(status.st_size);
    const std::size_t covered = bytes_to_cover(size, *word_end, text.size());
    const SaveCalls& calls = save_calls();
    if (!within_size_limit(covered)) {
        return ReplaceResult::failed;  // a write would be cut short inside the first word
    }
    if (text.size() > size
        && (!write_at(fd, std::string(text.size() - size, ' '), size) || calls.fsync(fd) != 0)) {
        return ReplaceResult::failed;  // the old text is whole, perhaps with spaces after it
    }
    std::string padded = text;
    padded.resize(covered, ' ');
    if (!write_at(fd, padded, 0) || calls.fsync(fd) != 0) {
        return ReplaceResult::failed;
    }
    if (size > text.size()
        && (calls.ftruncate(fd, static_cast<off_t>(text.size())) != 0 || calls.fsync(fd) != 0)) {
        return ReplaceResult::failed;
    }
    return ReplaceResult::replaced;
}

// The new file beside the old one, removed again unless it took the old one's place.
class TemporaryFile {
public:
    TemporaryFile(int folder, std::string name, int fd)
        : folder_(folder), name_(std::move(name)), file_(fd)
    {
    }
    ~TemporaryFile()
    {
        if (!kept_) {
            ::unlinkat(folder_, name_.c_str(), 0);
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const std::string& name() const { return name_; }
    Descriptor& file() { return file_; }
    void keep() { kept_ = true; }

private:
    int folder_;
    std::string name_;
    Descriptor file_;
    bool kept_ = false;
};

// A new file beside the book under a name no one can guess, or -1 with errno.
// A name too long to take a temporary's ending gets the shorter form.
int create_temporary(const Book& book, mode_t mode, std::string& name)
{
    bool shorter = false;
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = temporary_name(book.name, shorter).string();
        const int fd = save_calls().openat(book.folder.get(), name.c_str(),
                                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || (errno != EEXIST && (errno != ENAMETOOLONG || shorter))) {
            return fd;
        }
        shorter = shorter || errno == ENAMETOOLONG;
    }
    errno = EEXIST;
    return -1;
}

// Makes a rename in the folder last through a crash, by the folder's fsync,
// which needs the folder open for reading. A folder that may be written but
// not listed (0300) cannot be: there the rename reaches the disk with the
// file system's next commit, and a crash before it leaves the old book, whole
// (the new file's data was on the disk before the rename), as does a failed
// fsync here, which is not reported either. A syncfs would flush every
// user's files on that file system, while the save holds back signals.
void sync_folder(int folder)
{
    Descriptor listed(save_calls().openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (listed.is_open()) {
        save_calls().fsync(listed.get());
    }
}

enum class Renamed {
    yes,
    not_here,
    changed,
    failed,
};

// Puts a new file holding text in the book's place. not_here when only
// writing in place keeps what the book has: the folder may take no new file
// (EACCES, EPERM, EROFS), or the new file cannot be given the book's owner
// and group (the book is another user's, which in a sticky folder also keeps
// it from being replaced); changed when the name no longer is the file that
// was opened (another session saved meanwhile).
Renamed rename_over(const Book& book, const std::string& text)
{
    const bool exists = book.file.is_open();
    if (!within_size_limit(text.size())) {
        return Renamed::failed;
    }
    const SaveCalls& calls = save_calls();
    std::string name;
    const int fd = create_temporary(book, exists ? 0600 : 0666, name);
    if (fd < 0) {
        return exists && (errno == EACCES || errno == EPERM || errno == EROFS) ? Renamed::not_here
                                                                               : Renamed::failed;
    }
    TemporaryFile temporary(book.folder.get(), name, fd);
    if (exists) {
        struct stat made {};
        if (::fstat(fd, &made) != 0) {
            return Renamed::failed;
        }
        if ((made.st_uid != book.status.st_uid || made.st_gid != book.status.st_gid)
            && calls.fchown(fd, book.status.st_uid, book.status.st_gid) != 0) {
            return errno == EPERM ? Renamed::not_here : Renamed::failed;
        }
        // After fchown, which may clear the set-user-ID and set-group-ID bits.
        if (calls.fchmod(fd, book.status.st_mode & 07777) != 0) {
            return Renamed::failed;
        }
    }
    if (!write_at(fd, text, 0) || calls.fsync(fd) != 0 || !temporary.file().close()) {
        return Renamed::failed;
    }
    // The name must still be the file that was opened (or none, for a new book).
    struct stat now {};
    const bool there =
        ::fstatat(book.folder.get(), book.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
    if (there != exists || (exists && !same_file(now, book.status))) {
        return Renamed::changed;
    }
    if (calls.renameat(book.folder.get(), name.c_str(), book.folder.get(), book.name.c_str()) != 0) {
        return Renamed::failed;
    }
    temporary.keep();
    sync_folder(book.folder.get());
    return Renamed::yes;
}

} // namespace

ReplaceResult save_carefully(const fs::path& path, const std::string& text)
{
    const HeldSignals held;  // released last, once the new file is gone or in place
    // Once more from the start when another save got in between, a few times.
    for (int attempt = 0; attempt < 10; ++attempt) {
        Book book;
        // For reading too, since a rewrite in place first finds where the old
        // first word ends; a book that may be written but not read can still
        // be replaced by a new file.
        int error = open_book(path, O_RDWR, book);
        if (error == EACCES && book.status.st_mode != 0) {
            error = open_book(path, O_WRONLY, book);
        }
        if (error != 0 && !(error == ENOENT && !book.name.empty())) {
            const bool refused = error == EACCES || error == EPERM || error == EROFS;
            return refused && book.status.st_mode != 0 ? ReplaceResult::not_writable
                                                       : ReplaceResult::failed;
        }
        // A new file would lose the book's ACL, its extended attributes (none
        // is copied) and its other names.
        if (book.file.is_open()) {
            const ssize_t attributes = ::flistxattr(book.file.get(), nullptr, 0);
            if (book.status.st_nlink != 1 || attributes > 0
                || (attributes < 0 && errno != ENOTSUP)) {
                return write_in_place(book.file.get(), text);
            }
        }
        switch (rename_over(book, text)) {
        case Renamed::yes:
            return ReplaceResult::replaced;
        case Renamed::not_here:
            return write_in_place(book.file.get(), text);
        case Renamed::changed:
            continue;
        case Renamed::failed:
            return ReplaceResult::failed;
        }
    }
    return ReplaceResult::failed;
}

ReadResult read_carefully(const fs::path& path, std::string& text)
{
    Book book;
    const int error = open_book(path, O_RDONLY, book);
    if (error == ENOENT) {
        return ReadResult::no_file;
    }
    if (error == EACCES || error == EPERM) {
        return ReadResult::not_readable;
    }
    if (error != 0) {
        return ReadResult::failed;
    }
    // A rewrite in place is let finish first. Past the wait the text is read
    // all the same: its first word is whole throughout a rewrite.
    lock(book.file.get(), F_RDLCK);
    char buffer[4096];
    while (text.size() < read_limit) {
        const ssize_t n =
            ::read(book.file.get(), buffer, std::min(sizeof buffer, read_limit - text.size()));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return ReadResult::failed;
        }
        if (n == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return ReadResult::read;
}
