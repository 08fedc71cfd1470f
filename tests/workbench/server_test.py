#!/usr/bin/env python3
"""The workbench's server (workbench/server.py) through real HTTP requests
on the loopback interface: its guards, its builds, its runs, its limits.
The cases run side by side against one server (harness.py), as they do
beside the page's in workbench_test.py.

    server_test.py --build-dir DIR [NAME...]

DIR is a configured build tree with the book built; NAMEs (Class.test_...)
choose cases. Exits 77 (skipped) when Tornado, jsonschema, bubblewrap, gdb
or the book is missing, unless the environment sets COURSE_BOOK_REQUIRED.
Every answer is checked against the API's schema here too, as the page
checks it."""
import base64
import concurrent.futures
import glob
import http.client
import json
import os
import sys
import tempfile
import threading
import time
import unittest

from tests.workbench import harness

SOURCE_DIR = harness.SOURCE_DIR
TOKEN = harness.TOKEN
RUN_SECONDS = harness.RUN_SECONDS

server = None  # the harness's Server
port = None
base = "/"  # where its pages and API are: its secret folder
build_dir = None


def request(method, path, body=None, headers=None, auth=True, host=None, raw=None, under=True, to=None, timeout=120):
    """(status, headers, decoded body) of one request to the server (to, by
    default the cases' own); path is taken under its address (its secret
    folder), or as it stands where under is False."""
    to = to or server
    connection = http.client.HTTPConnection("127.0.0.1", to.port, timeout=timeout)
    sent = dict(headers or {})
    if auth:
        sent.setdefault("Authorization", "token " + TOKEN)
    data = raw
    if body is not None:
        data = json.dumps(body).encode("utf-8")
        sent.setdefault("Content-Type", "application/json")
    connection.putrequest(method, to.base.rstrip("/") + path if under else path, skip_host=True)
    connection.putheader("Host", host or "127.0.0.1:%d" % to.port)
    for name, value in sent.items():
        connection.putheader(name, value)
    if data is not None:
        connection.putheader("Content-Length", str(len(data)))
    connection.endheaders(data)
    response = connection.getresponse()
    content = response.read()
    connection.close()
    if response.getheader("Content-Type", "").startswith("application/json"):
        content = json.loads(content)
    return response.status, response, content


def api(method, path, body=None, expect=200, schema_name=None, to=None):
    status, _, answer = request(method, path, body, to=to)
    if status != expect:
        raise AssertionError("%s %s: %d, expected %d: %s" % (method, path, status, expect, str(answer)[:2000]))
    from workbench import schema

    name = schema_name or ("error" if status >= 400 else None)
    if name:
        wrong = schema.problem(name, answer)
        if wrong:
            raise AssertionError("%s %s: the answer does not fit %s: %s" % (method, path, name, wrong))
    return answer


def lesson_source(name):
    """The lesson's source on disk. (The server's answer for a lesson, which
    also records the lesson's sessions for a comparison, is asked for where
    the comparison is.)"""
    from workbench import bookparts

    lesson = [one for one in bookparts.read_course(SOURCE_DIR) if one["name"] == name][0]
    with open(lesson["source"], encoding="utf-8") as handle:
        return handle.read()


def build(name, source, expect=200):
    return api(
        "POST", "/api/build", {"lesson": name, "source": source}, expect, "buildAnswer" if expect == 200 else None
    )


def steps(name, source, typed=(), eof=True, expect=200, to=None):
    return api(
        "POST",
        "/api/steps",
        {"lesson": name, "source": source, "typed": list(typed), "eof": eof},
        expect,
        "stepsAnswer" if expect == 200 else None,
        to,
    )


def texts(lines):
    return ["".join(part["text"] for part in line) for line in lines]


def web_available(name):
    from workbench import bookparts

    return not bookparts.web_missing(os.path.join(build_dir, "book"), name)


PRINT01 = """// print01: one greeting line written with cout.
#include <iostream>

int main()
{
    std::cout << "%s" << std::endl;
    return 0;
}
"""


class Guards(unittest.TestCase):
    def test_requests_without_the_right_credentials_are_refused(self):
        build_body = {"lesson": "print01", "source": "int main() { return 0; }\n"}
        here = "http://127.0.0.1:%d" % port
        cases = [
            ("no token", dict(method="GET", path="/api/workbench", auth=False)),
            ("no token for a page", dict(method="GET", path="/print01.html", auth=False)),
            (
                "a wrong token",
                dict(method="GET", path="/api/workbench", auth=False, headers={"Authorization": "token wrong"}),
            ),
            ("a wrong token in the address", dict(method="GET", path="/?token=wrong", auth=False)),
            (
                "a wrong token in the cookie",
                dict(method="GET", path="/", auth=False, headers={"Cookie": "course-workbench-%d=wrong" % port}),
            ),
            ("a foreign Host", dict(method="GET", path="/api/workbench", host="evil.example:%d" % port)),
            ("a name that resolves anywhere", dict(method="GET", path="/", host="127.0.0.1.evil.example")),
            (
                "a foreign Origin on a build",
                dict(method="POST", path="/api/build", body=build_body, headers={"Origin": "http://evil.example"}),
            ),
            (
                "another port's Origin",
                dict(method="POST", path="/api/build", body=build_body, headers={"Origin": "http://127.0.0.1:1"}),
            ),
            (
                "the cookie and no Origin on a build",
                dict(
                    method="POST",
                    path="/api/build",
                    body=build_body,
                    auth=False,
                    headers={"Cookie": "course-workbench-%d=%s" % (port, TOKEN)},
                ),
            ),
        ]
        for name, case in cases:
            with self.subTest(name):
                status, _, answer = request(**case)
                self.assertEqual(status, 403, answer)
                if isinstance(answer, dict):
                    self.assertTrue(answer["error"])
        # The same build with this workbench's Origin is answered.
        status, _, answer = request(
            "POST",
            "/api/build",
            build_body,
            auth=False,
            headers={"Cookie": "course-workbench-%d=%s" % (port, TOKEN), "Origin": here},
        )
        self.assertEqual(status, 200, answer)

    def test_a_browser_without_the_token_is_told_what_to_open(self):
        # A page's address, the folder's or one outside it: a short page for a browser; the API stays JSON.
        browser = {"Accept": "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"}
        for path, under, html in (
            ("/", True, True),
            ("/print01.html", True, True),
            ("/", False, True),
            ("/api/workbench", True, False),
        ):
            with self.subTest(path=path, under=under):
                status, response, answer = request("GET", path, auth=False, headers=browser, under=under)
                self.assertEqual(status, 403, answer)
                kind = response.getheader("Content-Type")
                if html:
                    self.assertTrue(kind.startswith("text/html"), kind)
                    page = answer.decode("utf-8")
                    self.assertIn("./run book", page)
                    self.assertIn("<title>", page)
                    self.assertNotIn('{"error"', page)
                else:
                    self.assertTrue(answer["error"], answer)

    def test_the_token_in_the_address_becomes_a_cookie(self):
        status, response, _ = request("GET", "/print01.html?token=%s&x=1" % TOKEN, auth=False)
        self.assertEqual(status, 302)
        self.assertEqual(response.getheader("Location"), base + "print01.html?x=1")
        cookie = response.getheader("Set-Cookie")
        self.assertIn("course-workbench-%d=%s" % (port, TOKEN), cookie)
        self.assertIn("HttpOnly", cookie)
        self.assertIn("SameSite=Strict", cookie)
        status, _, page = request("GET", "/print01.html", auth=False, headers={"Cookie": cookie.split(";")[0]})
        self.assertEqual(status, 200)
        self.assertIn(b"print01", page)
        for host in ("localhost:%d" % port, "[::1]:%d" % port):
            with self.subTest(host):
                self.assertEqual(request("GET", "/api/workbench", host=host)[0], 200)


def kindof01_with_empty():
    """kindof01 as a learner changes it: a struct of their own on line 61,
    and on line 73 a MyValue of it shown, which its show_type cannot print."""
    lines = lesson_source("kindof01").split("\n")
    assert lines[60] == "" and lines[72] == "", "kindof01's blank lines 61 and 73 have moved"
    lines[60] = "struct Empty {};"
    lines[72] = "    MyValue<Empty> e(Empty{}); e.show_type();"
    return "\n".join(lines)


class Builds(unittest.TestCase):
    def test_a_compile_error_is_tied_to_its_line(self):
        text = '    std::cout << "こんにちは" << greeting << std::endl;'
        cases = {
            "after a literal of three-byte characters": lesson_source("print01").replace(
                '    std::cout << "Hello, World!" << std::endl;', text
            ),
            # The line goes on between two characters that the web build's copy escapes.
            "below a literal continued on the next line": lesson_source("print01")
            .replace("int main()", 'const char* const joined = "こん\\\nにちは";\nint main()')
            .replace('"Hello, World!"', '"こんにちは" << greeting'),
        }
        parts = ["native"] + (["web"] if web_available("print01") else [])
        for name, source in cases.items():
            answer = build("print01", source)
            line = source.split("\n").index(text) + 1
            for part in parts:
                with self.subTest(name, part=part):
                    result = answer[part]
                    self.assertFalse(result["ok"])
                    errors = [d for d in result["diagnostics"] if d["severity"] == "error"]
                    self.assertTrue(errors, result)
                    # The column counts characters.
                    self.assertEqual(
                        (errors[0]["line"], errors[0]["column"]), (line, text.index("greeting") + 1), errors[0]
                    )
                    self.assertIn("greeting", errors[0]["text"])

    def test_a_template_error_names_the_learners_line_and_folds_the_library(self):
        # A learner's type that cannot be written to cout, given to kindof01's
        # template: the error stands in the template (line 57), the learner's
        # line (73) is the one that asked for it, and the compilers add a note
        # for each of the standard library's operator<< they tried.
        source = kindof01_with_empty()
        answer = build("kindof01", source)
        parts = ["native"] + (["web"] if web_available("kindof01") else [])
        for part in parts:
            with self.subTest(part=part):
                result = answer[part]
                self.assertFalse(result["ok"])
                first = result["diagnostics"][0]
                self.assertEqual((first["severity"], first["line"]), ("error", 57), first)
                # What the page lists, in its order: each entry, then its notes.
                listed = [
                    (d["line"], d["text"]) for entry in result["diagnostics"] for d in [entry] + entry.get("notes", [])
                ]
                lines = [line for line, _ in listed]
                self.assertIn(73, lines[:3], listed)
                asked = [text for line, text in listed if line == 73][0]
                self.assertRegex(asked, "required from here|in instantiation of", listed)
                # The library's notes are counted under their error, not listed.
                self.assertGreaterEqual(first.get("folded", 0), 10, first)
                self.assertLessEqual(len(listed), 10, listed)
                for entry in result["diagnostics"]:
                    for note in entry.get("notes", []):
                        self.assertFalse(note.get("file", "").startswith("/usr/"), note)
                # The compiler's own text is there, every note in it, without the server's folders.
                raw = result["raw"]
                self.assertGreater(raw.count("note:"), first["folded"] // 2)
                self.assertRegex(raw, r"(?m)^kindof01\.cpp:57:\d+: error: ")
                self.assertNotIn("workbench-scratch", raw)

    def test_an_edit_changes_what_the_lesson_prints(self):
        source = PRINT01 % "こんにちは、ワークベンチ"
        answer = build("print01", source)
        self.assertTrue(answer["native"]["ok"], answer)
        run = steps("print01", source)
        self.assertEqual(texts(run["lines"]), ["こんにちは、ワークベンチ"])
        self.assertEqual({part["src"] for part in run["lines"][0]}, {6})
        self.assertEqual(run["exit"], 0)
        if not web_available("print01"):
            self.skipTest("the web build's packages are missing") if not os.environ.get(
                "COURSE_BOOK_REQUIRED"
            ) else self.fail("the web build's packages are missing")
        self.assertTrue(answer["web"]["ok"], answer)
        status, response, module = request("GET", answer["web"]["module"])
        self.assertEqual(status, 200)
        self.assertEqual(response.getheader("Content-Type"), "application/wasm")
        self.assertEqual(module[:4], b"\0asm")
        self.assertIn("こんにちは、ワークベンチ".encode("cp932"), module)
        # The same source is the same build, answered at once.
        self.assertEqual(build("print01", source)["id"], answer["id"])

    def test_nothing_outside_the_standard_library_and_the_lessons_folder_is_read(self):
        outside = os.path.join(SOURCE_DIR, "safesave", "safe_save.h")
        cases = {
            "the password file": '#include "/etc/passwd"\nint main() {}\n',
            "the password file in the object": 'int main() { asm(".incbin \\"/etc/passwd\\""); }\n',
            "a file of the checkout": '#include "%s"\nint main() {}\n' % outside,
            "a file of the checkout by a relative path": (
                '#include "../../../../../safesave/safe_save.h"\nint main() {}\n'
            ),
        }
        with open("/etc/passwd", encoding="utf-8", errors="replace") as handle:
            first = handle.readline().strip()
        parts = ["native"] + (["web"] if web_available("print01") else [])
        for name, source in cases.items():
            answer = build("print01", source)
            for part in parts:
                with self.subTest(name, part=part):
                    self.assertFalse(answer[part]["ok"], answer[part])
                    self.assertNotIn(first, json.dumps(answer, ensure_ascii=False))
                    self.assertTrue(answer[part]["diagnostics"], answer[part])

    def test_five_builds_at_once_are_all_answered(self):
        # Two are built at once, the rest wait.
        sources = ["int main() { return %d; }\n" % i for i in range(5)]
        with concurrent.futures.ThreadPoolExecutor(5) as pool:
            answers = list(pool.map(lambda s: build("print01", s), sources))
        self.assertEqual(len({a["id"] for a in answers}), 5)
        for answer in answers:
            self.assertTrue(answer["native"]["ok"], answer)
            if web_available("print01"):
                self.assertTrue(answer["web"]["ok"], answer)

    def test_budget02_includes_the_header_of_its_library(self):
        # As the tree's own build of budget02 does: safesave/safe_save.h.
        source = lesson_source("budget02").replace("int main()", "// edited\nint main()", 1)
        answer = steps("budget02", source, ["3", "0"], eof=False)
        self.assertEqual(answer["exit"], 0, answer)
        self.assertIn("残金: 0円", texts(answer["lines"]))

    def test_threads_are_refused_by_the_page_in_a_learners_words(self):
        source = "#include <iostream>\n#include <thread>\nint main() { std::thread([] {}).join(); }\n"
        answer = build("print01", source)
        if not web_available("print01"):
            self.skipTest("the book has no web build")
        self.assertTrue(answer["native"]["ok"], answer["native"])
        [said] = answer["web"]["diagnostics"]
        self.assertEqual((said["line"], said["column"]), (2, 1), said)
        self.assertIn("one thread", said["text"])
        self.assertNotIn("sysroot", json.dumps(said))
        self.assertIn("no threads", answer["web"]["message"])


class Runs(unittest.TestCase):
    def test_a_run_with_typed_input_is_stepped_through(self):
        source = lesson_source("input01")
        lines = source.splitlines()

        def line_of(text):
            return [n for n, line in enumerate(lines, 1) if text in line][0]

        answer = steps("input01", source, ["12", "30"], eof=False)
        self.assertEqual((answer["exit"], answer["waiting"]), (0, False))
        self.assertEqual(
            texts(answer["lines"]), ["xの値(整数値)を入力--->12", "yの値を入力--->30", "あなたが入力したのは12と30ですね!", "その合計は42です。"]
        )
        ties = [sorted({p["src"] for p in line if p["kind"] == "out" and p["text"]}) for line in answer["lines"]]
        self.assertEqual(ties, [[line_of('"xの値')], [line_of('"yの値')], [line_of('"あなたが')], [line_of('"その合計')]])
        typed = [p for line in answer["lines"] for p in line if p["kind"] == "kbd"]
        self.assertEqual([(p["text"], p["src"]) for p in typed], [("12", None), ("30", None)])
        stepping = answer["steps"]
        self.assertEqual(stepping["exit_status"], 0)
        stepped = [step.get("line") for step in stepping["steps"]]
        self.assertEqual(stepped[0], line_of("int x = 0;"))
        self.assertIn(line_of("std::cin >> y;"), stepped)
        self.assertTrue(stepping["steps"][-1].get("end"))
        # At the read of y, x holds what was typed.
        at_read = stepping["steps"][stepped.index(line_of("std::cin >> y;"))]
        shown = {v["name"]: v["value"] for v in at_read["frames"][0]["variables"]}
        self.assertEqual(shown, {"x": "12", "y": "0"})

    def test_a_run_whose_input_has_not_ended_waits_at_its_read(self):
        source = lesson_source("input01")
        answer = steps("input01", source, ["12"], eof=False)
        self.assertTrue(answer["waiting"])
        self.assertIsNone(answer["exit"])
        self.assertTrue(answer["steps"].get("waiting"))
        self.assertNotIn("end", answer["steps"]["steps"][-1])
        last = answer["steps"]["steps"][-1]["line"]
        self.assertIn("std::cin >> y", source.splitlines()[last - 1])
        ended = steps("input01", source, ["12"])
        self.assertFalse(ended["waiting"])
        self.assertIsNotNone(ended["exit"])

    def test_a_run_that_a_signal_ends_keeps_its_lines_and_steps(self):
        # A text written a byte at a time, a byte that is no CP932, then a
        # write through a null pointer.
        source = """#include <iostream>
#include <string>

int main()
{
    const std::string text = "日本";
    for (const char c : text) {
        std::cout << c;
    }
    std::cout << '\\xff' << std::endl;
    int* nowhere = nullptr;
    *nowhere = 1;
    return 0;
}
"""
        answer = steps("print01", source)
        self.assertEqual(texts(answer["lines"]), ["日本\ufffd"])
        self.assertEqual((answer["exit"], answer.get("signal"), answer["waiting"]), (None, "SIGSEGV", False))
        stepping = answer["steps"]
        self.assertEqual(stepping.get("signal"), "SIGSEGV")
        self.assertNotIn("exit_status", stepping)
        self.assertTrue(stepping["steps"][-1].get("end"))
        lines = source.splitlines()
        self.assertEqual(lines[stepping["steps"][-2]["line"] - 1].strip(), "*nowhere = 1;")

    def test_loops_of_hundreds_of_passes_are_stepped_and_compared(self):
        # gdb says something at every stop: a run of many stops must not
        # stall on what gdb writes. Each pass is two steps (the loop's
        # header, the output); the steps end at the book's bound, and say so.
        source = lesson_source("scope01")
        self.assertEqual(source.count("i < 5;"), 1, "the test's edit needs scope01's loop")
        # (The steps around the loop are the compiler's: GCC's line table
        # gives 4 of them, Clang's 3.)
        for passes, stepped, cut in ((200, range(2 * 200, 2 * 200 + 8), None), (600, range(1001, 1002), 1000)):
            edited = source.replace("i < 5;", "i < %d;" % passes)
            numbers = [str(n) for n in range(passes)]
            answer = steps("scope01", edited)
            self.assertEqual((texts(answer["lines"]), answer["exit"]), (numbers, 0), passes)
            stepping = answer["steps"]
            self.assertIn(len(stepping["steps"]), stepped, passes)
            self.assertEqual(stepping.get("cut"), cut, passes)
            self.assertTrue(stepping["steps"][-1].get("end"))
            self.assertEqual(stepping.get("exit_status"), 0)
            compared = api("POST", "/api/compare", {"lesson": "scope01", "source": edited}, schema_name="compareAnswer")
            [session] = compared["sessions"]
            self.assertNotIn("error", session)
            self.assertEqual(texts(line["line"] for line in session["lines"] if "line" in line), numbers)
            self.assertEqual([line["mark"] for line in session["lines"]], ["same"] * 5 + ["added"] * (passes - 5))

    def test_a_block_never_given_back_is_leaked_at_the_end(self):
        # intarray01 with its delete[] removed: both arrays are still held when main has returned.
        source = lesson_source("intarray01").replace("delete[] pn;", "// delete[] pn;", 1)
        answer = steps("intarray01", source, ["10", "20", "30", "40", "50", "6", "7"], eof=False)
        steps_ = answer["steps"]["steps"]
        end = steps_[-1]
        self.assertTrue(end.get("end"), end)
        held = end.get("heap", [])
        self.assertEqual([(b["type"], b.get("leaked")) for b in held], [("int[5]", True), ("int[2]", True)], held)
        # While main's objects hold them, they are not leaked.
        during = [s for s in steps_[:-1] if len(s.get("heap", [])) == 2]
        self.assertTrue(during and not any(b.get("leaked") for b in during[0]["heap"]), during[:1])

    def test_a_crash_steps_to_the_statement_that_faulted(self):
        duplicate03 = lesson_source("duplicate03")
        self.assertEqual(duplicate03.count("MyIntPtr p1(&cell);"), 1, "the test's edit needs duplicate03's p1")
        early = """#include <iostream>

int* nowhere = nullptr;
int first = *nowhere;  // before main, in a global's initialiser

int main()
{
    std::cout << first << std::endl;
    return 0;
}
"""
        for lesson, source, faulted in (
            ("duplicate03", duplicate03.replace("MyIntPtr p1(&cell);", "MyIntPtr p1(nullptr);"), "{ *p = n; }"),
            ("print01", early, "int first = *nowhere;"),
        ):
            answer = steps(lesson, source)
            self.assertEqual((answer["lines"], answer["exit"], answer.get("signal")), ([], None, "SIGSEGV"), lesson)
            stepping = answer["steps"]
            self.assertEqual(stepping.get("signal"), "SIGSEGV")
            self.assertTrue(stepping["steps"][-1].get("end"))
            last = stepping["steps"][-2]["line"]
            self.assertIn(faulted, source.splitlines()[last - 1], lesson)

    def test_the_sandbox_keeps_a_run_to_its_folder(self):
        with tempfile.TemporaryDirectory() as home:
            secret = os.path.join(home, "secret.txt")
            with open(secret, "w") as handle:
                handle.write("the learner's own\n")
            beside = os.path.join(home, "written.txt")
            in_checkout = os.path.join(SOURCE_DIR, "workbench-test-written.txt")
            source = """#include <fstream>
#include <iostream>
#include <string>

int main()
{
    std::ifstream in("%s");
    std::string text;
    std::cout << (std::getline(in, text) ? "read: " + text : std::string("cannot read")) << std::endl;
    for (const char* path : {"%s", "%s", "/tmp-outside.txt"}) {
        std::ofstream out(path);
        out << "x" << std::endl;
        std::cout << (out ? "wrote" : "cannot write") << std::endl;
    }
    std::ofstream here("here.txt");
    std::cout << (here ? "wrote here" : "cannot write here") << std::endl;
    return 0;
}
""" % (
                secret,
                beside,
                in_checkout,
            )
            answer = steps("print01", source)
            self.assertEqual(
                texts(answer["lines"]), ["cannot read", "cannot write", "cannot write", "cannot write", "wrote here"]
            )
            self.assertFalse(os.path.exists(beside))
            self.assertFalse(os.path.exists(in_checkout))
            # Nor does its folder stay: harness.Server.stop looks, once every case has run.

    def test_a_comparison_marks_only_the_line_that_changed(self):
        source = api("GET", "/api/lessons/area01", schema_name="lessonAnswer")["source"]
        self.assertEqual(source, lesson_source("area01"))
        self.assertEqual(source.count('"円の面積は'), 1, "the test's edit needs the circle's result line")
        edited = source.replace('"円の面積は', '"円の広さは')
        answer = api("POST", "/api/compare", {"lesson": "area01", "source": edited}, schema_name="compareAnswer")
        marks = [[line["mark"] for line in session["lines"]] for session in answer["sessions"]]
        self.assertEqual(len(marks), 5)
        self.assertEqual([session["differs"] for session in answer["sessions"]], [1, 0, 0, 0, 0], marks)
        changed = [line for line in answer["sessions"][0]["lines"] if line["mark"] == "changed"]
        self.assertIn("円の広さは", texts([changed[0]["line"]])[0])
        self.assertIn("円の面積は", texts([changed[0]["was"]])[0])
        # Tied to print_area's output statement, which writes the text it is given.
        tie = {p["src"] for p in changed[0]["line"] if p["kind"] == "out" and p["text"]}
        self.assertEqual([edited.splitlines()[n - 1].strip() for n in tie], ["std::cout << text << s << std::endl;"])
        unchanged = api("POST", "/api/compare", {"lesson": "area01", "source": source}, schema_name="compareAnswer")
        self.assertEqual([s["differs"] for s in unchanged["sessions"]], [0] * 5)

    def test_budget02s_sessions_share_their_folder_in_a_comparison(self):
        # The first session saves 1500 - 400 in kakei.txt; the second shows it (menu 3), adds 100 and shows 1200.
        source = lesson_source("budget02")
        answer = api("POST", "/api/compare", {"lesson": "budget02", "source": source}, schema_name="compareAnswer")
        sessions = answer["sessions"]
        self.assertEqual([s["differs"] for s in sessions], [0, 0, 0], [s.get("error") for s in sessions])
        second = texts([line["line"] for line in sessions[1]["lines"]])
        shown = [number for number in ("1100", "1200") if any(number in line for line in second)]
        self.assertEqual(shown, ["1100", "1200"], second)

    def test_a_learners_run_steps_from_the_book_its_pane_started_from(self):
        # The pane's kakei.txt is sent with the run: menu 3 shows its balance, not 0.
        source = lesson_source("budget02")
        body = {"lesson": "budget02", "source": source, "typed": ["3", "0"], "eof": False}
        answer = api(
            "POST",
            "/api/steps",
            dict(body, files={"kakei.txt": base64.b64encode(b"3800\n").decode()}),
            200,
            "stepsAnswer",
        )
        shown = texts(answer["lines"])
        self.assertTrue(any("3800" in line for line in shown), shown)
        self.assertFalse(any("0円" in line and "3800" not in line for line in shown), shown)
        # Names outside the course's, bytes past a kept file's, or what is no base64: refused, nothing run.
        for files, status in (
            ({"../kakei.txt": "MA=="}, 400),
            ({"other.txt": "MA=="}, 400),
            ({"kakei.txt": "not base64!"}, 400),
            ({"kakei.txt": base64.b64encode(b"1" * ((64 << 10) + 1)).decode()}, 413),
        ):
            api("POST", "/api/steps", dict(body, files=files), status)

    def test_a_run_starts_from_the_files_it_is_given(self):
        # The runs alone, as the server would call them with a learner's kakei.txt.
        import asyncio

        from workbench import bookparts
        from workbench import recipe
        from workbench import runs

        limits = {"seconds": 20, "cpu": 21, "memory": 1 << 30, "file_size": 1 << 20, "output": 1 << 16}
        limits.update(folder=1 << 20, entries=100, log=16 << 20)
        program = os.path.join(build_dir, "bin", "budget02")
        with tempfile.TemporaryDirectory() as scratch:
            os.mkdir(os.path.join(scratch, "runs"))
            gdb = recipe.cache_value(build_dir, "COURSE_BOOK_GDB")
            bench = runs.Runs(gdb, scratch, limits, 1, bookparts.RECORDER_PACKAGE)
            try:
                source = os.path.join(SOURCE_DIR, "budget", "budget02.cpp")
                answer = asyncio.run(bench.steps("budget02", program, source, ["3", "0"], False, {"kakei.txt": b"777"}))
                self.assertTrue(any("777" in line for line in texts(answer["lines"])), texts(answer["lines"]))
                many = {"f%d" % n: b"" for n in range(runs.KEEP["files"] + 1)}
                with self.assertRaises(runs.RunFailed) as refused:
                    asyncio.run(bench.steps("budget02", program, source, ["0"], False, many))
                self.assertEqual(refused.exception.limit, "files")
            finally:
                bench.close()

    def test_a_comparison_is_against_the_books_own_recording(self):
        # The runs alone, with a book whose recording of print05 has one line altered: the unedited lesson,
        # compared, differs in that line alone, for the lesson is never recorded again. A recording of
        # another source than the lesson's, or none, is said to need the book built again.
        import asyncio

        from workbench import bookparts
        from workbench import recipe
        from workbench import runs

        limits = {"seconds": 20, "cpu": 21, "memory": 1 << 30, "file_size": 1 << 20, "output": 1 << 16}
        limits.update(folder=1 << 20, entries=100, log=16 << 20)
        program = os.path.join(build_dir, "bin", "print05")
        source = os.path.join(SOURCE_DIR, "output", "print05.cpp")
        with open(os.path.join(build_dir, "book", "print05.sessions.json"), encoding="utf-8") as handle:
            recorded = json.load(handle)
        first = recorded["sessions"][0]["lines"][0]
        first[0]["text"] = "altered " + first[0]["text"]
        with tempfile.TemporaryDirectory() as scratch:
            os.mkdir(os.path.join(scratch, "runs"))
            book = os.path.join(scratch, "book")
            os.mkdir(book)
            kept = os.path.join(book, "print05.sessions.json")
            gdb = recipe.cache_value(build_dir, "COURSE_BOOK_GDB")
            bench = runs.Runs(gdb, scratch, limits, 1, bookparts.RECORDER_PACKAGE, book=book)
            try:
                with open(kept, "w", encoding="utf-8") as handle:
                    json.dump(recorded, handle)
                answer = asyncio.run(bench.compare("print05", program, source, source))
                session = answer["sessions"][0]
                self.assertEqual(session["differs"], 1, session)
                changed = [line for line in session["lines"] if line["mark"] != "same"]
                self.assertEqual(changed[0]["mark"], "changed")
                self.assertTrue(texts([changed[0]["was"]])[0].startswith("altered "), changed)
                for problem in ("another source", "none"):
                    with self.subTest(problem):
                        if problem == "none":
                            os.unlink(kept)
                        else:
                            with open(kept, "w", encoding="utf-8") as handle:
                                json.dump(dict(recorded, source_sha256="0" * 64), handle)
                        answer = asyncio.run(bench.compare("print05", program, source, source))
                        self.assertIn("build the book again", answer["sessions"][0].get("error", ""), answer)
            finally:
                bench.close()


# A learner's edit that replaces what the host once read after a run (the
# run's record, at the path its environment still names) and a file of its
# folder with a link to the target.
# What it links: the line typed, or else the path put in for %s (one
# build serves every target).
LINKING = """#include <cstdlib>
#include <iostream>
#include <string>
#include <unistd.h>

int main()
{
    std::string target = "%s";
    std::string typed;
    if (std::getline(std::cin, typed) && !typed.empty()) {
        target = typed;
    }
    const char* record = std::getenv("BOOK_LOG");
    if (record) {
        unlink(record);
        std::cout << (symlink(target.c_str(), record) == 0 ? "linked" : "not linked") << std::endl;
    }
    unlink("kakei.txt");
    std::cout << (symlink(target.c_str(), "kakei.txt") == 0 ? "linked" : "not linked") << std::endl;
    return 0;
}
"""


def server_memory():
    """The server's resident memory in bytes."""
    with open("/proc/%d/status" % server.process.pid) as handle:
        return [int(line.split()[1]) << 10 for line in handle if line.startswith("VmRSS:")][0]


class Hostile(unittest.TestCase):
    """What a run could have written is never followed, waited on or read
    past a bound by the host, and what it tells the page is the same
    whatever the link's target."""

    def test_a_run_that_links_what_the_host_reads_is_refused_alike(self):
        with tempfile.TemporaryDirectory() as home:
            secret = os.path.join(home, "secret.json")
            text = "the-host-secret-7c1d"
            with open(secret, "w") as handle:
                handle.write('{"error": "%s"}' % text)
            os.chmod(secret, 0o600)
            fifo = os.path.join(home, "fifo")
            os.mkfifo(fifo)
            os.mkdir(os.path.join(home, "folder"))
            targets = [secret, "/dev/zero", fifo, os.path.join(home, "folder"), os.path.join(home, "missing")]
            # The FIFO four times: as many as the runs at once, each of which it held.
            sent = targets + [fifo] * 3
            source = LINKING % secret
            build("print01", source)  # once, before the runs at once
            before = server_memory()

            def attack(target):
                status, _, answer = request(
                    "POST",
                    "/api/steps",
                    {"lesson": "print01", "source": source, "typed": [target], "eof": True},
                )
                return status, answer

            with concurrent.futures.ThreadPoolExecutor(len(sent)) as pool:
                answers = list(pool.map(attack, sent))
            grown = server_memory() - before
            for target, (status, answer) in zip(sent, answers):
                self.assertNotIn(text, json.dumps(answer), target)
                self.assertEqual(status, 422, (target, answer))
            self.assertEqual(len({json.dumps(answer, sort_keys=True) for _, answer in answers}), 1, answers)
            from workbench import schema

            self.assertIsNone(schema.problem("error", answers[0][1]), answers[0][1])
            # A comparison's sessions say the same, in an answer of the API's.
            compared = api("POST", "/api/compare", {"lesson": "print01", "source": source}, 200, "compareAnswer")
            self.assertEqual({session.get("limit") for session in compared["sessions"]}, {"files"}, compared)
            self.assertNotIn(text, json.dumps(compared))
            self.assertLess(grown, 256 << 20, "the server grew by %d MiB" % (grown >> 20))
            with open(secret) as handle:
                self.assertIn(text, handle.read())
            # Every run's place is free again.
            with concurrent.futures.ThreadPoolExecutor(4) as pool:
                answers = list(pool.map(lambda _: steps("print01", PRINT01 % "after"), range(4)))
            self.assertEqual([texts(answer["lines"]) for answer in answers], [["after"]] * 4)

    def test_a_run_that_writes_into_its_channel_without_end_is_stopped(self):
        # The program takes its gdb's descriptors (the same user, in the
        # sandbox) and writes into each socket among them past any bound.
        source = """#include <iostream>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

int main()
{
    const int parent = syscall(SYS_pidfd_open, getppid(), 0);
    // Large writes: each is a stop of gdb's, so that the bound of the
    // recording comes in a few of them, well before the run's time.
    const std::string junk(1 << 20, '[');
    int taken = 0;
    for (int fd = 0; fd < 64; fd++) {
        const int mine = syscall(SYS_pidfd_getfd, parent, fd, 0);
        struct stat info;
        if (mine < 0 || fstat(mine, &info) != 0 || !S_ISSOCK(info.st_mode)) {
            continue;
        }
        taken++;
        for (int i = 0; i < 64 && write(mine, junk.data(), junk.size()) > 0; i++) {
        }
    }
    std::cout << taken << " taken" << std::endl;
    return 0;
}
"""
        build("print01", source)
        before = server_memory()
        answer = steps("print01", source, expect=422)
        self.assertEqual(answer.get("limit"), "log", answer)
        self.assertLess(server_memory() - before, 256 << 20)
        self.assertEqual(texts(steps("print01", PRINT01 % "after")["lines"]), ["after"])


class Log(unittest.TestCase):
    def test_every_entry_of_the_log_is_one_line(self):
        # A reason may hold line breaks (gdb's words, a traceback): each
        # entry stays one line that says it is the workbench's.
        import io
        import logging

        from workbench import server as served

        stream = io.StringIO()
        handler = served.log_handler(stream)
        logger = logging.getLogger("workbench.test-one-line")
        logger.addHandler(handler)
        logger.propagate = False
        logger.setLevel(logging.INFO)
        try:
            logger.info("compare %s: %s, %.2f s", "scope01", "it ran longer than 10 s.\n", 10.03)
            for message in ("a\r\nb", "a\rb", "a\u2028b", "a\x0bb\x85c"):
                logger.info("run: %s", message)
            try:
                raise RuntimeError("gdb said:\nCannot access memory")
            except RuntimeError:
                logger.exception("the workbench failed")
        finally:
            logger.removeHandler(handler)
        entries = stream.getvalue().split("\n")
        self.assertEqual(entries[-1], "")
        self.assertEqual(len(entries[:-1]), 6, entries)
        for entry in entries[:-1]:
            self.assertTrue(entry.startswith("workbench: "), entries)
            self.assertEqual(entry.splitlines(), [entry], entries)
        self.assertEqual(entries[0], "workbench: compare scope01: it ran longer than 10 s., 10.03 s")
        self.assertIn("Cannot access memory", entries[5])


class Keeping(unittest.TestCase):
    """The builds kept: the oldest go, but not the newest, one that a run
    holds or one that still builds (a run's program must not vanish under it
    while other builds come and go)."""

    def test_a_held_or_pending_build_is_not_put_away(self):
        from workbench import builds

        with tempfile.TemporaryDirectory() as scratch:
            kept = builds.Builds(None, None, {}, scratch, {}, 1, 1, None)
            made = []
            for n in range(5):
                folder = os.path.join(scratch, str(n))
                os.makedirs(folder)
                made.append(builds.Build(str(n), "print01", folder, None))
                kept.kept[str(n)] = made[-1]
            builds.Holder().take(made[0])
            made[1].pending["native"] = None
            kept.put_away(2)
            self.assertEqual(list(kept.kept), ["0", "1", "4"])
            self.assertEqual(sorted(os.listdir(scratch)), ["0", "1", "4"])


class Limits(unittest.TestCase):
    def test_a_source_of_10_MB_is_refused(self):
        source = "// " + "x" * (10 << 20)
        status, _, answer = request("POST", "/api/build", {"lesson": "print01", "source": source})
        self.assertEqual(status, 413)
        self.assertEqual(answer["limit"], "size")
        self.assertIn("65536", answer["error"])
        status, _, answer = request("POST", "/api/build", {"lesson": "print01", "source": "x" * (65 << 10)})
        self.assertEqual((status, answer["limit"]), (413, "size"))

    def test_a_build_that_never_ends_is_stopped_at_its_time(self):
        # A server of its own with a build's time of 3 s: these builds burn
        # a core until their bound, which the cases' server sets long.
        seconds = 3
        endless = {
            "constants evaluated for longer than the build's time": (
                "template <unsigned long K>\nconstexpr unsigned long count()\n{\n    unsigned long n = K;\n"
                "    for (unsigned long i = 0; i < 200000; ++i) {\n"
                "        for (unsigned long j = 0; j < 200000; ++j) {\n            n += i ^ j;\n        }\n    }\n"
                "    return n;\n}\n"
                + "".join("constexpr unsigned long value%d = count<%d>();\n" % (k, k) for k in range(40))
                + "int main() { return static_cast<int>(value0 & 1); }\n",
                ("time",),
            ),
            # (Whether it reaches the time or the memory first is the machine's.)
            "a template instantiation that never ends": (
                "template <int N, unsigned long K>\nstruct T {\n"
                "    static constexpr unsigned long v = T<N - 1, K * 2 + 1>::v + T<N - 1, K * 2>::v;\n};\n"
                "template <unsigned long K>\nstruct T<0, K> {\n    static constexpr unsigned long v = K;\n};\n"
                "int main() { return static_cast<int>(T<60, 0>::v); }\n",
                ("time", "memory"),
            ),
        }
        short = harness.Server(build_dir, more=["--build-seconds", str(seconds)])
        try:
            for name, (source, limits) in endless.items():
                with self.subTest(name):
                    # The steps of a run build the native part alone.
                    answer = steps("print01", source, expect=422, to=short)["build"]["native"]
                    self.assertFalse(answer["ok"], answer)
                    self.assertIn(answer.get("limit"), limits, answer)
                    self.assertIn("stopped", answer["message"])
                    if answer.get("limit") == "time":
                        self.assertIn("longer than %g s" % seconds, answer["message"])
        finally:
            problems, log = short.stop()
        self.assertEqual(problems, [], log)

    def test_a_build_stopped_by_a_limit_names_it(self):
        # (source, the parts it is held for, the limit, the line of the first error where none is)
        cases = {
            "a macro that expands past the memory": (
                "#define A(x) x x x x\n#define B(x) A(A(A(A(x))))\n#define C(x) B(B(B(A(x))))\n"
                "int main() { return C(1 +) 0; }\n",
                ["native", "web"],
                "memory",
                None,
            ),
            "a source that speaks of memory": (
                '#error out of memory\nstatic_assert(sizeof(int) == 1, "virtual memory exhausted");\n',
                ["native", "web"],
                None,
                1,
            ),
            "a link whose messages speak of memory": (
                'int f() asm("x: memory exhausted");\nint main() { return f(); }\n',
                ["native", "web"],
                None,
                None,
            ),
        }
        for name, (source, parts, limit, line) in cases.items():
            answer = build("print01", source) if "web" in parts else steps("print01", source, expect=422)["build"]
            for part in parts:
                if part == "web" and not web_available("print01"):
                    continue
                with self.subTest(name, part=part):
                    result = answer[part]
                    self.assertFalse(result["ok"], result)
                    self.assertEqual(result.get("limit"), limit, result)
                    if limit == "memory":
                        self.assertIn("%d MiB" % harness.BUILD_MEMORY_MIB, result["message"])
                    else:
                        self.assertEqual(result["diagnostics"][0]["line"], line, result)

    def test_a_run_that_writes_without_end_is_stopped(self):
        source = """#include <iostream>
#include <string>
int main()
{
    const std::string line(1 << 16, 'x');
    for (;;) {
        std::cout << line << '\\n';
    }
}
"""
        answer = steps("print01", source, expect=422)
        self.assertEqual(answer["limit"], "output", answer)

    def test_a_run_that_never_reads_nor_ends_is_stopped(self):
        # Asleep, so that it waits out its time without taking a core from the other cases.
        source = "#include <unistd.h>\nint main()\n{\n    for (;;) {\n        sleep(1);\n    }\n}\n"
        answer = steps("input01", source, ["1"], eof=False, expect=422)
        self.assertEqual(answer["limit"], "time", answer)
        self.assertIn("longer than %g s" % RUN_SECONDS, answer["error"])

    def test_a_run_that_fills_its_folder_is_stopped_at_its_bound(self):
        # Files of 512 KiB (each under the bound of a file), then empty files;
        # none of them on the host's disk, where no run's folder lies.
        for what, write in (("bytes", "std::string(512 << 10, 'x')"), ("entries", '""')):
            source = (
                """#include <fstream>
#include <iostream>
#include <string>

int main()
{
    int n = 0;
    for (; n < 20000; n++) {
        std::ofstream out("f" + std::to_string(n) + ".txt");
        out << %s;
        out.close();
        if (!out) {
            break;
        }
    }
    std::cout << n << " files" << std::endl;
    return 0;
}
"""
                % write
            )
            build("print01", source)
            seen = []  # entries in the runs' folders on the host's disk, while it runs
            running = threading.Event()
            running.set()

            def look():
                while running.is_set():
                    for folder in glob.glob(os.path.join(server.folder() or "/nowhere", "runs", "*", "*")):
                        try:
                            seen.extend(os.listdir(folder))
                        except OSError:
                            pass  # a run's folder that has just gone
                    time.sleep(0.01)

            looking = threading.Thread(target=look)
            looking.start()
            try:
                # Unstepped (a comparison's run): the bound is the folder's,
                # reached in a few hundred statements, not the steps' or the time's.
                compared = api("POST", "/api/compare", {"lesson": "print01", "source": source}, 200, "compareAnswer")
            finally:
                running.clear()
                looking.join()
            [answer] = compared["sessions"]
            self.assertEqual(answer.get("limit"), "folder", (what, answer))
            self.assertIn("folder", answer["error"])
            self.assertEqual(seen[:5], [], what)


def use(running, tree):
    """The server the cases send their requests to."""
    global server, port, base, build_dir
    server, port, base, build_dir = running, running.port, running.base, tree


def main():
    return harness.cases_main(sys.modules[__name__], use)


if __name__ == "__main__":
    sys.exit(main())
