// The parts of safe_save that are the same on every platform.
#include "safe_save_parts.h"

#include <cstdint>
#include <exception>
#include <random>
#include <string>

namespace fs = std::filesystem;

ReplaceResult replace_file(const fs::path& path, const std::string& text)
{
    try {
        return save_carefully(path, text);
    } catch (const std::exception&) {
        // No memory, no source of randomness.
        return ReplaceResult::failed;
    }
}

ReadResult read_file(const fs::path& path, std::string& text)
{
    text.clear();
    ReadResult result = ReadResult::failed;
    try {
        result = read_carefully(path, text);
    } catch (const std::exception&) {
        // No memory.
    }
    if (result != ReadResult::read) {
        text.clear();
    }
    return result;
}

fs::path temporary_name(const fs::path& name, bool shorter)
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
    fs::path temporary = shorter ? fs::path() : name;
    temporary += "." + part + ".tmp";
    return temporary;
}
