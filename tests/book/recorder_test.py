#!/usr/bin/env python3
"""The recorder (book/recorder/) as a library, as another Python program
calls it: a session recorded from a source named by a relative path has
its steps, and a program recorded against a source it was not built from
is refused, rather than recorded with no steps.

    recorder_test.py --gdb GDB --bin DIR --source-dir DIR"""
import argparse
import os
import sys
import tempfile

from book.recorder import record
from book.recorder import transcript
from tests.book import outcome


HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--gdb", required=True)
    parser.add_argument("--bin", required=True)
    parser.add_argument("--source-dir", required=True)
    args = parser.parse_args()
    failures = []
    program = os.path.join(args.bin, "input01")
    os.chdir(args.source_dir)
    with tempfile.TemporaryDirectory() as folder:
        session = record.record(program, os.path.join("input", "input01.cpp"), ["12", "30"], False, folder, args.gdb)
        lines = ["".join(text for _, text, _ in line) for line in transcript.transcript_lines(session.events)]
        statements = [step for step in session.steps["steps"] if "line" in step]
        if session.status != 0 or not lines or "42" not in lines[-1]:
            failures.append("input01 typed 12 and 30 ends with %d, printing %s" % (session.status, lines))
        if not statements or statements[0]["frames"][0]["function"] != "main":
            failures.append(
                "input01 recorded from a relative path has no steps in main: %s" % session.steps["steps"][:2]
            )
        try:
            record.record(program, os.path.join("input", "input02.cpp"), ["1", "2"], False, folder, args.gdb)
            failures.append("input01 recorded against input02.cpp, the source it was not built from")
        except record.RecordError as error:
            if "no statements of" not in str(error):
                failures.append("input01 against input02.cpp is refused for another reason: %s" % error)
    return outcome.report(
        failures, "the recorder records from a relative path and refuses a source the program was not built from"
    )


if __name__ == "__main__":
    sys.exit(main())
