// A program that misbehaves in the way its first input word names, for the
// tests of the harness itself: the course's programs must never do this.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

int main()
{
    std::string how;
    std::cin >> how;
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
    return 0;  // "stop-reading": the rest of the input is never read
}
