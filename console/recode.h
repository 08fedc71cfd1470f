// A conversion from one character set to another that takes its input in
// pieces as they arrive: a character cut between two pieces is kept back
// and converted whole once the rest of it comes.
#pragma once

#include <string>
#include <string_view>

namespace console {

class Recoder {
public:
    // Throws std::runtime_error when this system cannot convert between them.
    Recoder(const char* to, const char* from);
    ~Recoder();
    Recoder(const Recoder&) = delete;
    Recoder& operator=(const Recoder&) = delete;

    // Appends the converted bytes to out. A byte that starts no character of
    // the input set, or a character the output set lacks (all of its bytes),
    // becomes one replacement character (U+FFFD, or '?' where the output set
    // has none).
    void convert(std::string_view in, std::string& out);

    // The input has ended: an unfinished character kept back becomes the
    // replacement character.
    void finish(std::string& out);

private:
    void* handle_;           // the iconv descriptor
    void* measure_;          // the input set to UTF-8: tells how long a character is
    std::string pending_;    // the start of a character cut off by the end of a piece
    std::string replacement_;
};

// True for the names a system gives to Shift_JIS and its Windows form
// CP932, which need no conversion: "SHIFT_JIS", "SJIS", "CP932", ...
bool is_shift_jis(std::string_view charset);

} // namespace console
