// The programs a test program is about, and the label of its tests (its
// topic folder's name, or a label of its own for a test of every program,
// such as "sweep"). add_course_test writes the one definition of
// test_programs() into a small source of each test, so that the code shared
// by all topics is compiled once.
#pragma once

#include <string>
#include <vector>

namespace course {

struct TestPrograms {
    std::string label;
    std::vector<std::string> programs;  // in the order their folders name them
};

TestPrograms test_programs();

} // namespace course
