#include "fixed_transcript.h"

#include "run_program.h"
#include "transcript.h"

TEST_P(FixedTranscriptTest, PrintsItsTranscript)
{
    const course::FixedTranscript& c = GetParam();
    EXPECT_TRUE(course::prints(course::run_program(c.program), c.expected));
    // Input is offered but not read: the transcript is the same.
    EXPECT_TRUE(course::prints(course::run_program(c.program, "1\n2\n"), c.expected));
}
