#!/usr/bin/env python3
"""The course book in a real browser: Debian's Chromium, headless, driven
through the DevTools protocol (devtools.py). One part of the checks a run,
each part its own test with a browser of its own, so that they run side by
side:

    browser_test.py --part PART --build-dir DIR --source-dir DIR [--cmake CMAKE]

- build: builds the book (the `book` target), in parallel, for the parts
  below, which need it built (the tests' fixture);
- pages: every page, loaded once, in several tabs at once, checked from
  file:// for all that needs the page as it loads:
  - no console error, no failed request and no request outside the book's
    folder, while it loads and while it is used below;
  - the index links every lesson in course order, and each lesson its
    previous and next;
  - every transcript of every lesson equals, line by line, what the program
    prints in that session when it is run again here, at a terminal of its
    own and without gdb (these runs go on beside the pages); typed values
    are the session's, standard error is what the program writes to fd 2;
  - every printed line is tied to a source line, and clicking one lights the
    source line that wrote it, for lines where a wrong tie would show;
  - no step of the step-through shows until its button is pressed;
  - every session typed into the page's "Run it here" pane gives the
    recorded transcript (live_check.replay_page);
  - Japanese is drawn with a CJK font; the pane's encoder gives glibc's
    CP932;
- steps: the step-through of chosen sessions (steps_check.py), and
  screenshots of the index and of one lesson, at a desktop's and a phone's
  width, in DIR/book-screenshots/;
- live: the panes' other behaviour (live_check.py);
- speed: how soon a page's pane writes its first output after the page is
  opened (live_check.check_speed), alone, with nothing else on the machine
  (CTest runs it so), for it is timed.

Exits 77 (skipped) when Chromium or gdb is missing, unless the environment
sets COURSE_BOOK_REQUIRED."""
import argparse
import concurrent.futures
import os
import pty
import re
import select
import shutil
import subprocess
import sys
import tempfile
import termios
import threading
import time

import live_check
import steps_check

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "book", "recorder"))
import toolchain  # noqa: E402
from devtools import Browser, Tab, folder_url, side_by_side

SKIP = 77
failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


def workers():
    """As many tabs at once as the cores this test may use, up to four."""
    return max(2, min(4, len(os.sched_getaffinity(0))))


# ---------------------------------------------------------------- independent runs

def blocked_on_stdin(pid):
    """True when the process sits in read(0, ...): /proc/PID/syscall starts
    with the call's number and its first argument."""
    try:
        with open("/proc/%d/syscall" % pid) as handle:
            fields = handle.read().split()
    except OSError:
        return False
    return (len(fields) > 1 and fields[0] == str(toolchain.READ_CALL[os.uname().machine])
            and int(fields[1], 16) == 0)


def reads(pid):
    """How many reads the process has made (/proc/PID/io); None once it is gone."""
    try:
        with open("/proc/%d/io" % pid) as handle:
            return next(int(line.split()[1]) for line in handle if line.startswith("syscr:"))
    except OSError:
        return None


def run_at_terminal(program, folder, typed, eof):
    """Runs the program at a terminal that echoes, as a person's does, and
    types each line only once the program waits for it. Returns the console's
    text and the exit status."""
    master, slave = pty.openpty()
    attrs = termios.tcgetattr(slave)
    attrs[1] &= ~termios.ONLCR  # line ends as the program writes them
    termios.tcsetattr(slave, termios.TCSANOW, attrs)
    process = subprocess.Popen([program], stdin=slave, stdout=slave, stderr=slave, cwd=folder,
                               start_new_session=True)
    os.close(slave)
    keys = [line.encode("cp932") + b"\n" for line in typed] + ([b"\x04"] if eof else [])
    screen = b""
    # The reads the program had made when the last line was typed. A line
    # reaches the terminal a while after it is written, which under load can
    # be longer than a turn of the loop: the program, still in the read that
    # waits for it, must not be given the next line until that read is done.
    typed_at = None
    deadline = time.monotonic() + 20
    idle = 0
    while True:
        ready = select.select([master], [], [], 0.01)[0]
        if ready:
            try:
                chunk = os.read(master, 65536)
            except OSError:
                chunk = b""
            if not chunk:
                break
            screen += chunk
            idle = 0
            continue
        if process.poll() is not None:
            idle += 1
            if idle > 5:
                break
            continue
        if blocked_on_stdin(process.pid) and reads(process.pid) != typed_at:
            if not keys:
                process.kill()
                raise RuntimeError("waits for more input than the session types")
            typed_at = reads(process.pid)
            os.write(master, keys.pop(0))
        if time.monotonic() > deadline:
            process.kill()
            raise RuntimeError("did not end")
    os.close(master)
    status = process.wait()
    return screen.decode("cp932"), status


def run_piped(program, folder, typed):
    """The program's standard error alone, its input from a pipe."""
    keys = b"".join(line.encode("cp932") + b"\n" for line in typed)
    done = subprocess.run([program], input=keys, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, cwd=folder, timeout=20)
    return done.stderr.decode("cp932")


def masked(text):
    # Addresses differ from run to run.
    return re.sub(r"0x[0-9a-f]+", "ADDRESS", text)


# ---------------------------------------------------------------- the pass over every page

PAGE_TRANSCRIPTS = """Array.from(document.querySelectorAll('[lang="ja"].console')).map(t => {
  const status = t.parentElement.querySelector('.status');
  return {
    lines: Array.from(t.children).map(l => ({
      text: l.textContent,
      tied: l.hasAttribute('data-src'),
      printed: Array.from(l.childNodes).filter(n => n.nodeName !== 'KBD').map(n => n.textContent).join(''),
      kbd: Array.from(l.querySelectorAll('kbd')).map(k => k.textContent),
      err: Array.from(l.querySelectorAll('[data-stream="stderr"]')).map(e => e.textContent).join('')
           + (l.dataset.stream === 'stderr' ? l.textContent : ''),
    })),
    status: status ? status.textContent : null,
  };
})"""

# A lesson's page as it has loaded, before anything is pressed.
LESSON_AS_LOADED = """({
  pager: [document.querySelector('a[rel=prev]'), document.querySelector('a[rel=next]')]
         .map(a => a && a.getAttribute('href')),
  transcripts: %s,
  steps: %s,
})""" % (PAGE_TRANSCRIPTS, steps_check.OFF_UNTIL_PRESSED)


def check_events(page, base, events):
    """What the browser reported while the page was open."""
    for event in events:
        method, params = event.get("method"), event.get("params", {})
        if method == "Runtime.consoleAPICalled" and params.get("type") in ("error", "assert"):
            fail("%s: console error %s" % (page, params.get("args")))
        elif method == "Runtime.exceptionThrown":
            fail("%s: script error %s" % (page, params["exceptionDetails"].get("text")))
        elif method == "Log.entryAdded" and params["entry"].get("level") == "error":
            fail("%s: %s" % (page, params["entry"].get("text")))
        elif method == "Network.loadingFailed":
            fail("%s: a request failed: %s" % (page, params.get("errorText")))
        elif method == "Network.requestWillBeSent":
            url = params["request"]["url"]
            if not url.startswith(base):
                fail("%s: a request outside the book: %s" % (page, url))


def rerun(program, plan):
    """Every session of a lesson run again here: for each, its console, its
    status and its standard error, or the error that stopped the run."""
    results = []
    shared = tempfile.mkdtemp() if plan.sessions_share_a_folder else None
    for session in plan.sessions:
        folder = shared or tempfile.mkdtemp()
        # The stderr run starts from the folder as this session finds it.
        stderr_folder = tempfile.mkdtemp()
        for entry in os.listdir(folder):
            shutil.copy(os.path.join(folder, entry), stderr_folder)
        try:
            console, status = run_at_terminal(program, folder, session.typed, session.end_of_input)
            errors = run_piped(program, stderr_folder, session.typed).replace("\n", "")
            results.append((console, status, errors))
        except (RuntimeError, subprocess.TimeoutExpired) as error:
            results.append(error)
        shutil.rmtree(stderr_folder)
        if not shared:
            shutil.rmtree(folder)
    if shared:
        shutil.rmtree(shared)
    return results


def check_transcripts(name, shown, plan, runs):
    """The page's transcripts (PAGE_TRANSCRIPTS) against the runs of rerun()."""
    if len(shown) != len(plan.sessions):
        fail("%s: %d transcripts on the page, %d sessions" % (name, len(shown), len(plan.sessions)))
        return
    for number, (session, page, run) in enumerate(zip(plan.sessions, shown, runs), 1):
        if isinstance(run, Exception):
            fail("%s session %d: %s" % (name, number, run))
            continue
        console, status, errors = run
        expected = console.split("\n")
        if expected and expected[-1] == "":
            expected.pop()
        lines = [line["text"] for line in page["lines"]]
        if list(map(masked, lines)) != list(map(masked, expected)):
            fail("%s session %d: the page shows\n  %s\nthe program printed\n  %s"
                 % (name, number, "\n  ".join(lines), "\n  ".join(expected)))
        # Every line the program printed names the statement that wrote it.
        for at, line in enumerate(page["lines"], 1):
            if line["printed"] and not line["tied"]:
                fail("%s session %d: line %d is tied to no source line" % (name, number, at))
        typed = [k for line in page["lines"] for k in line["kbd"]]
        if typed != session.typed:
            fail("%s session %d: typed values %s, the session typed %s"
                 % (name, number, typed, session.typed))
        shown_errors = "".join(line["err"] for line in page["lines"])
        if shown_errors != errors:
            fail("%s session %d: marked as standard error %r, the program wrote %r"
                 % (name, number, shown_errors, errors))
        expected_status = None if status == 0 else "Exit status %d" % status
        if page["status"] != expected_status:
            fail("%s session %d: status shown %r, the program ended with %d"
                 % (name, number, page["status"], status))


def source_line(source, text):
    """The number of the one line of the source that holds text."""
    with open(source, encoding="utf-8") as handle:
        found = [n for n, line in enumerate(handle, 1) if text in line]
    if len(found) != 1:
        raise RuntimeError("%s: %r is on lines %s" % (source, text, found))
    return found[0]


# (lesson, transcript line id, the text of the source line that wrote it)
TIES = [
    ("print05", "t1-1", 'std::printf("今日は良い天気です\\n")'),
    ("print05", "t1-2", '"明日も良い天気でしょう" << std::endl'),
    ("print05", "t1-3", "\"明後日の天気はわかりません\" << '\\n'"),
    ("print05", "t1-4", '"その次の日はもっとわかりません\\n"'),
    ("derive01", "t1-11", '"派生クラスのデストラクタが呼ばれました!"'),
    ("derive01", "t1-12", '"MyBaseクラスのデストラクタが呼ばれました!"'),
    ("budget02", "t1-3", '"1:収入 2:支出 3:残金表示 0:終了 --- "'),
    ("budget02", "t2-3", '"1:収入 2:支出 3:残金表示 0:終了 --- "'),
    # the refusal belongs to refuse()'s cerr line, not to its caller
    ("taxprice01", "t2-2", "std::cerr << message << std::endl"),
    ("taxprice01", "t3-2", "std::cerr << message << std::endl"),
    ("area01", "t4-3", "std::cerr << message << std::endl"),
]


def check_ties(tab, name, source):
    """Clicking each chosen printed line of the page lights the one source
    line that wrote it, the click before notwithstanding."""
    for lesson, line, text in TIES:
        if lesson != name:
            continue
        expected = source_line(source, text)
        tab.click("#" + line)
        lit = tab.evaluate("Array.from(document.querySelectorAll('.sl.pinned'))"
                           ".map(e => Number(e.dataset.n))")
        if lit != [expected]:
            fail("%s: clicking %s lights source lines %s, not %d" % (name, line, lit, expected))
    if name != "budget02":
        return
    # The reverse, and from the keyboard: focusing the source line of the
    # menu prompt lights every prompt it wrote (the mouse pointing at none).
    tab.call("Input.dispatchMouseEvent", type="mouseMoved", x=0, y=0, button="none")
    expected = source_line(source, '"1:収入 2:支出 3:残金表示 0:終了 --- "')
    tab.evaluate("document.getElementById('L%d').focus()" % expected)
    lit = tab.evaluate("Array.from(document.querySelectorAll('.tl.lit'))"
                       ".map(e => e.textContent.startsWith('1:収入'))")
    if not lit or not all(lit) or len(lit) != tab.evaluate(
            "Array.from(document.querySelectorAll('.tl')).filter(e => e.textContent.startsWith('1:収入')).length"):
        fail("budget02: focusing source line %d lights %s" % (expected, lit))


def check_cjk_font(tab):
    """On derive01's page, loaded in tab."""
    tab.call("DOM.enable")
    tab.call("CSS.enable")
    try:
        document = tab.call("DOM.getDocument")["root"]["nodeId"]
        node = tab.call("DOM.querySelector", nodeId=document, selector="#t1-1")["nodeId"]
        names = [f["familyName"] for f in tab.call("CSS.getPlatformFontsForNode", nodeId=node)["fonts"]]
    finally:
        tab.call("CSS.disable")
        tab.call("DOM.disable")
    if not any("CJK" in n for n in names):
        fail("derive01: the Japanese of the first printed line is drawn with %s" % names)
    # No empty boxes: a kanji is drawn wider than a Latin letter, as by a CJK font.
    widths = tab.evaluate("""(() => { const c = document.createElement('canvas').getContext('2d');
        c.font = '20px ' + getComputedStyle(document.querySelector('.console')).fontFamily;
        return [c.measureText('派生').width, c.measureText('ab').width]; })()""")
    if not widths[0] > widths[1]:
        fail("derive01: kanji drawn %s wide against Latin %s" % (widths[0], widths[1]))


def check_page(tab, page, book, names, sources, course, runs, web_missing, source_dir):
    """One page, loaded once, and every check that needs no other load.
    Returns the typed-to-answer times of its replay."""
    base = folder_url(book)
    tab.load(base + page + ".html")
    answers = []
    if page == "index":
        linked = tab.evaluate("Array.from(document.querySelectorAll('main a')).map(a => a.getAttribute('href'))")
        if linked != [name + ".html" for name in names]:
            fail("index: the lessons are not all linked in course order: %s" % linked)
    else:
        shown = tab.evaluate(LESSON_AS_LOADED)
        at = names.index(page)
        expected = [names[at - 1] + ".html" if at > 0 else None,
                    names[at + 1] + ".html" if at + 1 < len(names) else None]
        if shown["pager"] != expected:
            fail("%s: previous and next are %s, not %s" % (page, shown["pager"], expected))
        list(map(fail, steps_check.off_until_pressed(page + ".html", shown["steps"])))
        plan = course.lesson(page)
        check_transcripts(page, shown["transcripts"], plan, runs[page].result())
        if not web_missing:
            answers = live_check.replay_page(tab, page, plan)
        elif page == "print01":
            live_check.check_unavailable(tab)
        check_ties(tab, page, sources[page])
        if page == "derive01":
            check_cjk_font(tab)
        if page == "print01":
            live_check.check_encoder(tab, os.path.join(source_dir, "cmake", "cp932", "cp932.txt"))
    # Last, so that what the checks above made the page do is in it too.
    check_events(page, base, tab.take_events())
    return answers


def check_pages(browser, args, book, course):
    names = course.names()
    sources = {lesson.name: os.path.join(args.source_dir, lesson.topic, lesson.name + ".cpp")
               for lesson in course.lessons}
    web_missing = live_check.web_missing(book)
    answers = []
    lock = threading.Lock()
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers()) as runner:
        # The lessons run again natively, beside the pages (each lesson's
        # sessions one after another, for some share a folder).
        runs = {name: runner.submit(rerun, os.path.join(os.path.dirname(book), "bin", name),
                                    course.lesson(name)) for name in names}
        pending = ["index"] + names

        def work():
            tab = Tab(browser, domains=("Page", "Runtime", "Network", "Log"))
            try:
                while True:
                    with lock:
                        if not pending:
                            return
                        page = pending.pop(0)
                    try:
                        got = check_page(tab, page, book, names, sources, course, runs, web_missing,
                                         args.source_dir)
                    except Exception as error:  # reported, so that the other pages are checked
                        fail("%s: the page is not as expected: %s: %s" % (page, type(error).__name__, error))
                        continue
                    with lock:
                        answers.extend(got)
            finally:
                tab.close()

        side_by_side([work] * workers())
    if not web_missing:
        live_check.check_answers(answers)
    print("pages: %d lessons and the index" % len(names))


# ---------------------------------------------------------------- screenshots, the step-through

def screenshots(tab, book):
    """The index and budget02, at a desktop's and a phone's width; the page
    no wider than the phone."""
    folder = os.path.join(os.path.dirname(book), "book-screenshots")
    os.makedirs(folder, exist_ok=True)
    out = []
    for page, picture in (("index", "index"), ("budget02", "budget02")):
        for width, height, mobile, size in ((1280, 900, False, "desktop"), (375, 812, True, "phone")):
            tab.call("Emulation.setDeviceMetricsOverride", width=width, height=height,
                     deviceScaleFactor=1, mobile=mobile)
            tab.load(folder_url(book) + page + ".html")
            if page == "budget02":
                tab.click("#t1-3")
            path = os.path.join(folder, "%s-%s.png" % (picture, size))
            tab.screenshot(path, width, height, mobile)
            print("screenshot: " + path)
    # Under mobile emulation innerWidth grows with the page, so the phone's width is the measure.
    wide = tab.evaluate("document.documentElement.scrollWidth")
    if wide > 375:
        out.append("budget02: the page is %s px wide, more than a phone's 375 px" % wide)
    tab.call("Emulation.clearDeviceMetricsOverride")
    return out


def check_steps(browser, args, book, course):
    """The checks of steps_check.CHECKS and the screenshots, each in a tab of
    its own, side by side."""
    def in_a_tab(check):
        tab = Tab(browser)
        try:
            return check(tab, book)
        finally:
            tab.close()

    checks = list(steps_check.CHECKS) + [steps_check.guarded(screenshots)]
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers()) as runner:
        for found in runner.map(in_a_tab, checks):
            list(map(fail, found))


def check_live(browser, args, book, course):
    live_check.check_all(browser, book, os.path.join(args.build_dir, "book-screenshots"))


def check_speed(browser, args, book, course):
    if not live_check.web_missing(book):
        live_check.check_speed(browser, book)


PARTS = {"pages": check_pages, "steps": check_steps, "live": check_live, "speed": check_speed}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--part", required=True, choices=["build"] + sorted(PARTS))
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--cmake", default="cmake")
    args = parser.parse_args()
    args.build_dir = build = os.path.abspath(args.build_dir)
    # CI sets COURSE_BOOK_REQUIRED, where a missing tool is a failure.
    missing = 1 if os.environ.get("COURSE_BOOK_REQUIRED") else SKIP
    chromium = shutil.which("chromium")
    if not chromium:
        print("skipped: no chromium (Debian packages chromium and fonts-noto-cjk)")
        return missing
    if not shutil.which("gdb"):
        print("skipped: no gdb, which records the book (Debian package gdb)")
        return missing
    book = os.path.join(build, "book")
    if args.part == "build":
        # Ninja builds as many recordings at once as there are cores.
        built = subprocess.run([args.cmake, "--build", build, "--target", "book"])
        if built.returncode != 0:
            print("FAIL: the book did not build")
            return 1
        return 0
    if not os.path.exists(os.path.join(book, "index.html")):
        print("FAIL: the book is not built (the test book.build builds it)")
        return 1
    sys.path.insert(0, os.path.join(args.source_dir, "catalogue"))
    import catalogue

    course = catalogue.load()

    started = time.monotonic()
    with tempfile.TemporaryDirectory() as profile:
        browser = Browser(chromium, profile)
        try:
            PARTS[args.part](browser, args, book, course)
        finally:
            browser.close()
    found = len(failures) + len(live_check.failures)
    if found:
        print("%d failure(s)" % found)
        return 1
    print("the book holds: %s checked in %.1f s" % (args.part, time.monotonic() - started))
    return 0


if __name__ == "__main__":
    sys.exit(main())
