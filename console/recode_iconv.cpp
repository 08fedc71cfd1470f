// Recoder on iconv (glibc's own, or libiconv where the C library has none).
#include "recode.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <stdexcept>

#include <iconv.h>

namespace console {

namespace {

iconv_t descriptor(void* handle) { return static_cast<iconv_t>(handle); }

const iconv_t no_descriptor = reinterpret_cast<iconv_t>(static_cast<std::intptr_t>(-1));

// Converts one complete text with a descriptor of its own; empty when it cannot.
std::string convert_once(const char* to, const char* from, std::string text)
{
    const iconv_t cd = iconv_open(to, from);
    if (cd == no_descriptor) {
        return {};
    }
    std::string out(text.size() * 4 + 8, '\0');
    char* in = text.data();
    std::size_t in_left = text.size();
    char* at = out.data();
    std::size_t out_left = out.size();
    const bool ok = iconv(cd, &in, &in_left, &at, &out_left) != static_cast<std::size_t>(-1)
                    && iconv(cd, nullptr, nullptr, &at, &out_left) != static_cast<std::size_t>(-1);
    iconv_close(cd);
    if (!ok) {
        return {};
    }
    out.resize(out.size() - out_left);
    return out;
}

// The length of the UTF-8 character that starts at text: 1 for a byte that starts none.
std::size_t utf8_length(const char* text, std::size_t size)
{
    const auto lead = static_cast<unsigned char>(text[0]);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3
                                              : lead >= 0xC0   ? 2
                                                               : 1;
    if (length > size) {
        return 1;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            return 1;
        }
    }
    return length;
}

} // namespace

Recoder::Recoder(const char* to, const char* from)
    : handle_(nullptr), from_utf8_(std::string_view(from) == "UTF-8")
{
    const iconv_t cd = iconv_open(to, from);
    if (cd == no_descriptor) {
        throw std::runtime_error(std::string("this system cannot convert ") + from + " to " + to);
    }
    handle_ = cd;
    replacement_ = convert_once(to, "UTF-8", "\xEF\xBF\xBD");
    if (replacement_.empty()) {
        replacement_ = "?";
    }
}

Recoder::~Recoder()
{
    iconv_close(descriptor(handle_));
}

void Recoder::convert(std::string_view piece, std::string& out)
{
    std::string in = pending_;
    in.append(piece);
    pending_.clear();

    char* at = in.data();
    std::size_t left = in.size();
    while (left > 0) {
        const std::size_t start = out.size();
        out.resize(start + left * 4 + 16);
        char* to = out.data() + start;
        std::size_t room = out.size() - start;
        const std::size_t result = iconv(descriptor(handle_), &at, &left, &to, &room);
        const int error = errno;
        out.resize(out.size() - room);
        if (result != static_cast<std::size_t>(-1)) {
            break;
        }
        if (error == E2BIG) {
            continue;  // more room on the next turn
        }
        if (error == EINVAL) {  // a character cut off at the end: wait for the rest
            pending_.assign(at, left);
            break;
        }
        // EILSEQ: no character starts here, or the output set lacks it.
        const std::size_t skip = from_utf8_ ? utf8_length(at, left) : 1;
        out += replacement_;
        at += skip;
        left -= skip;
        iconv(descriptor(handle_), nullptr, nullptr, nullptr, nullptr);
    }
}

void Recoder::finish(std::string& out)
{
    if (!pending_.empty()) {
        out += replacement_;
        pending_.clear();
    }
    iconv(descriptor(handle_), nullptr, nullptr, nullptr, nullptr);
}

bool is_shift_jis(std::string_view charset)
{
    std::string name;
    for (const char c : charset) {
        if (c != '-' && c != '_') {
            name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    return name == "SHIFTJIS" || name == "SJIS" || name == "CP932" || name == "WINDOWS31J"
           || name == "MSKANJI" || name == "CSSHIFTJIS" || name == "IBM943";
}

} // namespace console
