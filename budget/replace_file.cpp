// The parts of replace_file that are the same on every platform.
#include "replace_file.h"

#include <cstdint>
#include <random>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

fs::path final_target(const fs::path& path)
{
    fs::path target = path;
    // As many links as the C library of Linux follows before it gives up.
    for (int links = 0; links < 40; ++links) {
        if (!fs::is_symlink(fs::symlink_status(target))) {
            return target;
        }
        // A relative link is read from the folder the link lies in.
        const fs::path next = fs::read_symlink(target);
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    throw fs::filesystem_error("too many symbolic links", path,
                               std::make_error_code(std::errc::too_many_symbolic_link_levels));
}

fs::path temporary_beside(const fs::path& target)
{
    // random_device draws from the system's source of randomness, so another
    // user cannot work the name out and place a file or a link there first.
    std::random_device random;
    const std::uint64_t number =
        (static_cast<std::uint64_t>(random()) << 32) ^ static_cast<std::uint64_t>(random());
    const char* const digits = "0123456789abcdef";
    std::string part;
    for (int shift = 60; shift >= 0; shift -= 4) {
        part += digits[(number >> shift) & 0xf];
    }
    fs::path name = target;
    name += "." + part + ".tmp";
    return name;
}
