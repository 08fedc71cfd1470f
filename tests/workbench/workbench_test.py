#!/usr/bin/env python3
"""The workbench's tests as CTest runs them: the server's cases
(server_test.py, hostile_test.py) and the page's checks in Chromium (page_test.py), all side
by side against one server, so that they share its start and its builds
(the page's edit of print01 is the server's case's, built once).

    workbench_test.py --build-dir DIR

Exits 77 (skipped) when the server's cases cannot run here (harness.py);
the page's checks are skipped alone when Chromium, CodeMirror or the web
build is missing; COURSE_BOOK_REQUIRED makes either a failure."""
import argparse
import os
import sys

from tests.workbench import harness
from tests.workbench import hostile_test
from tests.workbench import page_test
from tests.workbench import server_test


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    args = parser.parse_args()
    tree = os.path.realpath(args.build_dir)
    problem = harness.missing(tree)
    if problem:
        return harness.skipped(problem)
    page_problem = page_test.missing(tree)
    if page_problem and os.environ.get("COURSE_BOOK_REQUIRED"):
        return harness.skipped(page_problem)
    if page_problem:
        print("the page's checks are skipped: " + page_problem)

    def make(server):
        server_test.use(server, tree)
        cases = harness.unittest_cases(server_test) + harness.unittest_cases(hostile_test)
        if page_problem:
            return cases, None
        checks, close = page_test.cases(server.address, os.path.join(tree, "book"))
        return checks + cases, close  # the browser's first: they wait the most

    return harness.run(tree, make)


if __name__ == "__main__":
    sys.exit(main())
