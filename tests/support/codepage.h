// Conversion between UTF-8 and CP932: iconv on POSIX (codepage_posix.cpp),
// the Win32 code page functions on Windows (codepage_win32.cpp).
#pragma once

#include <string>
#include <string_view>

namespace course {

// The UTF-8 text as CP932 bytes; throws std::runtime_error when a character
// has no CP932 form or the text is not UTF-8.
std::string utf8_to_cp932(std::string_view utf8);

// CP932 bytes as UTF-8 text, for messages; a byte that does not start a
// CP932 character is written as \xNN and skipped.
std::string cp932_to_utf8(std::string_view cp932);

} // namespace course
