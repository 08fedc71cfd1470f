// The save's tests on Windows, which has no owners, ACLs, FIFOs, locks and
// signals in the POSIX sense: the cases that need them are skipped.
#include "machine.h"

#include <stdexcept>

namespace fs = std::filesystem;

namespace machine {
namespace {

[[noreturn]] void not_here()
{
    throw std::logic_error("a case that needs POSIX ran on Windows");
}

} // namespace

bool is_root()
{
    return false;
}

std::string owner_and_attributes(const fs::path&)
{
    return {};
}

void give_to(const fs::path&, int, int)
{
    not_here();
}

HeldFifo::HeldFifo(const fs::path&, const std::string&)
{
    not_here();
}

HeldFifo::~HeldFifo() = default;

bool add_acl_entry(const fs::path&, const std::string&, std::string& reason)
{
    reason = "POSIX ACLs";
    return false;
}

HeldLock::HeldLock(const fs::path&, bool)
{
    not_here();
}

void HeldLock::write(const std::string&)
{
    not_here();
}

void HeldLock::release() {}

int signal_number(const std::string&)
{
    not_here();
}

Program::~Program() = default;

void Program::hold(long pid)
{
    pid_ = pid;
}

void Program::send(int)
{
    not_here();
}

bool Program::wait_until_asleep(std::chrono::milliseconds)
{
    return false;
}

void no_core_files() {}

} // namespace machine
