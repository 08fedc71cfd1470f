#include "transcript.h"

#include <algorithm>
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

std::size_t line_number_at(std::string_view text, std::size_t offset)
{
    return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

std::string line_at(std::string_view text, std::size_t offset)
{
    const std::size_t begin = text.rfind('\n', offset == 0 ? 0 : offset - 1);
    const std::size_t start = (begin == std::string_view::npos || offset == 0) ? 0 : begin + 1;
    const std::size_t end = text.find('\n', offset);
    return std::string(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

} // namespace

std::string cp932(std::string_view utf8)
{
    return convert(utf8, "UTF-8", "CP932", true);
}

std::string to_utf8(std::string_view cp932_bytes)
{
    return convert(cp932_bytes, "CP932", "UTF-8", false);
}

::testing::AssertionResult same_text(std::string_view expected_utf8, std::string_view actual)
{
    const std::string expected = cp932(expected_utf8);
    if (expected == actual) {
        return ::testing::AssertionSuccess();
    }
    const auto mismatch = std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end());
    const auto offset = static_cast<std::size_t>(mismatch.first - expected.begin());
    return ::testing::AssertionFailure()
           << "the bytes differ at offset " << offset << ", in line "
           << line_number_at(expected, offset) << "\n"
           << "  expected line: " << to_utf8(line_at(expected, offset)) << "\n"
           << "  actual line:   " << to_utf8(line_at(actual, offset)) << "\n"
           << "--- expected (" << expected.size() << " bytes) ---\n"
           << to_utf8(expected) << "\n"
           << "--- actual (" << actual.size() << " bytes) ---\n"
           << to_utf8(actual) << "\n---";
}

::testing::AssertionResult ended_with(const RunResult& result, int status)
{
    if (!result.timed_out && result.signal == 0 && result.exit_status == status) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "expected exit status " << status << ", but the program " << describe_end(result)
           << "\n--- standard error ---\n" << to_utf8(result.err)
           << "\n--- standard output ---\n" << to_utf8(result.out) << "\n---";
}

::testing::AssertionResult prints(const RunResult& result, std::string_view expected_utf8)
{
    if (auto ended = ended_with(result, 0); !ended) {
        return ended;
    }
    if (!result.err.empty()) {
        return ::testing::AssertionFailure()
               << "expected nothing on standard error, got:\n" << to_utf8(result.err);
    }
    return same_text(expected_utf8, result.out);
}

} // namespace course
