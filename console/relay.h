// Runs a program that speaks CP932 on a terminal that speaks another
// character set: every standard stream of the relay that is a terminal
// becomes, for the program, one end of a pseudo-terminal, and the relay
// converts what passes between the two terminals. Streams that are not
// terminals (pipes, files) are the program's own, untouched.
#pragma once

#include <stdexcept>
#include <string>

namespace console {

// The relay could not set itself up; nothing has been started yet.
struct StartError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The character set of the user's terminal, as the locale names it.
std::string terminal_charset();

// Runs argv (argv[0] found on PATH) through the relay and returns the exit
// status for the shell: the program's own, or 128 + N after signal N; 126
// or 127 when it cannot be run. Throws StartError before anything runs.
int relay(char** argv, const std::string& charset);

// Replaces this process with argv; returns 126 or 127, with a message on
// standard error, only when that fails.
int run_directly(char** argv);

} // namespace console
