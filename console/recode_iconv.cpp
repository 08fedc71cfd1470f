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

// The length of the character that starts text in the set cd converts
// from: the fewest bytes that convert whole. One byte where no character
// starts, so that a byte that is no character costs one replacement.
std::size_t character_length(iconv_t cd, const char* text, std::size_t size)
{
    const std::size_t longest = size < 16 ? size : 16;  // MB_LEN_MAX in glibc
    for (std::size_t length = 1; length <= longest; ++length) {
        char* in = const_cast<char*>(text);
        std::size_t in_left = length;
        char room[64];
        char* out = room;
        std::size_t out_left = sizeof room;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &in, &in_left, &out, &out_left) != static_cast<std::size_t>(-1)) {
            return length;
        }
        if (errno != EINVAL) {  // EILSEQ: these bytes start no character
            break;
        }
    }
    return 1;
}

} // namespace

Recoder::Recoder(const char* to, const char* from)
    : handle_(nullptr), measure_(nullptr)
{
    const iconv_t cd = iconv_open(to, from);
    if (cd == no_descriptor) {
        throw std::runtime_error(std::string("this system cannot convert ") + from + " to " + to);
    }
    handle_ = cd;
    // UTF-8 has every character, so this one fails only where no character starts.
    const iconv_t measure = iconv_open("UTF-8", from);
    if (measure == no_descriptor) {
        iconv_close(cd);
        throw std::runtime_error(std::string("this system cannot convert ") + from + " to UTF-8");
    }
    measure_ = measure;
    replacement_ = convert_once(to, "UTF-8", "\xEF\xBF\xBD");
    if (replacement_.empty()) {
        replacement_ = "?";
    }
}

Recoder::~Recoder()
{
    iconv_close(descriptor(handle_));
    iconv_close(descriptor(measure_));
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
        // EILSEQ: no character starts here, or the output set lacks it; one
        // replacement stands for the whole character, all of its bytes.
        const std::size_t skip = character_length(descriptor(measure_), at, left);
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
