// A program that misbehaves in the way its first input word (or its argument)
// names, for the tests of the harness itself: the course's programs must
// never do this.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "start_descendant.h"

namespace {

// Appends a dot to alive.txt in the working directory every 100 ms, for
// 20 s, holding the output it was given all the while.
void stay_alive()
{
    for (int i = 0; i < 200; ++i) {
        std::ofstream("alive.txt", std::ios::app) << '.';
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::string how;
    if (argc > 1) {
        how = argv[1];
    } else {
        std::cin >> how;
    }
    if (how == "hang") {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    }
    if (how == "flood") {
        for (;;) {
            std::cout << "all work and no play\n";
        }
    }
    if (how == "close-and-hang") {
        std::fclose(stdout);
        std::fclose(stderr);
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    }
    if (how == "exit3") {
        std::cout << "three" << std::endl;
        return 3;
    }
    if (how == "leave-a-child") {
        // The child keeps this program's output open; this one ends at once.
        std::cout << "started" << std::endl;
        if (start_descendant()) {
            stay_alive();
        }
        return 0;
    }
    if (how == "stay-alive") {
        stay_alive();
        return 0;
    }
    if (how == "write-50-mb") {
        std::ofstream book("kakei.txt", std::ios::binary);
        const std::string megabyte(1 << 20, '9');
        for (int i = 0; i < 50 && book; ++i) {
            book << megabyte << std::flush;
        }
        return book ? 0 : 1;
    }
    return 0;  // "stop-reading": the rest of the input is never read
}
