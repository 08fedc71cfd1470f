// console-relay PROGRAM [ARGUMENT...]: runs the program so that its CP932
// text is readable on the terminal, whatever character set the terminal
// speaks (./run starts every program through it).
#include <iostream>

#include "recode.h"
#include "relay.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: console-relay PROGRAM [ARGUMENT...]\n";
        return 125;
    }
    char** program = argv + 1;
    const std::string charset = console::terminal_charset();
    if (console::is_shift_jis(charset)) {
        return console::run_directly(program);  // the terminal reads CP932 itself
    }
    try {
        return console::relay(program, charset);
    } catch (const console::StartError& error) {
        // Unreadable text is still better than no program at all.
        std::cerr << "console-relay: " << error.what() << "; " << program[0]
                  << " runs without conversion, so its Japanese text will look garbled\n";
        return console::run_directly(program);
    }
}
