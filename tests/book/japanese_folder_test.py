#!/usr/bin/env python3
"""The book from a checkout under a folder with a Japanese name, 山田 (a
common user name): one lesson, compiled by the build from a copy in such a
folder, is recorded by book.py into a page there. gdb has to read the
folder's name in the program's debug information and in every path it is
given.

    japanese_folder_test.py --book-py FILE --program BIN --source FILE --gdb GDB"""
import argparse
import os
import subprocess
import sys
import tempfile


def page_of(args, folder):
    course = os.path.join(folder, "course.tsv")
    with open(course, "w", encoding="utf-8") as handle:
        handle.write("derivation\tderive01\t%s\n" % args.source)
    out = os.path.join(folder, "book")
    done = subprocess.run([sys.executable, args.book_py, "lesson", "--course", course, "--name", "derive01",
                           "--program", args.program, "--gdb", args.gdb, "--out", out],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if done.returncode != 0:
        return None, "book.py failed (status %d): %s" % (done.returncode, done.stdout.strip())
    with open(os.path.join(out, "derive01.html"), encoding="utf-8") as handle:
        return handle.read(), None


def main():
    parser = argparse.ArgumentParser()
    for option in ("--book-py", "--program", "--source", "--gdb"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    if "山田" not in args.source or "山田" not in args.program:
        print("FAIL: the lesson's copy and program are to lie under a folder named 山田")
        return 1
    with tempfile.TemporaryDirectory(dir=os.path.dirname(args.program), prefix="山田-") as folder:
        page, error = page_of(args, folder)
    if error:
        print("FAIL: " + error)
        return 1
    if "MyBaseクラスのデストラクタが呼ばれました!" not in page:
        print("FAIL: the page has no transcript of the lesson")
        return 1
    print("the book is built from a folder named 山田")
    return 0


if __name__ == "__main__":
    sys.exit(main())
