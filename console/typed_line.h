// The line the user is typing, as the program's terminal holds it. There, in
// canonical mode, one erase takes back one byte; a double-byte CP932
// character is two bytes, so one erase typed on it must become two, and a
// word erase as many erases as the word has bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace console {

// The special characters of the program's terminal that end or edit a line;
// 0 for one that is switched off.
struct LineKeys {
    bool canonical = true;
    unsigned char erase = 0x7F;
    unsigned char word_erase = 0x17;    // 0 without IEXTEN
    unsigned char kill = 0x15;
    unsigned char literal_next = 0x16;  // 0 without IEXTEN or out of canonical mode
    unsigned char ends[5] = {0x04, 0, 0, 0x03, 0x1C};  // EOF, EOL, EOL2, and INTR, QUIT with ISIG
    unsigned char suspend = 0x1A;  // 0 when the terminal sends no signals
    bool echo_control = true;      // a control character typed is echoed as ^X
    bool flush = true;             // a signal key discards the line being typed (no NOFLSH)
    // A word erase takes back letters, digits, '_' and every character
    // beyond ASCII, after what is none of them (as on Linux, and BSD's
    // ALTWERASE); else what is not blank, after blanks.
    bool alphanumeric_words = true;
};

class TypedLine {
public:
    struct Sent {
        std::string bytes;  // for the program's terminal
        // Where in typed an unquoted suspend key stands (npos: nowhere). The
        // relay stops the program for it; neither it nor what follows it is
        // in bytes or in the line.
        std::size_t suspend = std::string_view::npos;
    };

    // The CP932 bytes typed, up to a suspend key, as they are to be sent to
    // the program's terminal.
    Sent send(std::string_view typed, const LineKeys& keys);

private:
    struct Character {
        unsigned char first;  // its first byte
        unsigned char bytes;  // 1 or 2
    };
    // Takes back the last word: the bytes it had, 0 when the line is empty.
    std::size_t erase_word(const LineKeys& keys);

    std::vector<Character> line_;  // the characters typed since the line began
    bool in_character_ = false;    // the last byte sent was the lead of a double-byte character
    bool quoted_ = false;          // the last byte sent was the literal-next key
};

} // namespace console
