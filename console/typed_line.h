// The line the user is typing, as the program's terminal holds it. There, in
// canonical mode, one erase takes back one byte; a double-byte CP932
// character is two bytes, so one erase typed on it must become two.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace console {

// The special characters of the program's terminal that end or edit a line;
// 0 for one that is switched off.
struct LineKeys {
    bool canonical = true;
    unsigned char erase = 0x7F;
    unsigned char word_erase = 0x17;
    unsigned char kill = 0x15;
    unsigned char ends[6] = {0x04, 0x03, 0x1C, 0x1A, 0, 0};  // EOF, INTR, QUIT, SUSP, EOL, EOL2
    unsigned char suspend = 0x1A;  // 0 when the terminal sends no signals
    bool echo_control = true;      // a control character typed is echoed as ^X
    bool flush = true;             // a signal key discards the line being typed (no NOFLSH)
};

class TypedLine {
public:
    // The CP932 bytes typed, as they are to be sent to the program's terminal.
    std::string send(std::string_view typed, const LineKeys& keys);

private:
    struct Character {
        unsigned char bytes;  // 1 or 2
        bool blank;           // a space or a tab, where a word erase stops
    };
    std::vector<Character> line_;  // the characters typed since the line began
    bool in_character_ = false;    // the last byte sent was the lead of a double-byte character
};

} // namespace console
