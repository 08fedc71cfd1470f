// What the platform parts of safe_save share (safe_save.cpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <thread>

#include "safe_save.h"

// How long a lock, or a file another program holds, is waited for.
constexpr std::chrono::seconds longest_wait{3};

// The most of a file that read_file hands back.
constexpr std::size_t read_limit = std::size_t{1} << 20;

// Tries again every 20 ms until attempt() succeeds or longest_wait has passed;
// false then.
template <class Attempt>
bool retry_for_a_while(Attempt attempt)
{
    const auto deadline = std::chrono::steady_clock::now() + longest_wait;
    while (!attempt()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// replace_file and read_file, as each platform does them; they may throw.
ReplaceResult save_carefully(const std::filesystem::path& path, const std::string& text);
ReadResult read_carefully(const std::filesystem::path& path, std::string& text);

// A name for a new file beside the file called name that no one can guess
// beforehand: name, a random part and ".tmp". The shorter form leaves name
// out, for a name too long to take more.
std::filesystem::path temporary_name(const std::filesystem::path& name, bool shorter);
