#!/usr/bin/env python3
"""The course book in a real browser: Debian's Chromium, headless, driven
through the DevTools protocol (devtools.py).

    browser_test.py --part build|pages|speed --build-dir DIR --source-dir DIR [--cmake CMAKE]

- build: builds the book (the `book` target), in parallel, for the part
  below, which needs it built (the tests' fixture);
- pages: one browser, a few tabs side by side, and every page loaded once,
  from file://, for every check of it as it loaded and, after those, the
  checks of what is done on it (a few checks load their page again, which
  is what they check):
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
  - no step of the step-through shows until its button is pressed, and the
    steps of every session keep the step format;
  - the layout: no listing scrolls sideways at 1280 px; nor, on the pages
    whose sources have the widest lines, at 1920 px, and at a phone's 375
    px the page is no wider, and a link near the top goes to the pane and
    one to the recorded sessions; typed input is not drawn as a link;
    no recorded session is named as the pane's Run button is; the pane
    keeps its room while the lesson fills it;
  - every session typed into the page's "Run it here" pane gives the
    recorded transcript (live_check.replay_page), and its answers to typed
    lines come soon enough;
  - the step-through of chosen sessions (steps_check.py), the panes' other
    behaviour (live_check.py), on the pages they are about; the entry points
    for scripts of other pages (book/browser/README.md) on input01's;
  - Japanese is drawn with a CJK font; the pane's encoder gives glibc's
    CP932;
  - screenshots of the index, of budget02 and its pane, and of steps, at a
    desktop's and a phone's width, in DIR/book-screenshots/;
- speed: how soon a page's pane writes its first output after the page is
  opened, alone, with nothing else on the machine (CTest runs it so), for it
  is timed.

Exits 77 (skipped) when Chromium or gdb is missing, unless the environment
sets COURSE_BOOK_REQUIRED."""
import argparse
import base64
import concurrent.futures
import json
import os
import pty
import re
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unicodedata

from tests.book import inpage_check
from tests.book import live_check
from tests.book import memory_check
from tests.book import runaway_check
from tests.book import steps_check
from tests.book.devtools import Browser, Tab, folder_url, side_by_side
from catalogue import catalogue

from book.recorder import toolchain

SKIP = 77
failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


def workers():
    """Tabs side by side: four, also on two cores, for a tab waits on this
    process between the steps of its checks."""
    return 4


# ---------------------------------------------------------------- independent runs


def blocked_on_stdin(pid):
    """True when the process sits in read(0, ...): /proc/PID/syscall starts
    with the call's number and its first argument."""
    try:
        with open("/proc/%d/syscall" % pid) as handle:
            fields = handle.read().split()
    except OSError:
        return False
    return len(fields) > 1 and fields[0] == str(toolchain.READ_CALL[os.uname().machine]) and int(fields[1], 16) == 0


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
    process = subprocess.Popen([program], stdin=slave, stdout=slave, stderr=slave, cwd=folder, start_new_session=True)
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
    done = subprocess.run(
        [program], input=keys, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, cwd=folder, timeout=20
    )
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
})""" % (
    PAGE_TRANSCRIPTS,
    steps_check.OFF_UNTIL_PRESSED,
)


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
            # data: the page's own bytes; blob: its own, the script of the pane's worker
            if not url.startswith(base) and not url.startswith(("data:", "blob:")):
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
            fail(
                "%s session %d: the page shows\n  %s\nthe program printed\n  %s"
                % (name, number, "\n  ".join(lines), "\n  ".join(expected))
            )
        # Every line the program printed names the statement that wrote it.
        for at, line in enumerate(page["lines"], 1):
            if line["printed"] and not line["tied"]:
                fail("%s session %d: line %d is tied to no source line" % (name, number, at))
        typed = [k for line in page["lines"] for k in line["kbd"]]
        if typed != session.typed:
            fail("%s session %d: typed values %s, the session typed %s" % (name, number, typed, session.typed))
        shown_errors = "".join(line["err"] for line in page["lines"])
        if shown_errors != errors:
            fail(
                "%s session %d: marked as standard error %r, the program wrote %r"
                % (name, number, shown_errors, errors)
            )
        expected_status = None if status == 0 else "Exit status %d" % status
        if page["status"] != expected_status:
            fail("%s session %d: status shown %r, the program ended with %d" % (name, number, page["status"], status))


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
        lit = tab.evaluate("Array.from(document.querySelectorAll('.sl.pinned'))" ".map(e => Number(e.dataset.n))")
        if lit != [expected]:
            fail("%s: clicking %s lights source lines %s, not %d" % (name, line, lit, expected))
    if name != "budget02":
        return
    # The reverse, and from the keyboard: focusing the source line of the
    # menu prompt lights every prompt it wrote (the mouse pointing at none).
    tab.call("Input.dispatchMouseEvent", type="mouseMoved", x=0, y=0, button="none")
    expected = source_line(source, '"1:収入 2:支出 3:残金表示 0:終了 --- "')
    tab.evaluate("document.getElementById('L%d').focus()" % expected)
    lit = tab.evaluate("Array.from(document.querySelectorAll('.tl.lit'))" ".map(e => e.textContent.startsWith('1:収入'))")
    if (
        not lit
        or not all(lit)
        or len(lit)
        != tab.evaluate(
            "Array.from(document.querySelectorAll('.tl')).filter(e => e.textContent.startsWith('1:収入')).length"
        )
    ):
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
    widths = tab.evaluate(
        """(() => { const c = document.createElement('canvas').getContext('2d');
        c.font = '20px ' + getComputedStyle(document.querySelector('.console')).fontFamily;
        return [c.measureText('派生').width, c.measureText('ab').width]; })()"""
    )
    if not widths[0] > widths[1]:
        fail("derive01: kanji drawn %s wide against Latin %s" % (widths[0], widths[1]))


DESKTOP = (1280, 900, False, "desktop")
WIDE = (1920, 1080, False, "wide")
PHONE = (375, 812, True, "phone")


def screen(tab, size):
    """Lays the page out in tab for size (width, height, mobile, name)."""
    width, height, mobile, _ = size
    tab.call("Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=1, mobile=mobile)


# A lesson's layout at the size it is laid out for now.
LAYOUT = """({
  listing: [document.querySelector('.src').scrollWidth, document.querySelector('.src').clientWidth],
  page: document.documentElement.scrollWidth,
  jump: Array.from(document.querySelectorAll('header .jump a')).filter(a => a.offsetParent).map(a => [
    a.getAttribute('href'), !!document.querySelector(a.getAttribute('href')),
    Math.round(a.getBoundingClientRect().top + scrollY)]),
  source: Math.round(document.querySelector('.source').getBoundingClientRect().top + scrollY),
})"""

# What stays the same while the pane fills: its height and where the first
# recorded session's button is.
ROOM = """(() => { const b = document.querySelector('section.session .step-start');
  return [document.querySelector('[data-live]').offsetHeight,
          b ? Math.round(b.getBoundingClientRect().top + scrollY) : null]; })()"""

# Typed input against a link, and the names of the recorded sessions.
MARKS = """(() => {
  const kbd = document.querySelector('.session kbd');
  const link = getComputedStyle(document.querySelector('a'));
  const style = kbd && getComputedStyle(kbd);
  return {
    kbd: style ? [style.textDecorationLine, style.color === link.color] : null,
    sessions: Array.from(document.querySelectorAll('section.session h3')).map(h => h.textContent),
    run: Array.from(document.querySelectorAll('[data-live] button')).map(b => b.textContent),
  };
})()"""

# Every session's steps, read as the page reads them, against the step format.
STEPS_KEPT = """Array.from(document.querySelectorAll('script.steps')).map(script => [script.id,
  Course.steps.check(Course.steps.unpack(JSON.parse(script.textContent))).slice(0, 3)])"""


def widest(sources, count=3):
    """The lessons whose sources have the widest lines (a kanji is two
    columns wide): where the layout is tested at every size."""

    def columns(line):
        return sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in line.rstrip("\n"))

    def width(source):
        with open(source, encoding="utf-8") as handle:
            return max(columns(line) for line in handle)

    return sorted(sources, key=lambda name: -width(sources[name]))[:count]


def check_layout(tab, page, every_size):
    """A lesson's page, loaded in tab (at DESKTOP's size): its listing at
    1280 px and, where every_size, at 1920 px and the page at a phone's
    width; then DESKTOP again."""
    for size in (DESKTOP, WIDE, PHONE) if every_size else (DESKTOP,):
        screen(tab, size)
        shown = tab.evaluate(LAYOUT)
        width = size[0]
        if size is not PHONE and shown["listing"][0] > shown["listing"][1]:
            fail(
                "%s: at %d px its listing scrolls sideways, %d px of %d hidden"
                % (page, width, shown["listing"][0] - shown["listing"][1], shown["listing"][0])
            )
        if size is PHONE:
            if shown["page"] > width:
                fail("%s: the page is %d px wide, more than a phone's %d px" % (page, shown["page"], width))
            targets = {href: (there, top) for href, there, top in shown["jump"]}
            for href in ("#live-title", "#transcripts-title"):
                there, top = targets.get(href, (False, None))
                if not there or top is None or top > shown["source"]:
                    fail("%s: on a phone no link above the source goes to %s (links %s)" % (page, href, shown["jump"]))
    screen(tab, DESKTOP)


def check_marks(page, marks):
    if marks["kbd"] and (marks["kbd"][0] != "none" or marks["kbd"][1]):
        fail("%s: typed input is drawn as a link is (%s)" % (page, marks["kbd"]))
    named_as_run = [h for h in marks["sessions"] if h.split()[0] in marks["run"]]
    if named_as_run:
        fail("%s: recorded sessions are named %s, as the pane's button %s" % (page, named_as_run, marks["run"]))


def check_index(tab, names, folder):
    linked = tab.evaluate("Array.from(document.querySelectorAll('main a')).map(a => a.getAttribute('href'))")
    if linked != [name + ".html" for name in names]:
        fail("index: the lessons are not all linked in course order: %s" % linked)
    take_screenshots(tab, folder, "index", (DESKTOP, PHONE))


def take_screenshots(tab, folder, picture, sizes):
    os.makedirs(folder, exist_ok=True)
    for size in sizes:
        screen(tab, size)
        if size is PHONE:
            # Under mobile emulation innerWidth grows with the page, so the phone's width is the measure.
            wide = tab.evaluate("document.documentElement.scrollWidth")
            if wide > size[0]:
                fail("%s: the page is %s px wide, more than a phone's %d px" % (picture, wide, size[0]))
        path = os.path.join(folder, "%s-%s.png" % (picture, size[3]))
        tab.evaluate("window.scrollTo(0, 0)")
        tab.screenshot(path, size[0], size[1], size[2])
        print("screenshot: " + path)
    screen(tab, DESKTOP)


# The entry points for scripts of other pages (book/browser/README.md), on
# input01's page: input02's module run in its pane, a step-through of its
# session's steps rendered into a section of one's own, its source read
# and its lines addressed.
ENTRY_POINTS = """(async (base64, source) => {
  const out = {};
  const bytes = Uint8Array.from(atob(base64), c => c.charCodeAt(0));
  const pane = document.querySelector('[data-live]');
  const ended = Course.pane.runModule(bytes);
  await new Promise(r => { const c = () => pane.dataset.state === 'reading' ? r() : setTimeout(c, 5); c(); });
  pane.querySelector('.live-input').value = '3 4';
  pane.querySelector('.live-input').form.requestSubmit();
  out.ended = await ended;
  out.console = pane.querySelector('.live-console').textContent;

  // What the ties tell of each light of a source line: [state, line, on, of the listing].
  const lights = [];
  Course.ties.on('light', d => lights.push([d.state, d.n, d.on, d.listing === document.querySelector('pre.src')]));
  const data = Course.steps.unpack(JSON.parse(document.getElementById('steps1').textContent));
  out.first = data.steps[0].line;
  const section = document.createElement('section');
  section.innerHTML = '<h3>Mine</h3><pre class="console"><span>x</span></pre>';
  document.querySelector('.transcripts').appendChild(section);
  const session = Course.steps.attach(section, data, 9);
  section.querySelector('.step-start').click();
  out.attached = [section.querySelectorAll('.frame').length > 0, location.hash];
  try { Course.steps.attach(document.createElement('section'), {steps: []}, 10); out.refused = false; }
  catch (error) { out.refused = true; }
  section.querySelector('.step-start').click();  // stops stepping

  out.source = Course.source.text() === source;
  const line = Course.source.light(7);
  out.light = [line === Course.source.line(7), line.classList.contains('pinned')];
  Course.source.light(null);
  const printed = document.createElement('span');
  printed.textContent = 'printed';
  section.querySelector('pre.console').appendChild(printed);
  Course.source.tie(printed, 9);
  printed.dispatchEvent(new MouseEvent('mouseenter'));
  const forth = Course.source.line(9).classList.contains('lit');
  printed.dispatchEvent(new MouseEvent('mouseleave'));
  Course.source.line(9).dispatchEvent(new MouseEvent('mouseenter'));
  out.tie = forth && printed.classList.contains('lit');  // and back
  out.lights = lights;
  return out;
})"""


def check_entry_points(tab, source, module):
    with open(source, encoding="utf-8") as handle:
        text = handle.read()
    with open(module, "rb") as handle:
        packed = base64.b64encode(handle.read()).decode("ascii")
    got = tab.evaluate("%s(%s, %s)" % (ENTRY_POINTS, json.dumps(packed), json.dumps(text)))
    if got["ended"] != {"status": 0, "typed": ["3 4"], "eof": False} or "x = 3, y = 4" not in got["console"]:
        fail(
            "Course.pane.runModule: input02's module in input01's pane ends %s, printing %r"
            % (got["ended"], got["console"])
        )
    if got["attached"] != [True, "#run9-step1"] or not got["refused"]:
        fail(
            "Course.steps.attach: a step-through of one's own shows %s; steps that are none %s"
            % (got["attached"], "are refused" if got["refused"] else "are taken")
        )
    if not got["source"] or got["light"] != [True, True] or not got["tie"]:
        fail(
            "Course.source: the text is%s the source, light(7) %s, a tied line and its source line %s each other"
            % ("" if got["source"] else " not", got["light"], "light" if got["tie"] else "do not light")
        )
    # A step lit and darkened, light(7) and light(null), the tied line pointed at and left, line 9 pointed at.
    told = [["step", got["first"], True, True], ["step", got["first"], False, True]]
    told += [["pinned", 7, True, True], ["pinned", 7, False, True]]
    told += [["lit", 9, True, True], ["lit", 9, False, True], ["lit", 9, True, True]]
    if got["lights"] != told:
        fail("Course.ties.on('light'): the lights told are %s, not %s" % (got["lights"], told))


def page_checks(url, folder, source_dir, web_dir):
    """The checks of particular pages, after the checks of every page, by
    page, in order: each takes the tab with the page loaded. A check of the
    pane is marked, for a book built without the web build has none."""

    def steps(check, *args):
        return lambda tab: list(map(fail, steps_check.guarded(check)(tab, *args)))

    def pane(check):
        check.pane = True
        return check

    def budget02_pictures(tab):
        tab.click("#t1-3")
        take_screenshots(tab, folder, "budget02", (DESKTOP, PHONE))

    return {
        "derive01": [
            steps(steps_check.check_derive01),
            check_cjk_font,
            steps(steps_check.check_controls, url("derive01")),
            steps(steps_check.screenshots, folder, "derive01", 27, (DESKTOP, PHONE)),
        ],
        "duplicate02": [
            steps(steps_check.check_duplicate02),
            steps(steps_check.screenshots, folder, "duplicate02", 6, (DESKTOP, PHONE)),
        ],
        "intarray01": [steps(steps_check.check_intarray01)],
        "area01": [steps(steps_check.check_area01)],
        "budget02": [
            steps(steps_check.check_budget02),
            budget02_pictures,
            pane(live_check.check_failed_saves),
            pane(live_check.check_stop),
            pane(lambda tab: live_check.screenshots(tab, folder, (DESKTOP, PHONE))),
            pane(lambda tab: live_check.check_budget_keeps_its_balance(tab, url("budget02"))),
        ],
        "namelist01": [pane(live_check.check_names_typed)],
        "input01": [
            pane(live_check.check_ctrl_d),
            pane(
                lambda tab: check_entry_points(
                    tab,
                    os.path.join(source_dir, "input", "input01.cpp"),
                    os.path.join(web_dir, "modules", "input02.wasm"),
                )
            ),
        ],
        "input02": [pane(lambda tab: live_check.check_typed_ahead(tab, url("input02")))],
        "print01": [lambda tab: live_check.check_encoder(tab, os.path.join(source_dir, "cmake", "cp932", "cp932.txt"))],
    }


def check_page(tab, page, context):
    """One page, loaded once, every check of it as loaded, then the checks
    of what is done on it. Returns its typed-to-answer times."""
    base = context["base"]
    tab.load(base + page + ".html")
    answers = []
    if page == "index":
        check_index(tab, context["names"], context["screenshots"])
    else:
        tab.evaluate("document.fonts.ready.then(() => true)")  # laid out with the fonts it draws with
        room = tab.evaluate(ROOM)
        shown = tab.evaluate(LESSON_AS_LOADED)
        names = context["names"]
        at = names.index(page)
        expected = [
            names[at - 1] + ".html" if at > 0 else None,
            names[at + 1] + ".html" if at + 1 < len(names) else None,
        ]
        if shown["pager"] != expected:
            fail("%s: previous and next are %s, not %s" % (page, shown["pager"], expected))
        list(map(fail, steps_check.off_until_pressed(page + ".html", shown["steps"])))
        for script, problems in tab.evaluate(STEPS_KEPT):
            if problems:
                fail("%s: the steps of %s do not keep the step format: %s" % (page, script, problems))
        plan = context["course"].lesson(page)
        check_transcripts(page, shown["transcripts"], plan, context["runs"][page].result())
        check_layout(tab, page, page in context["every_size"])
        check_marks(page, tab.evaluate(MARKS))
        if not context["web_missing"]:
            answers = live_check.replay_page(tab, page, plan)
            if tab.evaluate(ROOM) != room:
                fail(
                    "%s: the pane and what is below it moved while the lesson ran: %s, then %s"
                    % (page, room, tab.evaluate(ROOM))
                )
        elif page == "print01":
            live_check.check_unavailable(tab)
        check_ties(tab, page, context["sources"][page])
        for check in context["checks"].get(page, []):
            if not (context["web_missing"] and getattr(check, "pane", False)):
                check(tab)
                screen(tab, DESKTOP)  # as every page is laid out first
    # Last, so that what the checks above made the page do is in it too.
    check_events(page, base, tab.take_events())
    return answers


# The pages with the most to check, first, so that the pass ends together.
FIRST = ("budget02", "derive01", "print01", "input02", "area01", "duplicate02", "namelist01", "index")


def web_dir(build_dir):
    """Where the book's modules were built: the build's COURSE_BOOK_WEB_DIR."""
    with open(os.path.join(build_dir, "CMakeCache.txt"), encoding="utf-8") as handle:
        for line in handle:
            if line.startswith("COURSE_BOOK_WEB_DIR:"):
                return line.split("=", 1)[1].strip()
    return os.path.join(build_dir, "web")


def check_pages(browser, args, book, course):
    names = course.names()
    web_missing = live_check.web_missing(book)
    folder = os.path.join(os.path.dirname(book), "book-screenshots")
    base = folder_url(book)
    context = {
        "base": base,
        "names": names,
        "course": course,
        "web_missing": web_missing,
        "screenshots": folder,
        "sources": {
            lesson.name: os.path.join(args.source_dir, lesson.topic, lesson.name + ".cpp") for lesson in course.lessons
        },
        "checks": page_checks(lambda name: base + name + ".html", folder, args.source_dir, web_dir(args.build_dir)),
    }
    context["every_size"] = widest(context["sources"])
    answers = []
    lock = threading.Lock()
    # The native runs mostly wait for their program: more of them than cores.
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as runner:
        # The lessons run again natively, beside the pages (each lesson's
        # sessions one after another, for some share a folder).
        pending = [name for name in FIRST if name in names or name == "index"] + [
            name for name in names if name not in FIRST
        ]
        context["runs"] = {
            name: runner.submit(rerun, os.path.join(os.path.dirname(book), "bin", name), course.lesson(name))
            for name in pending
            if name != "index"
        }

        def work():
            tab = Tab(browser, domains=("Page", "Runtime", "Network", "Log"))
            screen(tab, DESKTOP)
            try:
                while True:
                    with lock:
                        if not pending:
                            return
                        page = pending.pop(0)
                    try:
                        got = check_page(tab, page, context)
                    except Exception as error:  # reported, so that the other pages are checked
                        fail("%s: the page is not as expected: %s: %s" % (page, type(error).__name__, error))
                        continue
                    with lock:
                        answers.extend(got)
            finally:
                tab.close()

        side_by_side([work] * workers())
    # How soon each typed line was answered is the speed part's to judge,
    # alone; beside the other pages it is a figure of the machine's load.
    if answers:
        print("live: typed lines answered in %.2f ms at the median beside the other pages" % statistics.median(answers))
    print("pages: %d lessons and the index" % len(names))


def check_speed(browser, args, book, course):
    """How soon a pane writes its first output after its page is opened
    (three pages, three times each) and answers a typed line (the sessions
    of three lessons that read), in a tab alone (CTest runs this alone)."""
    if live_check.web_missing(book):
        return
    tab = Tab(browser)
    answers = []
    try:
        firsts = [
            live_check.first_output(tab, folder_url(book), name)
            for name in ("print01", "budget02", "kindof01")
            for _ in range(3)
        ]
        # Typed lines and their answers: the lessons that read most.
        for name in ("budget01", "area01", "input01"):
            tab.load(folder_url(book) + name + ".html")
            answers += live_check.replay_page(tab, name, course.lesson(name))
    finally:
        tab.close()
    live_check.check_speed([first for first in firsts if first is not None])
    live_check.check_answers(answers)


def check_runaway(browser, args, book, course):
    """Programs a learner's edit makes, in a pane (runaway_check.py)."""
    if live_check.web_missing(book):
        return
    with tempfile.TemporaryDirectory() as folder:
        screenshots = os.path.join(os.path.dirname(book), "book-screenshots")
        runaway_check.check(browser, book, args.source_dir, web_dir(args.build_dir), folder, args.cmake, screenshots)


def check_inpage(browser, args, book, course):
    """The book on a plain static server, where a page builds a change
    itself (inpage_check.py)."""
    problem = inpage_check.missing(book)
    if problem:
        if os.environ.get("COURSE_BOOK_REQUIRED"):
            fail(problem)
        else:
            print("skipped: " + problem)
        return
    inpage_check.check(browser, book)


def check_memory(browser, args, book, course):
    """The frames, the free store and the arrows at every step (memory_check.py)."""
    memory_check.check(browser, book)


PARTS = {
    "pages": check_pages,
    "speed": check_speed,
    "runaway": check_runaway,
    "inpage": check_inpage,
    "memory": check_memory,
}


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

    course = catalogue.load()

    started = time.monotonic()
    # The in-page builds' browser sends every request to another origin to a recorder.
    proxy, more = inpage_check.elsewhere() if args.part == "inpage" else (None, ())
    with tempfile.TemporaryDirectory() as profile:
        browser = Browser(chromium, profile, more)
        try:
            PARTS[args.part](browser, args, book, course)
        finally:
            browser.close()
            if proxy:
                proxy.shutdown()
    found = len(failures) + len(live_check.failures)
    if found:
        print("%d failure(s)" % found)
        return 1
    print("the book holds: %s checked in %.1f s" % (args.part, time.monotonic() - started))
    return 0


if __name__ == "__main__":
    sys.exit(main())
