// The programs a test program is about, and the label of its tests (its
// topic folder's name, or a label of its own for a test of every program,
// such as "sweep"). add_course_test writes the one definition of
// test_programs() into a small source of each test, so that the code shared
// by all topics is compiled once.
#pragma once

#include <string>
#include <vector>

namespace course {

// A program that reads input, with runs that it accepts: its "sweep" entry in
// the course's catalogue (catalogue/course.json).
struct ReaderRuns {
    std::string name;
    std::vector<std::vector<std::string>> runs;  // the lines of valid runs, in UTF-8
    bool may_refuse = false;  // exit status 1 with one line on standard error is allowed
    std::string kakei;        // kakei.txt at start, for the program that keeps one
};

struct TestPrograms {
    std::string label;
    std::vector<std::string> programs;  // in the order their folders name them
    std::vector<ReaderRuns> readers;    // those of them that read input
};

TestPrograms test_programs();

} // namespace course
