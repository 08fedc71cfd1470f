"""The page's CP932 copy of a source (book/browser/cp932-literals.js) in
Chromium, run in a page and in a Web Worker (no window, no document, no
course.js), held to cmake/cp932/escape_literals.cmake, whose rules it
keeps:

- every case of cmake/cp932/tests/cases.json is copied (the copy, and the
  line map where the case gives one) or refused (line, column and the
  start of the message) as it says;
- every lesson source of the tree, and the escaper's fixture, comes out as
  the script makes it: the same copy, the same line map;
- cp932.js, whose forms it writes, gives each character of
  cmake/cp932/cp932.txt its bytes there, and no other character any.

    escaper_test.py --source-dir DIR [--cmake CMAKE]

Exits 77 (skipped) when Chromium is missing, unless the environment sets
COURSE_BOOK_REQUIRED."""
import argparse
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile

from tests.book import live_check
from tests.book.devtools import Browser
from tests.book.devtools import Tab

SKIP = 77
LESSON_FOLDERS = ("output", "input", "calculators", "objects", "vectors", "access", "derivation", "generic", "budget")
SCRIPTS = ("cp932.js", "cp932-literals.js")

# In the worker: the sources of the message escaped, and the worker's own
# globals, by which it is one.
WORKER = """
onmessage = function (event) {
  postMessage({
    globals: [typeof window, typeof document],
    results: event.data.map(function (given) { return self.Course.cp932.escapeLiterals(given[0], given[1]); }),
  });
};
"""
# In the page: the scripts, as a page loads them after course.js, and the
# same sources escaped there and in a worker made of the scripts alone.
PAGE = """(async () => {
  const scripts = %(scripts)s;
  scripts.forEach(text => (0, eval)(text));
  const given = %(given)s;
  const page = given.map(g => Course.cp932.escapeLiterals(g[0], g[1]));
  const worker = new Worker(URL.createObjectURL(new Blob([scripts.slice(1).join("\\n") + %(worker)s])));
  const answer = await new Promise((resolve, reject) => {
    worker.onmessage = event => resolve(event.data);
    worker.onerror = event => reject(new Error(event.message));
    worker.postMessage(given);
  });
  worker.terminate();
  return {courseKept: typeof Course.check === "function", page: page, worker: answer.results,
          globals: answer.globals};
})()"""

failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


def script_escape(cmake, source_dir, name):
    """(copy, map) of escape_literals.cmake for the source at name, relative
    to source_dir, as the page's escaper gives them."""
    with tempfile.TemporaryDirectory() as work:
        copy = os.path.join(work, "copy.cpp")
        lines = os.path.join(work, "copy.map")
        escaper = os.path.join(source_dir, "cmake", "cp932", "escape_literals.cmake")
        done = subprocess.run(
            [cmake, "-D", "SOURCE=" + name, "-D", "COPY=" + copy, "-D", "LINE_MAP=" + lines, "-P", escaper],
            cwd=source_dir,
            capture_output=True,
            text=True,
        )
        if done.returncode != 0:
            return None, done.stdout + done.stderr
        with open(copy, "rb") as handle:
            text = handle.read().decode("utf-8")
        with open(lines, encoding="ascii") as handle:
            records = [[kind] + [int(n) for n in numbers] for kind, *numbers in (line.split() for line in handle)]
        return text, records


def check_case(where, case, got):
    what = "%s: case '%s'" % (where, case["what"])
    if "refused" in case:
        want = case["refused"]
        error = got.get("error")
        if not error or [error["line"], error["column"]] != [want["line"], want["column"]]:
            fail("%s was not refused at line %d, column %d: %r" % (what, want["line"], want["column"], got))
        elif not error["message"].startswith(want["message"]):
            fail("%s was refused with '%s', not '%s'" % (what, error["message"], want["message"]))
        elif "copy" in got:
            fail("%s was refused, but gave a copy as well" % what)
    elif "error" in got:
        fail("%s was refused: %r" % (what, got["error"]))
    else:
        if got["copy"] != case["copy"]:
            fail("%s: the copy is\n%s\nnot\n%s" % (what, got["copy"], case["copy"]))
        if "map" in case and got["map"] != case["map"]:
            fail("%s: the line map is %s, not %s" % (what, got["map"], case["map"]))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--cmake", default="cmake")
    args = parser.parse_args()
    source_dir = os.path.abspath(args.source_dir)
    missing = 1 if os.environ.get("COURSE_BOOK_REQUIRED") else SKIP
    chromium = shutil.which("chromium")
    if not chromium:
        print("skipped: no chromium (Debian package chromium)")
        return missing

    tests = os.path.join(source_dir, "cmake", "cp932", "tests")
    with open(os.path.join(tests, "cases.json"), encoding="utf-8") as handle:
        cases = json.load(handle)["cases"]
    lessons = []
    for folder in LESSON_FOLDERS:
        found = sorted(glob.glob(os.path.join(source_dir, folder, "*.cpp")))
        if not found:
            fail("no lesson source in %s/" % folder)
        lessons += [os.path.relpath(path, source_dir) for path in found]
    lessons.append(os.path.join("cmake", "cp932", "tests", "literals.cpp"))
    expected = {}
    for name in lessons:
        copy, records = script_escape(args.cmake, source_dir, name)
        if copy is None:
            fail("escape_literals.cmake refused %s:\n%s" % (name, records))
        expected[name] = copy, records
    given = [[case["source"], case.get("name", "case.cpp")] for case in cases]
    for name in lessons:
        with open(os.path.join(source_dir, name), "rb") as handle:
            given.append([handle.read().decode("utf-8"), name])
    browser_dir = os.path.join(source_dir, "book", "browser")
    scripts = []
    for name in ("course.js",) + SCRIPTS:
        with open(os.path.join(browser_dir, name), encoding="utf-8") as handle:
            scripts.append(handle.read())

    with tempfile.TemporaryDirectory() as profile:
        browser = Browser(chromium, profile)
        try:
            tab = Tab(browser)
            answer = tab.evaluate(
                PAGE % {"scripts": json.dumps(scripts), "given": json.dumps(given), "worker": json.dumps(WORKER)}
            )
            live_check.check_encoder(tab, os.path.join(source_dir, "cmake", "cp932", "cp932.txt"))
        finally:
            browser.close()

    if not answer["courseKept"]:
        fail("the page's Course lost course.js's parts when cp932.js was loaded")
    if answer["globals"] != ["undefined", "undefined"]:
        fail("the worker had a window and a document: %s" % answer["globals"])
    for where in ("page", "worker"):
        results = answer[where]
        for case, got in zip(cases, results):
            check_case(where, case, got)
        for name, got in zip(lessons, results[len(cases) :]):
            copy, records = expected[name]
            if copy is None:
                continue
            if got.get("copy") != copy:
                fail("%s: the copy of %s is not the script's: %r" % (where, name, got))
            elif got["map"] != records:
                fail("%s: the line map of %s is not the script's" % (where, name))
    found = len(failures) + len(live_check.failures)
    if found:
        print("%d failure(s)" % found)
        return 1
    print("the page's escaper copies every case and source as the script does")
    return 0


if __name__ == "__main__":
    sys.exit(main())
