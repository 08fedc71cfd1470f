#include "typed_line.h"

namespace console {

namespace {

// The first byte of a double-byte character in CP932.
bool is_lead(unsigned char byte)
{
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

bool ends_line(unsigned char byte, const LineKeys& keys)
{
    if (byte == '\n' || byte == '\r' || byte == keys.kill) {
        return true;
    }
    for (const unsigned char end : keys.ends) {
        if (end != 0 && byte == end) {
            return true;
        }
    }
    return false;
}

} // namespace

std::string TypedLine::send(std::string_view typed, const LineKeys& keys)
{
    if (!keys.canonical) {  // the program reads each byte as it comes: no line to keep
        line_.clear();
        in_character_ = false;
        return std::string(typed);
    }
    std::string out;
    for (const char c : typed) {
        const auto byte = static_cast<unsigned char>(c);
        if (in_character_) {  // the second byte of a double-byte character
            in_character_ = false;
            out += c;
        } else if (keys.erase != 0 && byte == keys.erase) {
            const std::size_t count = line_.empty() ? 1 : line_.back().bytes;
            if (!line_.empty()) {
                line_.pop_back();
            }
            out.append(count, c);
        } else if (keys.word_erase != 0 && byte == keys.word_erase) {
            // The terminal takes back the blanks before the cursor, then the word.
            while (!line_.empty() && line_.back().blank) {
                line_.pop_back();
            }
            while (!line_.empty() && !line_.back().blank) {
                line_.pop_back();
            }
            out += c;
        } else if (ends_line(byte, keys)) {
            line_.clear();
            out += c;
        } else {
            in_character_ = is_lead(byte);
            line_.push_back({static_cast<unsigned char>(in_character_ ? 2 : 1), byte == ' ' || byte == '\t'});
            out += c;
        }
    }
    if (line_.size() > 4096) {  // longer than any terminal keeps a line
        line_.erase(line_.begin(), line_.begin() + 1024);
    }
    return out;
}

} // namespace console
