// Starting a program and talking to it through pipes: the part of the harness
// that each platform does its own way (process_posix.cpp, process_win32.cpp).
// Not called process.h, which MinGW-w64 has as a system header.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "run_program.h"

namespace course {

// Runs the program at path with directory as its working directory, writes
// options.input to its standard input and then closes it, and fills in the
// streams and the end of result (result.files is left alone). The program is
// killed at options.timeout, or once it has written more than
// options.output_limit bytes to either stream. Whatever happens, also when
// this throws, the program has ended and has been waited for on return.
void run_process(const std::string& path, const std::filesystem::path& directory,
                 const RunOptions& options, RunResult& result);

// What a program's text-mode standard output writes for '\n' on this platform.
std::string_view text_line_end();

// The name of a signal that ended a program, for messages.
std::string signal_name(int signal);

} // namespace course
