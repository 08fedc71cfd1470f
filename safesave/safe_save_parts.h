// What the platform parts of safe_save share (safe_save.cpp).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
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

// Where the first word of a file ends, as the book reads it: after leading
// white space (space, \t, \n, \v, \f, \r), at the next white space, a NUL
// byte or the end of the file. read(bytes, size) reads on from where it left
// off: the count read, 0 at the end of the file, -1 when reading fails.
// Nothing when it fails, or when the word ends past the first read_limit
// bytes, the most that read_file hands back.
template <class Read>
std::optional<std::size_t> end_of_first_word(Read read)
{
    bool in_word = false;
    char block[4096];
    for (std::size_t at = 0; at <= read_limit;) {
        const long long got = read(block, std::min(sizeof block, read_limit + 1 - at));
        if (got <= 0) {
            return got == 0 ? std::optional<std::size_t>(at) : std::nullopt;
        }
        for (long long i = 0; i < got; ++i, ++at) {
            const char c = block[i];
            const bool space = c == ' ' || (c >= '\t' && c <= '\r');
            if (c == '\0' || (in_word && space)) {
                return at;
            }
            in_word = in_word || !space;
        }
    }
    return std::nullopt;  // the byte after the first read_limit is in the word
}

// How much of a file of size bytes, whose first word ends at word_end, a
// rewrite in place writes over in one write, from its start: the new text
// and spaces after it, over the whole old first word and one byte past the
// text, so that the first word then is the new text, with no digit of the
// old one left after it. Never more than the file's length once it has room
// for the text.
inline std::size_t bytes_to_cover(std::size_t size, std::size_t word_end, std::size_t text_size)
{
    return std::min(std::max(size, text_size), std::max(word_end, text_size + 1));
}

// replace_file and read_file, as each platform does them; they may throw.
ReplaceResult save_carefully(const std::filesystem::path& path, const std::string& text);
ReadResult read_carefully(const std::filesystem::path& path, std::string& text);

// A name for a new file beside the file called name that no one can guess
// beforehand: name, a random part and ".tmp". The shorter form leaves name
// out, for a name too long to take more.
std::filesystem::path temporary_name(const std::filesystem::path& name, bool shorter);
