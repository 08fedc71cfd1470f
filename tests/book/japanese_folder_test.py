#!/usr/bin/env python3
"""The book from a checkout under a folder with a Japanese name, 山田 (a
common user name): one lesson, compiled by the build from a copy in such a
folder, is recorded by the book's generator (book/generator/build.py) into a
page there. gdb has to read the
folder's name in the program's debug information and in every path it is
given.

    python3 -m tests.book.japanese_folder_test --program BIN --source FILE --gdb GDB

Then the same with a bound of 5 steps, as for a run too long to step
through whole: the page says that its steps were cut, and its last step
is still the end of the run."""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile

from tests.book import outcome


def page_of(args, folder, limit=None):
    env = dict(os.environ)
    if limit:
        env["BOOK_STEP_LIMIT"] = str(limit)
    out = os.path.join(folder, "book")
    done = subprocess.run(
        [
            sys.executable,
            "-m",
            "book.generator.build",
            "lesson",
            "--source",
            args.source,
            "--name",
            "derive01",
            "--program",
            args.program,
            "--gdb",
            args.gdb,
            "--out",
            out,
        ],
        env=env,
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        text=True,
    )
    if done.returncode != 0:
        return None, "build.py failed (status %d): %s" % (done.returncode, done.stdout.strip())
    with open(os.path.join(out, "derive01.html"), encoding="utf-8") as handle:
        return handle.read(), None


def steps_of(page):
    match = re.search(r'<script type="application/json" class="steps" id="steps1">(.*?)</script>', page, re.S)
    return json.loads(match.group(1).replace("<\\/", "</")) if match else None


def main():
    parser = argparse.ArgumentParser()
    for option in ("--program", "--source", "--gdb"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    if "山田" not in args.source or "山田" not in args.program:
        print("FAIL: the lesson's copy and program are to lie under a folder named 山田")
        return 1
    failures = []
    with tempfile.TemporaryDirectory(dir=os.path.dirname(args.program), prefix="山田-") as folder:
        page, error = page_of(args, folder)
        if error:
            print("FAIL: " + error)
            return 1
        data = steps_of(page)
        if "MyBaseクラスのデストラクタが呼ばれました!" not in page:
            failures.append("the page has no transcript of the lesson")
        if not data or not any(f["function"] == "MyBase::~MyBase" for f in data["packed"]["frames"]) or "cut" in data:
            failures.append("the page has not every step of the lesson")
        whole = data["steps"][-1]["console"] if data else None

        page, error = page_of(args, folder, limit=5)
        if error:
            failures.append("with 5 steps at most: " + error)
        else:
            cut = steps_of(page)
            if "steps-cut" not in page or cut.get("cut") != 5:
                failures.append("a run cut at 5 steps has no note that says so")
            last = cut["steps"][-1]
            if len(cut["steps"]) != 6 or not last.get("end") or last["console"] != whole:
                failures.append(
                    "a run cut at 5 steps has %d steps, the last %s, not 5 and its end %s"
                    % (len(cut["steps"]), last, whole)
                )
    return outcome.report(failures, "the book is built from a folder named 山田")


if __name__ == "__main__":
    sys.exit(main())
