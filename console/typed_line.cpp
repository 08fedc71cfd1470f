#include "typed_line.h"

namespace console {

namespace {

// The first byte of a double-byte character in CP932.
bool is_lead(unsigned char byte)
{
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// True when key is switched on and byte is it.
bool is(unsigned char byte, unsigned char key)
{
    return key != 0 && byte == key;
}

bool ends_line(unsigned char byte, const LineKeys& keys)
{
    if (byte == '\n' || byte == '\r' || is(byte, keys.kill)) {
        return true;
    }
    for (const unsigned char end : keys.ends) {
        if (is(byte, end)) {
            return true;
        }
    }
    return false;
}

bool is_blank(unsigned char byte)
{
    return byte == ' ' || byte == '\t';
}

// A character beyond ASCII is part of a word: a UTF-8 terminal on Linux
// takes the first byte of each such character for a letter.
bool in_word(unsigned char first, const LineKeys& keys)
{
    if (!keys.alphanumeric_words) {
        return !is_blank(first);
    }
    return first >= 0x80 || first == '_' || (first >= '0' && first <= '9') || (first >= 'A' && first <= 'Z')
           || (first >= 'a' && first <= 'z');
}

} // namespace

TypedLine::Sent TypedLine::send(std::string_view typed, const LineKeys& keys)
{
    Sent sent;
    if (!keys.canonical) {  // the program reads each byte as it comes: no line to keep
        line_.clear();
        in_character_ = false;
        quoted_ = false;
    }
    for (std::size_t i = 0; i < typed.size(); ++i) {
        const char c = typed[i];
        const auto byte = static_cast<unsigned char>(c);
        if (in_character_) {  // the second byte of a double-byte character
            in_character_ = false;
            sent.bytes += c;
            continue;
        }
        const bool quoted = quoted_;
        quoted_ = false;
        if (!quoted && is(byte, keys.suspend)) {
            sent.suspend = i;
            break;
        }
        if (!keys.canonical) {
            sent.bytes += c;
        } else if (!quoted && is(byte, keys.literal_next)) {
            quoted_ = true;
            sent.bytes += c;
        } else if (!quoted && is(byte, keys.erase)) {
            const std::size_t count = line_.empty() ? 1 : line_.back().bytes;
            if (!line_.empty()) {
                line_.pop_back();
            }
            sent.bytes.append(count, c);
        } else if (!quoted && is(byte, keys.word_erase)) {
            // The terminal's own word erase would take back bytes, not
            // characters: the erase key, once for each byte, takes the word.
            const std::size_t count = erase_word(keys);
            if (count == 0 || keys.erase == 0) {
                sent.bytes += c;
            } else {
                sent.bytes.append(count, static_cast<char>(keys.erase));
            }
        } else if (!quoted && ends_line(byte, keys)) {
            line_.clear();
            sent.bytes += c;
        } else {  // a character of the line; after the literal-next key, whatever it is
            in_character_ = is_lead(byte);
            line_.push_back({byte, static_cast<unsigned char>(in_character_ ? 2 : 1)});
            sent.bytes += c;
        }
    }
    if (line_.size() > 4096) {  // longer than any terminal keeps a line
        line_.erase(line_.begin(), line_.begin() + 1024);
    }
    return sent;
}

std::size_t TypedLine::erase_word(const LineKeys& keys)
{
    std::size_t count = 0;
    while (!line_.empty() && !in_word(line_.back().first, keys)) {
        count += line_.back().bytes;
        line_.pop_back();
    }
    while (!line_.empty() && in_word(line_.back().first, keys)) {
        count += line_.back().bytes;
        line_.pop_back();
    }
    return count;
}

} // namespace console
