// Starting a program and talking to it through pipes: the part of the harness
// that each platform does its own way (process_posix.cpp, process_win32.cpp).
// Not called process.h, which MinGW-w64 has as a system header.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "run_program.h"

namespace course {

// Runs the program at path with directory as its working directory, writes
// options.input to its standard input and then closes it, and fills in the
// streams and the end of result (result.files is left alone). The program
// runs in a process group (Windows: a job) of its own. The program is killed
// at options.timeout, or once it has written more than options.output_limit
// bytes to either stream; once it has ended, whatever it started is killed,
// and, if that still held its output open a moment after, output_held is
// set. Whatever happens, also when this throws, the program and everything
// it started have ended on return. A program that cannot be started throws
// std::system_error, naming the path and why.
void run_process(const std::filesystem::path& path, const std::filesystem::path& directory,
                 const RunOptions& options, RunResult& result);

// The largest file a program may write in a run with these options, where
// the platform has such a limit (POSIX; not Windows).
std::optional<unsigned long> file_size_limit(const RunOptions& options);

// What a program's text-mode standard output writes for '\n' on this platform.
std::string_view text_line_end();

// The name of a signal that ended a program, for messages.
std::string signal_name(int signal);

} // namespace course
