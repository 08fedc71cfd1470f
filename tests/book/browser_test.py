#!/usr/bin/env python3
"""The course book in a real browser: Debian's Chromium, headless, driven
through the DevTools protocol over a pipe (--remote-debugging-pipe), so that
nothing but Python's own library and the system's Chromium is needed and no
port is opened.

    browser_test.py --build-dir DIR --source-dir DIR --course FILE [--cmake CMAKE]

Builds the book (the `book` target) and checks, from file://:
- every page loads with no console error, no failed request and no request
  outside the book's folder;
- every transcript of every lesson equals, line by line, what the program
  prints in that session when it is run again here, at a terminal of its own
  and without gdb; typed values are the session's, standard error is what
  the program writes to fd 2;
- every printed line is tied to a source line, and clicking one lights the source line that wrote it, for lines
  where a wrong tie would show;
- Japanese is drawn with a CJK font;
- each session's step-through (steps_check.py);
- each page's "Run it here" pane runs its lesson (live_check.py);
and writes screenshots of the index and of one lesson, at a desktop's and a
phone's width, to DIR/book-screenshots/.

Exits 77 (skipped) when Chromium or gdb is missing, unless the environment
sets COURSE_BOOK_REQUIRED."""
import argparse
import base64
import json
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

SKIP = 77
failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


# ---------------------------------------------------------------- DevTools

class Browser:
    """Chromium with its DevTools protocol on fds 3 (commands) and 4 (replies),
    each message a JSON text ended by a NUL byte."""

    def __init__(self, chromium, profile):
        to_browser_r, to_browser_w = os.pipe()
        from_browser_r, from_browser_w = os.pipe()
        # Out of the way of 3 and 4 before they are put there in the child.
        keep_r = os.dup2(to_browser_r, 20)
        keep_w = os.dup2(from_browser_w, 21)
        os.close(to_browser_r)
        os.close(from_browser_w)

        def child_fds():
            os.dup2(keep_r, 3)
            os.dup2(keep_w, 4)

        arguments = [chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--remote-debugging-pipe", "--user-data-dir=" + profile,
                     "--hide-scrollbars", "--force-color-profile=srgb", "about:blank"]
        if os.geteuid() == 0:
            arguments.insert(1, "--no-sandbox")  # Chromium's sandbox refuses root
        self.process = subprocess.Popen(arguments, preexec_fn=child_fds, pass_fds=(3, 4),
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        os.close(keep_r)
        os.close(keep_w)
        self.out = os.fdopen(to_browser_w, "wb", buffering=0)
        self.incoming = os.fdopen(from_browser_r, "rb", buffering=0)
        self.next_id = 0
        self.replies = {}
        self.events = []
        self.lock = threading.Condition()
        self.writing = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()
        target = self.call("Target.createTarget", url="about:blank")["targetId"]
        self.session = self.call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        for domain in ("Page", "Runtime", "Network", "Log", "DOM", "CSS"):
            self.page(domain + ".enable")

    def _read(self):
        pending = b""
        while True:
            chunk = self.incoming.read(65536)
            if not chunk:
                return
            pending += chunk
            while b"\0" in pending:
                text, pending = pending.split(b"\0", 1)
                message = json.loads(text)
                with self.lock:
                    if "id" in message:
                        self.replies[message["id"]] = message
                    else:
                        self.events.append(message)
                    self.lock.notify_all()

    def call(self, method, session=None, **params):
        with self.lock:
            self.next_id += 1
            ident = self.next_id
        message = {"id": ident, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        with self.writing:  # one message at a time on the pipe, from any thread
            self.out.write(json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + 30
        with self.lock:
            while ident not in self.replies:
                if not self.lock.wait(timeout=max(0, deadline - time.monotonic())):
                    raise RuntimeError("no reply to " + method)
            reply = self.replies.pop(ident)
        if "error" in reply:
            raise RuntimeError("%s: %s" % (method, reply["error"]))
        return reply["result"]

    def page(self, method, **params):
        return self.call(method, session=self.session, **params)

    def take_events(self):
        with self.lock:
            events, self.events = self.events, []
        return events

    def wait_for(self, method, seconds=20):
        deadline = time.monotonic() + seconds
        with self.lock:
            while True:
                for event in self.events:
                    if event.get("method") == method:
                        return
                if not self.lock.wait(timeout=max(0, deadline - time.monotonic())):
                    raise RuntimeError("no " + method)

    def load(self, url):
        self.take_events()
        self.page("Page.navigate", url=url)
        self.wait_for("Page.loadEventFired")
        time.sleep(0.05)  # late console messages of the load
        return self.take_events()

    def evaluate(self, expression):
        result = self.page("Runtime.evaluate", expression=expression, returnByValue=True,
                           awaitPromise=True)
        if "exceptionDetails" in result:
            raise RuntimeError("script failed: %s" % result["exceptionDetails"])
        return result["result"].get("value")

    def click(self, selector):
        box = self.evaluate("""(() => { const e = document.querySelector(%s);
            e.scrollIntoView({block: "center"}); const r = e.getBoundingClientRect();
            return [r.left + Math.min(20, r.width / 2), r.top + r.height / 2]; })()"""
                            % json.dumps(selector))
        for kind in ("mouseMoved", "mousePressed", "mouseReleased"):
            self.page("Input.dispatchMouseEvent", type=kind, x=box[0], y=box[1],
                      button="left" if kind != "mouseMoved" else "none", clickCount=1)

    def screenshot(self, path, width, height, mobile):
        self.page("Emulation.setDeviceMetricsOverride", width=width, height=height,
                  deviceScaleFactor=1, mobile=mobile)
        time.sleep(0.2)
        data = self.page("Page.captureScreenshot", format="png")["data"]
        with open(path, "wb") as handle:
            handle.write(base64.b64decode(data))

    def close(self):
        try:
            self.call("Browser.close")
        except Exception:
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


# ---------------------------------------------------------------- independent runs

# The number of read(2) on each machine the book records on.
READ_CALL = {"x86_64": "0", "aarch64": "63"}


def blocked_on_stdin(pid):
    """True when the process sits in read(0, ...): /proc/PID/syscall starts
    with the call's number and its first argument."""
    try:
        with open("/proc/%d/syscall" % pid) as handle:
            fields = handle.read().split()
    except OSError:
        return False
    return len(fields) > 1 and fields[0] == READ_CALL[os.uname().machine] and int(fields[1], 16) == 0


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
        if blocked_on_stdin(process.pid):
            if not keys:
                process.kill()
                raise RuntimeError("waits for more input than the session types")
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


# ---------------------------------------------------------------- checks

def read_course(path):
    with open(path, encoding="utf-8") as handle:
        return [line.rstrip("\n").split("\t") for line in handle if line.strip()]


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


def check_loads(browser, book, names):
    base = "file://" + book + "/"
    for page in ["index"] + names:
        events = browser.load(base + page + ".html")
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
        if page == "index":
            linked = browser.evaluate("Array.from(document.querySelectorAll('main a'))"
                                      ".map(a => a.getAttribute('href'))")
            if linked != [name + ".html" for name in names]:
                fail("index: the lessons are not all linked in course order: %s" % linked)
        else:
            at = names.index(page)
            pager = browser.evaluate("[document.querySelector('a[rel=prev]'), "
                                     "document.querySelector('a[rel=next]')]"
                                     ".map(a => a && a.getAttribute('href'))")
            expected = [names[at - 1] + ".html" if at > 0 else None,
                        names[at + 1] + ".html" if at + 1 < len(names) else None]
            if pager != expected:
                fail("%s: previous and next are %s, not %s" % (page, pager, expected))


def check_transcripts(browser, book, course, sessions):
    for topic, name, source in course:
        browser.load("file://%s/%s.html" % (book, name))
        shown = browser.evaluate(PAGE_TRANSCRIPTS)
        plan = sessions.sessions_of(name)
        program = os.path.join(os.path.dirname(book), "bin", name)
        if len(shown) != len(plan["sessions"]):
            fail("%s: %d transcripts on the page, %d sessions" % (name, len(shown), len(plan["sessions"])))
            continue
        shared = tempfile.mkdtemp() if plan.get("one_folder") else None
        for number, (session, page) in enumerate(zip(plan["sessions"], shown), 1):
            folder = shared or tempfile.mkdtemp()
            # The stderr run starts from the folder as this session finds it.
            stderr_folder = tempfile.mkdtemp()
            for entry in os.listdir(folder):
                shutil.copy(os.path.join(folder, entry), stderr_folder)
            try:
                console, status = run_at_terminal(program, folder, session["typed"], session["eof"])
            except RuntimeError as error:
                fail("%s session %d: %s" % (name, number, error))
                continue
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
            if typed != session["typed"]:
                fail("%s session %d: typed values %s, the session typed %s"
                     % (name, number, typed, session["typed"]))
            errors = run_piped(program, stderr_folder, session["typed"]).replace("\n", "")
            shutil.rmtree(stderr_folder)
            shown_errors = "".join(line["err"] for line in page["lines"])
            if shown_errors != errors:
                fail("%s session %d: marked as standard error %r, the program wrote %r"
                     % (name, number, shown_errors, errors))
            expected_status = None if status == 0 else "Exit status %d" % status
            if page["status"] != expected_status:
                fail("%s session %d: status shown %r, the program ended with %d"
                     % (name, number, page["status"], status))
            if not shared:
                shutil.rmtree(folder)
        if shared:
            shutil.rmtree(shared)


def source_line(source, text):
    """The number of the one line of the source that holds text."""
    with open(source, encoding="utf-8") as handle:
        found = [n for n, line in enumerate(handle, 1) if text in line]
    if len(found) != 1:
        raise RuntimeError("%s: %r is on lines %s" % (source, text, found))
    return found[0]


def check_ties(browser, book, sources):
    # (lesson, transcript line id, the text of the source line that wrote it)
    ties = [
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
    for name, line, text in ties:
        expected = source_line(sources[name], text)
        browser.load("file://%s/%s.html" % (book, name))
        browser.click("#" + line)
        lit = browser.evaluate("Array.from(document.querySelectorAll('.sl.pinned'))"
                               ".map(e => Number(e.dataset.n))")
        if lit != [expected]:
            fail("%s: clicking %s lights source lines %s, not %d" % (name, line, lit, expected))
    # The reverse, and from the keyboard: focusing the source line of the
    # menu prompt lights every prompt it wrote.
    expected = source_line(sources["budget02"], '"1:収入 2:支出 3:残金表示 0:終了 --- "')
    browser.load("file://%s/budget02.html" % book)
    browser.evaluate("document.getElementById('L%d').focus()" % expected)
    lit = browser.evaluate("Array.from(document.querySelectorAll('.tl.lit'))"
                           ".map(e => e.textContent.startsWith('1:収入'))")
    if not lit or not all(lit) or len(lit) != browser.evaluate(
            "Array.from(document.querySelectorAll('.tl')).filter(e => e.textContent.startsWith('1:収入')).length"):
        fail("budget02: focusing source line %d lights %s" % (expected, lit))


def check_cjk_font(browser, book):
    browser.load("file://%s/derive01.html" % book)
    document = browser.page("DOM.getDocument")["root"]["nodeId"]
    for selector in ("#t1-1", "h1"):
        node = browser.page("DOM.querySelector", nodeId=document, selector=selector)["nodeId"]
        fonts = browser.page("CSS.getPlatformFontsForNode", nodeId=node)["fonts"]
        names = [f["familyName"] for f in fonts]
        if selector == "#t1-1" and not any("CJK" in n for n in names):
            fail("derive01: the Japanese of the first printed line is drawn with %s" % names)
    # No empty boxes: a kanji is drawn wider than a Latin letter, as by a CJK font.
    widths = browser.evaluate("""(() => { const c = document.createElement('canvas').getContext('2d');
        c.font = '20px ' + getComputedStyle(document.querySelector('.console')).fontFamily;
        return [c.measureText('派生').width, c.measureText('ab').width]; })()""")
    if not widths[0] > widths[1]:
        fail("derive01: kanji drawn %s wide against Latin %s" % (widths[0], widths[1]))


def screenshots(browser, book, folder):
    os.makedirs(folder, exist_ok=True)
    for page, picture in (("index", "index"), ("budget02", "budget02")):
        for width, height, mobile, size in ((1280, 900, False, "desktop"), (375, 812, True, "phone")):
            browser.page("Emulation.setDeviceMetricsOverride", width=width, height=height,
                         deviceScaleFactor=1, mobile=mobile)
            browser.load("file://%s/%s.html" % (book, page))
            if page == "budget02":
                browser.click("#t1-3")
            path = os.path.join(folder, "%s-%s.png" % (picture, size))
            browser.screenshot(path, width, height, mobile)
            print("screenshot: " + path)
    # Under mobile emulation innerWidth grows with the page, so the phone's width is the measure.
    wide = browser.evaluate("document.documentElement.scrollWidth")
    if wide > 375:
        fail("budget02: the page is %s px wide, more than a phone's 375 px" % wide)
    browser.page("Emulation.clearDeviceMetricsOverride")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--course", required=True, help="the lessons in course order (book-work/course.tsv)")
    parser.add_argument("--cmake", default="cmake")
    args = parser.parse_args()
    build = os.path.abspath(args.build_dir)
    # CI sets COURSE_BOOK_REQUIRED, where a missing tool is a failure.
    missing = 1 if os.environ.get("COURSE_BOOK_REQUIRED") else SKIP
    chromium = shutil.which("chromium")
    if not chromium:
        print("skipped: no chromium (Debian packages chromium and fonts-noto-cjk)")
        return missing
    if not shutil.which("gdb"):
        print("skipped: no gdb, which records the book (Debian package gdb)")
        return missing
    built = subprocess.run([args.cmake, "--build", build, "--target", "book"])
    if built.returncode != 0:
        print("FAIL: the book did not build")
        return 1
    book = os.path.join(build, "book")
    sys.path.insert(0, os.path.join(args.source_dir, "book"))
    import sessions
    import steps_check

    course = read_course(args.course)
    names = [name for _, name, _ in course]
    sources = {name: source for _, name, source in course}
    with tempfile.TemporaryDirectory() as profile:
        browser = Browser(chromium, profile)
        try:
            check_loads(browser, book, names)
            check_transcripts(browser, book, course, sessions)
            check_ties(browser, book, sources)
            check_cjk_font(browser, book)
            screenshots(browser, book, os.path.join(build, "book-screenshots"))
            for check in steps_check.CHECKS:  # the step-through
                list(map(fail, check(browser, book)))
            # The lessons run in their pages (tests/book/live_check.py).
            failures.extend(live_check.check_all(browser, book, names, sessions, args.source_dir,
                                                 os.path.join(build, "book-screenshots")))
        finally:
            browser.close()
    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    print("the book holds: %d lessons" % len(names))
    return 0


if __name__ == "__main__":
    sys.exit(main())
