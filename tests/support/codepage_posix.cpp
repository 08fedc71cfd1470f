// POSIX: the C library's iconv, which knows CP932 independently of the
// compiler that turned the programs' literals into it.
#include "codepage.h"

#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include <iconv.h>

namespace course {
namespace {

// One conversion with iconv. With strict set, a byte sequence that cannot be
// converted throws; otherwise it is written as \xNN and skipped.
std::string convert(std::string_view text, const char* from, const char* to, bool strict)
{
    iconv_t cd = ::iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        throw std::runtime_error(std::string("iconv cannot convert ") + from + " to " + to);
    }
    std::string result;
    std::string input(text);
    char* in = input.data();
    std::size_t in_left = input.size();
    char buffer[4096];
    while (in_left > 0) {
        char* out = buffer;
        std::size_t out_left = sizeof buffer;
        const std::size_t rc = ::iconv(cd, &in, &in_left, &out, &out_left);
        result.append(buffer, static_cast<std::size_t>(out - buffer));
        if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) {
            if (strict) {
                ::iconv_close(cd);
                throw std::runtime_error("text has no " + std::string(to) + " form at byte "
                                         + std::to_string(input.size() - in_left));
            }
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(*in));
            result += escaped;
            ++in;
            --in_left;
        }
    }
    ::iconv_close(cd);
    return result;
}

} // namespace

std::string utf8_to_cp932(std::string_view utf8)
{
    return convert(utf8, "UTF-8", "CP932", true);
}

std::string cp932_to_utf8(std::string_view cp932)
{
    return convert(cp932, "CP932", "UTF-8", false);
}

} // namespace course
