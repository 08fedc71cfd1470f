/*
 * Compares what a program printed with an expected transcript and reports the result as GoogleTest
 * assertion results. Expected UTF-8 text is turned into CP932 bytes with the platform's line ends,
 * and the comparison is made on those bytes; decoding back to UTF-8 serves only the failure
 * messages. The checks on a whole run look at how it ended first, then at what it wrote.
 */
#include "transcript.h"

#include <algorithm>

#include "codepage.h"
#include "course_process.h"

namespace course {
namespace {

std::size_t line_number_at(std::string_view text, std::size_t offset)
{
    return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

std::string line_at(std::string_view text, std::size_t offset)
{
    // The search starts one byte before offset, so that a newline at offset itself closes the line
    // instead of opening it: in "ab\ncd", offset 2 gives "ab" and offset 3 gives "cd".
    const std::size_t begin = text.rfind('\n', offset == 0 ? 0 : offset - 1);
    const std::size_t start = (begin == std::string_view::npos || offset == 0) ? 0 : begin + 1;
    const std::size_t end = text.find('\n', offset);
    return std::string(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

} // namespace

std::string output_bytes(std::string_view utf8)
{
    const std::string bytes = utf8_to_cp932(utf8);
    const std::string_view line_end = text_line_end();
    std::string result;
    // Replacing byte by byte is sound after the conversion, since the second byte of a CP932
    // character is never '\n'.
    for (const char c : bytes) {
        if (c == '\n') {
            result += line_end;
        } else {
            result += c;
        }
    }
    return result;
}

std::vector<std::string> output_lines(std::string_view out)
{
    const std::string_view line_end = text_line_end();
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (auto end = out.find(line_end); end != std::string_view::npos; end = out.find(line_end, start)) {
        lines.emplace_back(out.substr(start, end - start));
        start = end + line_end.size();
    }
    // Text after the last line end counts as a line, but a final line end adds no empty one: empty
    // output gives no lines.
    if (start < out.size()) {
        lines.emplace_back(out.substr(start));
    }
    return lines;
}

bool ends_with_line_end(std::string_view out)
{
    const std::string_view line_end = text_line_end();
    // The size test must come first: on shorter output the unsigned subtraction would wrap and
    // substr would throw.
    return out.size() >= line_end.size() && out.substr(out.size() - line_end.size()) == line_end;
}

std::string excerpt(std::string_view bytes, std::size_t limit)
{
    if (bytes.size() <= limit) {
        return cp932_to_utf8(bytes);
    }
    return cp932_to_utf8(bytes.substr(0, limit)) + "... (" + std::to_string(bytes.size() - limit)
           + " more bytes)";
}

::testing::AssertionResult same_text(std::string_view expected_utf8, std::string_view actual)
{
    const std::string expected = output_bytes(expected_utf8);
    if (expected == actual) {
        return ::testing::AssertionSuccess();
    }
    // Stops at the end of the shorter text, so when one is a prefix of the other, offset equals
    // the shorter size, which line_at accepts.
    const auto mismatch = std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end());
    const auto offset = static_cast<std::size_t>(mismatch.first - expected.begin());
    return ::testing::AssertionFailure()
           << "the bytes differ at offset " << offset << ", in line "
           << line_number_at(expected, offset) << "\n"
           << "  expected line: " << cp932_to_utf8(line_at(expected, offset)) << "\n"
           << "  actual line:   " << cp932_to_utf8(line_at(actual, offset)) << "\n"
           << "--- expected (" << expected.size() << " bytes) ---\n"
           << excerpt(expected) << "\n"
           << "--- actual (" << actual.size() << " bytes) ---\n"
           << excerpt(actual) << "\n---";
}

::testing::AssertionResult ended_with(const RunResult& result, int status)
{
    if (!result.timed_out && !result.output_held && result.signal == 0 && result.exit_status == status) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "expected exit status " << status << ", but the program " << describe_end(result)
           << "\n--- standard error ---\n" + excerpt(result.err)
           << "\n--- standard output ---\n" + excerpt(result.out) + "\n---";
}

::testing::AssertionResult refused(const RunResult& result)
{
    if (auto ended = ended_with(result, 1); !ended) {
        return ended;
    }
    const auto lines = std::count(result.err.begin(), result.err.end(), '\n');
    // The count is tested first because back() must not be called on an empty string; the last
    // test rejects a line that is blank.
    if (lines != 1 || result.err.back() != '\n' || result.err.find_first_not_of("\r\n") == std::string::npos) {
        return ::testing::AssertionFailure()
               << "expected one line on standard error, got: " << excerpt(result.err);
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult prints(const RunResult& result, std::string_view expected_utf8)
{
    if (auto ended = ended_with(result, 0); !ended) {
        return ended;
    }
    if (!result.err.empty()) {
        return ::testing::AssertionFailure()
               << "expected nothing on standard error, got:\n" + excerpt(result.err);
    }
    return same_text(expected_utf8, result.out);
}

} // namespace course
