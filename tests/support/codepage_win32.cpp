// CP932 on Windows: the system's own code page 932 tables, through UTF-16.
#include "codepage.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#ifndef NOMINMAX
#define NOMINMAX  // no min and max macros to clash with the standard library
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace course {
namespace {

constexpr UINT cp932_page = 932;

int checked_length(std::size_t size)
{
    if (size > INT_MAX) {
        throw std::runtime_error("text too long to convert");
    }
    return static_cast<int>(size);
}

// The bytes in code page `page` as UTF-16; empty when a byte sequence is not
// valid there (the text itself is not empty).
std::wstring to_wide(UINT page, std::string_view bytes)
{
    const int length = checked_length(bytes.size());
    const int size = ::MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, bytes.data(), length, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    if (size > 0) {
        ::MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, bytes.data(), length, wide.data(), size);
    }
    return wide;
}

// UTF-16 as bytes in code page `page`; false when a character has no form
// there (for CP932, also when only a look-alike would do).
bool from_wide(UINT page, std::wstring_view wide, std::string& bytes)
{
    const int length = checked_length(wide.size());
    const DWORD flags = page == CP_UTF8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL used_default = FALSE;
    BOOL* check = page == CP_UTF8 ? nullptr : &used_default;  // not allowed for UTF-8
    const int size = ::WideCharToMultiByte(page, flags, wide.data(), length, nullptr, 0, nullptr, check);
    if (size <= 0 || used_default) {
        return false;
    }
    bytes.resize(static_cast<std::size_t>(size));
    ::WideCharToMultiByte(page, flags, wide.data(), length, bytes.data(), size, nullptr, nullptr);
    return true;
}

// Where the first character of the UTF-16 text lies that has no CP932 form.
std::string first_unconvertible(std::wstring_view wide)
{
    std::string ignored;
    for (std::size_t i = 0; i < wide.size();) {
        const bool pair = IS_HIGH_SURROGATE(wide[i]) && i + 1 < wide.size() && IS_LOW_SURROGATE(wide[i + 1]);
        const std::size_t units = pair ? 2 : 1;
        if (!from_wide(cp932_page, wide.substr(i, units), ignored)) {
            const unsigned long code = pair ? 0x10000UL + ((wide[i] - 0xD800UL) << 10) + (wide[i + 1] - 0xDC00UL)
                                            : static_cast<unsigned long>(wide[i]);
            char name[16];
            std::snprintf(name, sizeof name, "U+%04lX", code);
            return name;
        }
        i += units;
    }
    return "a character";
}

} // namespace

std::string utf8_to_cp932(std::string_view utf8)
{
    if (utf8.empty()) {
        return {};
    }
    const std::wstring wide = to_wide(CP_UTF8, utf8);
    if (wide.empty()) {
        throw std::runtime_error("text is not UTF-8");
    }
    std::string bytes;
    if (!from_wide(cp932_page, wide, bytes)) {
        throw std::runtime_error("text has no CP932 form: " + first_unconvertible(wide));
    }
    return bytes;
}

std::string cp932_to_utf8(std::string_view cp932)
{
    std::wstring wide = to_wide(cp932_page, cp932);
    if (wide.empty() && !cp932.empty()) {
        // Some bytes are not CP932: go one character at a time.
        for (std::size_t i = 0; i < cp932.size();) {
            const auto byte = static_cast<unsigned char>(cp932[i]);
            const std::size_t length = ::IsDBCSLeadByteEx(cp932_page, byte) && i + 1 < cp932.size() ? 2 : 1;
            const std::wstring one = to_wide(cp932_page, cp932.substr(i, length));
            if (one.empty()) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(byte));
                wide.append(escaped, escaped + std::strlen(escaped));
                ++i;
            } else {
                wide += one;
                i += length;
            }
        }
    }
    std::string utf8;
    from_wide(CP_UTF8, wide, utf8);
    return utf8;
}

} // namespace course
