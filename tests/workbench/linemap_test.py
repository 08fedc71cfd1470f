#!/usr/bin/env python3
"""The CP932 copy's line map (cmake/cp932/escape_literals.cmake with
LINE_MAP, read by workbench/linemap.py): a compiler's message about the
copy, taken back through the map, names the place that the same message
about the source itself names, and that is where the name it is about
stands in the source (line, and column in characters), whatever #line
directives the source has of its own; and the compilers' text that the
page is shown beside them quotes the source alone.

    linemap_test.py

Needs cmake, and g++ or clang++-14 (both where there are both); exits 77 (skipped) without them, unless the
environment sets COURSE_BOOK_REQUIRED."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from workbench import diagnostics
from workbench import linemap

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
ESCAPER = os.path.join(SOURCE_DIR, "cmake", "cp932", "escape_literals.cmake")
CMAKE = os.environ.get("CMAKE") or "cmake"  # CTest's own


# Each source names an undeclared `missing` once; where it stands is where
# the error must be shown. (No string of these holds the name elsewhere.)
CASES = {
    "a literal before it on its line": 'const char* s = "円表示"; int a = missing;\n',
    "a one-byte CP932 character before it": 'const char* s = "ｱｲ"; int a = missing;\n',
    "a hex digit after an escaped character": 'const char* s = "表1"; int a = missing;\n',
    "two literals on one line": 'const char* s = "円" "表"; const char* t = "示"; int a = missing;\n',
    "a literal over several lines": 'const char* s = "円\\\n表\\\n示"; int a = missing;\nint b = 0;\n',
    "a continuation between two escaped characters, the name lines below": (
        'const char* s = "円\\\n表";\n\nint a = missing;\n'
    ),
    "a raw string over several lines": 'const char* s = R"x(円\n表\n)x"; int a = missing;\n',
    "a raw string with a delimiter, the name lines below": 'const char* s = R"ab(円)ab";\n// 円\nint a = missing;\n',
    "a line continuation outside a literal": "int a = \\\n  missing;\n",
    "CRLF line ends": 'const char* s = "円\\\r\n表";\r\n\r\nint a = missing;\r\n',
    "a byte order mark": '\ufeffconst char* s = "円"; int a = missing;\n',
    "a #line of its own, first": '#line 1\nconst char* s = "円\\\n表";\nint a = missing;\n',
    "a #line of its own, later": 'const char* s = "円\\\n表";\n#line 40\nint a = missing;\n',
    "no literal at all": "int main()\n{\n    return missing;\n}\n",
}
# Clang points inside a literal, at a format's conversion, an escape in the
# copy: (source, the character the message is about).
INSIDE = {
    "a character among escaped ones": ('#include <cstdio>\nvoid f() { std::printf("円%表"); }\n', "表"),
    "a character after a continuation in a literal": ('#include <cstdio>\nvoid f() { std::printf("円\\\n%表"); }\n', "表"),
    "a half-width character after a two-byte one": ('#include <cstdio>\nvoid f() { std::printf("円ｱ%ｲ"); }\n', "ｲ"),
}
COMPILERS = {"g++": ["g++", "-fdiagnostics-column-unit=byte"], "clang++-14": ["clang++-14"]}


def compile_places(compiler, path, source):
    """The places of the compiler's errors about source, compiling path."""
    done = subprocess.run(
        COMPILERS[compiler] + ["-fsyntax-only", "-Werror=format", "-std=c++17", path],
        capture_output=True,
        text=True,
        timeout=60,
    )
    return [entry for entry in diagnostics.parse(done.stdout + done.stderr, source) if entry["severity"] == "error"]


def where(text, name):
    """The line and column in characters of the one name in text, as a
    compiler counts lines (line feeds) and the page counts columns."""
    before = text[: text.index(name)]
    return before.count("\n") + 1, len(before) - (before.rfind("\n") + 1) + 1


class LineMapTest(unittest.TestCase):
    def test_a_message_about_the_copy_names_the_place_in_the_source(self):
        cases = [(name, text, "missing", list(COMPILERS)) for name, text in CASES.items()]
        cases += [(name, text, mark, ["clang++-14"]) for name, (text, mark) in INSIDE.items()]
        with tempfile.TemporaryDirectory() as work:
            for name, text, mark, compilers in cases:
                for compiler in compilers:
                    if not shutil.which(compiler):
                        continue
                    with self.subTest(name, compiler=compiler):
                        self.check(work, text, mark, compiler)

    def check(self, work, text, mark, compiler):
        source = os.path.join(work, "lesson.cpp")
        copy, places = os.path.join(work, "copy.cpp"), os.path.join(work, "copy.lines")
        with open(source, "w", encoding="utf-8", newline="") as handle:
            handle.write(text.removeprefix("\ufeff"))  # as the workbench writes it: Clang would count the mark
        done = subprocess.run(
            [CMAKE, "-D", "SOURCE=" + source, "-D", "COPY=" + copy, "-D", "LINE_MAP=" + places, "-P", ESCAPER],
            capture_output=True,
            text=True,
            timeout=60,
        )
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        own = diagnostics.in_source(compile_places(compiler, source, source), text, source)
        with open(copy, encoding="utf-8", newline="") as handle:
            escaped = (handle.read(), linemap.LineMap.read(places))
        through = diagnostics.in_source(compile_places(compiler, copy, source), text, source, escaped)
        expected = where(text, mark)
        self.assertTrue(own and through, "no error")
        self.assertEqual((own[0]["line"], own[0]["column"]), expected, "the source's own")
        self.assertEqual((through[0]["line"], through[0]["column"]), expected, "through the copy")

    def test_the_compilers_text_quotes_no_file_but_the_source(self):
        # The page is shown the compiler's text: the lines it quotes of the
        # lesson, none of a header it includes (whatever file that is).
        with tempfile.TemporaryDirectory() as work:
            source, header = os.path.join(work, "lesson.cpp"), os.path.join(work, "other.h")
            with open(header, "w", encoding="utf-8") as handle:
                handle.write("int from_the_header = 1 +; // the header's own words\n")
            with open(source, "w", encoding="utf-8") as handle:
                handle.write('#include "other.h"\nint a = missing; // the lesson\'s own words\n')
            for compiler in COMPILERS:
                if not shutil.which(compiler):
                    continue
                with self.subTest(compiler=compiler):
                    done = subprocess.run(
                        COMPILERS[compiler] + ["-fsyntax-only", source], capture_output=True, text=True, timeout=60
                    )
                    output = done.stdout + done.stderr
                    self.assertIn("the header's own words", output)
                    raw = diagnostics.raw_text([(output, True)], source, "lesson.cpp")
                    self.assertNotIn("the header's own words", raw)
                    self.assertIn("the lesson's own words", raw)
                    self.assertRegex(raw, r"(?m)^lesson\.cpp:2:9: error: .*missing")
                    self.assertNotIn(work, raw.replace(header, ""))
                    # The web build's copy is quoted as its escapes: not at all.
                    copied = diagnostics.raw_text([(output, False)], source, "lesson.cpp")
                    self.assertNotIn("own words", copied)
                    self.assertRegex(copied, r"(?m)^lesson\.cpp:2:9: error: .*missing")

    def test_a_map_that_is_not_one_is_refused(self):
        cases = {
            "empty": "",
            "a word it does not know": "same 1 1 1 1\nmoved 1 4 1 4\n",
            "places out of order": "same 1 1 1 1\nsame 2 1 2 1\nescape 1 9 1 9\n",
            "a place before the first line": "same 0 1 1 1\n",
        }
        for name, text in cases.items():
            with self.subTest(name):
                with self.assertRaises(linemap.LineMapError):
                    linemap.LineMap.parse(text)
        with tempfile.TemporaryDirectory() as work:
            os.symlink("/etc/passwd", os.path.join(work, "link.lines"))
            os.mkfifo(os.path.join(work, "fifo.lines"))
            for name in ("link.lines", "fifo.lines", "none.lines"):
                with self.subTest(name):
                    with self.assertRaises(linemap.LineMapError):
                        linemap.LineMap.read(os.path.join(work, name))


def main():
    if not shutil.which(CMAKE) or not any(shutil.which(compiler) for compiler in COMPILERS):
        print("skipped: the line map's test needs cmake, and g++ or clang++-14")
        return 1 if os.environ.get("COURSE_BOOK_REQUIRED") else 77
    program = unittest.main(exit=False)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
