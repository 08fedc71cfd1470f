// The vector programs: sums, differences, dot products and scalar products
// of MyVector, each printed with the stream's default number format.
#include <string>

#include <gtest/gtest.h>

#include "transcript_test.h"

namespace {

const course::Transcript vector_cases[] = {
    // The two components of the sum, one line each, with no label.
    {"Vecmath01SumComponents", "vecmath01", course::reads_nothing, "4.5\n11.5\n"},
    // A negative component keeps its minus sign; 27 and 178 print without a
    // point; 178 needs v1 unchanged by the operators before it.
    {"Vecmath02DifferenceAndDotProducts", "vecmath02", course::reads_nothing,
     "v1 - v2 = (-1.5, 6.5)\n"
     "v1 * v2 = 27\n"
     "(v1 + v2) * (v1 - v3) = 178\n"},
    // The scalar on either side gives the same vector.
    {"Vecmath03ScalarOnEitherSide", "vecmath03", course::reads_nothing,
     "2.0 * v1 = (4, 6)\n"
     "v1 * 2.0 = (4, 6)\n"},
    // Both groupings of the scalar and the dot product give -78.
    {"Vecmath04ScalarAndDotProductGroupings", "vecmath04", course::reads_nothing,
     "2.0 * v1 = (4, 6)\n"
     "v1 * 2.0 = (4, 6)\n"
     "2.0 * (v1 + v2) * (v1 - v2) = -78\n"
     "2.0 * ((v1 - v2) * (v1 + v2)) = -78\n"},
};

INSTANTIATE_TEST_SUITE_P(Vectors, TranscriptTest, course::rows(vector_cases), course::CaseName{});

} // namespace
