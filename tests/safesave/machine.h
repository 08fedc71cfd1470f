// What the save's tests do to files and programs that only POSIX systems
// have words for: owners, ACLs, FIFOs, locks and signals (machine_posix.cpp).
// On Windows (machine_win32.cpp) the cases that need them are skipped.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace machine {

bool is_root();

// A file's owner, group and extended attributes (an ACL among them), as text.
std::string owner_and_attributes(const std::filesystem::path& path);

// Gives the file, or the link itself, to uid and gid.
void give_to(const std::filesystem::path& path, int uid, int gid);

// A FIFO that holds text, held open for writing as another program would
// hold it, so that a reader that takes it for a file reads the text.
class HeldFifo {
public:
    HeldFifo(const std::filesystem::path& path, const std::string& text);
    ~HeldFifo();
    HeldFifo(const HeldFifo&) = delete;
    HeldFifo& operator=(const HeldFifo&) = delete;

private:
    int fd_ = -1;
};

// Adds an entry such as "u:2007:rw" to the file's ACL with setfacl; false,
// with the reason, when setfacl is missing or the file system has no ACLs.
bool add_acl_entry(const std::filesystem::path& path, const std::string& entry,
                   std::string& reason);

// A lock on the whole file, held as another program would hold it.
class HeldLock {
public:
    HeldLock(const std::filesystem::path& path, bool shared);
    ~HeldLock() { release(); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    // Writes text over the file and cuts it there, while the lock is held.
    void write(const std::string& text);
    void release();

private:
    int fd_ = -1;
};

// The number of a signal named "SIGINT", "SIGHUP", "SIGTERM" or "SIGQUIT".
int signal_number(const std::string& name);

// A started program, held by a descriptor of its own (a pidfd), so that a
// signal sent after it has ended reaches no other process that took its id.
class Program {
public:
    Program() = default;
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    void hold(long pid);
    void send(int signal);
    // Waits until the program sleeps (nanosleep), as the save does between
    // two tries of a lock another holds: true then. False once within has
    // passed, the program has ended, or this machine cannot tell (Linux's
    // /proc/PID/syscall tells).
    bool wait_until_asleep(std::chrono::milliseconds within);

private:
    int fd_ = -1;
    long pid_ = -1;
};

// A program ended by SIGQUIT leaves no core file in the book's folder.
void no_core_files();

} // namespace machine
