#!/usr/bin/env python3
"""The workbench's side of the lesson pages (book/browser/workbench.js and
its parts) in a real browser: Debian's Chromium, headless, through the book
tests' DevTools helper (tests/book/devtools.py), against the workbench's
server started on the build tree with short limits (harness.py). The checks run side by side,
each in a tab of its own, on a lesson of its own (the browser keeps an edit
per lesson, for every tab of the workbench):

- print02 from disk (file://): the controls are disabled and say how to
  start the workbench, and the page asks nothing of any server;
- print01: Edit turns the listing into the editor; a changed literal,
  Build and run, shows the new line in the pane; Compare marks that line
  changed and nothing else, and pointing at it lights its statement in the
  editor; Step through this run, after the run has ended, steps through it
  with the statement lit in the editor (both lit by the ties' events, with
  the listing's classes renamed); the change is kept across a reload;
  Reset to the lesson brings the lesson's source back and forgets the change;
- access03: a compile error is listed with its line, and pressing it puts
  the editor's cursor there and marks the line; the lesson's own run in
  the pane, stopped while it waits for input, is stepped through up to the
  read it waits at;
- kindof01: a template error, a type of the learner's that cout cannot
  write: the error's line and the learner's line that led to it listed
  first, the library's notes folded and counted, the list short, and the
  compiler's own text one click away; the line over the pane says whose
  program it runs (the lesson's, the build's with its time, or which it
  kept after a build that failed); at 375 px, a build that runs brings the
  pane's output into view;
- print03: a source past 64 KiB is refused by the page, which sends
  nothing; one literal changed, Compare marks that line alone of five,
  tied to its statement; a run that writes without end is stopped, and the
  comparison says why in the server's words; with a line put in above, a
  recorded line lights the statement that wrote it where it now stands;
- print04: the steps of a run stay marked once the pane runs again, and go
  when the Step of the next run fails;
- the index: from disk, how to start the workbench; served by it, the
  workbench and Edit named; its topics in the README's path order;
- budget02: the pane's second run, from the kakei.txt its folder keeps,
  stepped through from that same kakei.txt, and the steps say so;
- intarray01 without its delete[]: its steps end with both arrays in the
  free store, marked leaked.

In every tab: no script error and no console error.

    page_test.py --build-dir DIR [check_NAME...]

Exits 77 (skipped) when Chromium, Tornado, jsonschema, bubblewrap, gdb,
CodeMirror or the book is missing, or the book was built without the web
build, unless the environment sets COURSE_BOOK_REQUIRED."""
import argparse
import json
import os
import re
import shutil
import sys
import tempfile
import threading
import time

from tests.workbench import harness
from tests.book.devtools import Browser, Tab, folder_url

TOKEN = harness.TOKEN
found = threading.local()  # the failures of the check that runs in this thread


def fail(message):
    found.failures.append(message)


def missing(build_dir):
    """Why the page's workbench cannot be tried here, or None."""
    if not shutil.which("chromium"):
        return "no chromium (Debian packages chromium and fonts-noto-cjk)"
    problem = harness.missing(build_dir)
    if problem:
        return problem
    from workbench import bookparts

    if not os.path.isdir("/usr/share/javascript/codemirror"):
        return "the editor needs CodeMirror (Debian package libjs-codemirror)"
    web = bookparts.web_missing(os.path.join(build_dir, "book"), "print01")
    if web:
        return "the book was built without the web build, which needs %s" % web
    return None


# ---------------------------------------------------------------- in the page

# Helpers the checks evaluate in a page of the workbench.
HELPERS = r"""
window.bench = {
  cm: () => document.querySelector('.CodeMirror') && document.querySelector('.CodeMirror').CodeMirror,
  state: () => document.querySelector('[data-bench]').dataset.state,
  message: () => document.querySelector('.bench-message').textContent,
  pane: () => document.querySelector('.live-console').textContent,
  // Resolves with the value of test() once it is truthy; rejects after ms.
  until: (test, ms, what) => new Promise((resolve, reject) => {
    const end = performance.now() + ms;
    const look = () => {
      let value;
      try { value = test(); } catch (error) { value = null; }
      if (value) { resolve(value); }
      else if (performance.now() > end) { reject(new Error('waited in vain for ' + what)); }
      else { setTimeout(look, 10); }
    };
    look();
  }),
  // The editor's line n (from 1) carries the class.
  lineHas: (n, cls) => ((bench.cm().lineInfo(n - 1) || {}).bgClass || '').split(' ').includes(cls),
  button: (name) => document.querySelector('.bench-' + name),
  idle: (ms) => bench.until(() => bench.state() === 'ready', ms || 90000, 'the workbench to be done'),
  // A compared line's own text, without the recording's beneath it.
  own: (e) => Array.from(e.childNodes).filter(n => !(n.classList && n.classList.contains('bench-was')))
    .map(n => n.textContent).join(''),
  resources: (part) => performance.getEntriesByType('resource').filter(e => e.name.includes(part)).length,
};
true;
"""


def open_page(tab, address, name, token=TOKEN):
    """Opens the lesson's page from the workbench at address (as it printed
    it, without the token), the token in the address (which the server
    turns into a cookie), and waits for its controls."""
    tab.take_events()
    tab.call("Page.navigate", url="%s%s.html?token=%s" % (address, name, token))
    deadline = time.monotonic() + 20
    while True:
        try:
            if tab.evaluate("location.href + ' ' + document.readyState") == "%s%s.html complete" % (address, name):
                break
        except RuntimeError:
            pass  # between two documents
        if time.monotonic() > deadline:
            raise RuntimeError("%s did not load from the workbench" % name)
        time.sleep(0.02)
    tab.evaluate(HELPERS)
    state = tab.evaluate("bench.until(() => bench.state() !== 'starting' && bench.state(), 60000, 'the workbench')")
    if state != "ready":
        raise RuntimeError("%s: the workbench is %s: %s" % (name, state, tab.evaluate("bench.message()")))


def edit(tab, text_js):
    """Edit, then the editor's text made by text_js, an expression of the
    text before (t), as a learner's typing makes it: only what differs is
    replaced, and the lines around it stay the lines they were."""
    tab.click(".bench-edit")
    tab.evaluate("bench.until(() => !!bench.cm(), 60000, 'the editor')")
    tab.evaluate(
        "(() => { const cm = bench.cm(); const t = cm.getValue(); const u = %s;"
        " let a = 0; while (a < t.length && a < u.length && t[a] === u[a]) { a++; }"
        " let b = 0;"
        " while (b < t.length - a && b < u.length - a && t[t.length - 1 - b] === u[u.length - 1 - b]) { b++; }"
        " cm.replaceRange(u.slice(a, u.length - b), cm.posFromIndex(a), cm.posFromIndex(t.length - b)); })()" % text_js
    )


def check_events(name, tab, refused=()):
    """Fails on each script or console error since the last look; refused:
    the HTTP statuses of the refusals the check asked for, which the
    browser logs as errors."""
    for event in tab.take_events():
        method, params = event.get("method"), event.get("params", {})
        if method == "Runtime.exceptionThrown":
            fail("%s: script error %s" % (name, params["exceptionDetails"]))
        elif method == "Runtime.consoleAPICalled" and params.get("type") in ("error", "assert"):
            fail("%s: console error %s" % (name, params.get("args")))
        elif method == "Log.entryAdded" and params["entry"].get("level") == "error":
            if any("status of %d " % status in params["entry"].get("text", "") for status in refused):
                continue
            fail("%s: %s" % (name, params["entry"].get("text")))


def expect(name, what, got, wanted):
    if got != wanted:
        fail("%s: %s: %r, not %r" % (name, what, got, wanted))


# ---------------------------------------------------------------- the checks


def check_print01(tab, address, book):
    check_from_disk(tab, book)
    name = "print01"
    open_page(tab, address, name)
    lesson = tab.evaluate("Course.source.text()")
    # The editor is lit by what the ties tell, whatever class the listing's lines are given.
    tab.evaluate("Course.ties.classes.lit = 'lit-renamed'; Course.ties.classes.step = 'step-renamed'; true")
    edit(tab, "t.replace('Hello, World!', 'こんにちは、ワークベンチ')")
    expect(name, "the listing while editing", tab.evaluate("document.querySelector('pre.src').hidden"), True)
    tab.click(".bench-build")
    tab.evaluate("bench.until(() => bench.pane().includes('こんにちは、ワークベンチ'), 90000, 'the new line in the pane')")
    tab.evaluate("bench.idle()")
    expect(name, "the pane after Build", tab.evaluate("bench.pane()"), "こんにちは、ワークベンチ\n")

    tab.click(".bench-compare")
    tab.evaluate("bench.idle()")
    marked = tab.evaluate(
        "Array.from(document.querySelectorAll('[data-compare] [data-diff]')).map(e => "
        "[e.dataset.diff, bench.own(e), e.querySelector('.bench-was').textContent])"
    )
    expect(name, "the lines Compare marks", marked, [["changed", "こんにちは、ワークベンチ", "recorded: Hello, World!"]])
    # Pointing at the changed line lights the statement that wrote it, in the editor.
    tab.call("Input.dispatchMouseEvent", type="mouseMoved", x=0, y=0, button="none")
    box = tab.evaluate(
        "(() => { const e = document.querySelector('[data-diff=changed]'); e.scrollIntoView({block: 'center'});"
        " const r = e.getBoundingClientRect(); return [r.left + 30, r.top + 8]; })()"
    )
    tab.call("Input.dispatchMouseEvent", type="mouseMoved", x=box[0], y=box[1], button="none")
    expect(name, "the statement lit by the changed line", tab.evaluate("bench.lineHas(6, 'bench-lit')"), True)

    tab.evaluate("bench.until(() => !bench.button('step').disabled, 30000, 'Step to be there')")
    tab.click(".bench-step")
    tab.evaluate("bench.idle()")
    shown = tab.evaluate(
        "({where: document.querySelector('[data-bench-run] .step-where').textContent,"
        " lit: bench.lineHas(6, 'bench-step-now'),"
        " tie: document.querySelector('[data-bench-run] .console').dataset.steps || null})"
    )
    if not shown["where"].startswith("Step 1 of ") or not shown["lit"]:
        fail("%s: the step-through of the run: %s" % (name, shown))
    tab.click("[data-bench-run] .step-last")
    expect(
        name,
        "the run's transcript at its last step",
        tab.evaluate("document.querySelector('[data-bench-run] .console').textContent"),
        "こんにちは、ワークベンチ",
    )

    # Kept across a reload, until Reset.
    tab.evaluate("bench.until(() => localStorage.getItem('course-book/edit/print01'), 3000, 'the change kept')")
    open_page(tab, address, name)
    expect(
        name,
        "the editor after a reload",
        tab.evaluate(
            "bench.until(() => !!bench.cm(), 30000, 'the editor').then(() => bench.cm().getValue().includes('ワークベンチ'))"
        ),
        True,
    )
    tab.click(".bench-reset")
    expect(name, "the editor after Reset", tab.evaluate("bench.cm().getValue()"), lesson)
    expect(name, "the change kept after Reset", tab.evaluate("localStorage.getItem('course-book/edit/print01')"), None)
    check_events(name, tab)


def check_access03(tab, address, book):
    name = "access03"
    open_page(tab, address, name)
    edit(tab, "t.replace('std::cin >> y;', 'std::cin >> z;')")
    line = tab.evaluate("bench.cm().getValue().split('\\n').findIndex(l => l.includes('std::cin >> z;')) + 1")
    tab.click(".bench-build")
    tab.evaluate("bench.idle()")
    listed = tab.evaluate(
        "Array.from(document.querySelectorAll('[data-diagnostics] li[data-severity=error]')).map(e => "
        "[Number(e.dataset.line), e.textContent])"
    )
    if not listed or listed[0][0] != line or "z" not in listed[0][1]:
        fail("%s: the compile error listed: %s, not one of line %d" % (name, listed, line))
    else:
        tab.click("[data-diagnostics] li[data-severity=error] .bench-goto")
        expect(name, "the cursor after the error is pressed", tab.evaluate("bench.cm().getCursor().line + 1"), line)
        expect(name, "the error's line marked", tab.evaluate("bench.lineHas(%d, 'bench-error-line')" % line), True)
    if "does not build" not in tab.evaluate("bench.message()"):
        fail("%s: the message after the error: %s" % (name, tab.evaluate("bench.message()")))

    # The lesson's own run in the pane: 5 typed, then Stop while it waits for y.
    tab.click(".bench-reset")
    tab.evaluate("bench.until(() => bench.pane().includes('x = '), 60000, 'the question for x')")
    tab.evaluate(
        "(() => { const i = document.querySelector('.live-input'); i.value = '5'; i.form.requestSubmit(); })()"
    )
    tab.evaluate("bench.until(() => bench.pane().includes('y = '), 60000, 'the question for y')")
    tab.click(".live-stop")
    tab.evaluate("bench.until(() => !bench.button('step').disabled, 30000, 'Step to be there')")
    tab.click(".bench-step")
    tab.evaluate("bench.idle()")
    tab.click("[data-bench-run] .step-last")
    at = tab.evaluate("Course.source.text().split('\\n').findIndex(l => l.includes('std::cin >> y;')) + 1")
    shown = tab.evaluate(
        "({caption: document.querySelector('[data-bench-run] .caption').textContent,"
        " last: document.querySelector('[data-bench-run] .step-line').textContent,"
        " frames: Array.from(document.querySelectorAll('[data-bench-run] .frame h4')).map(h => h.textContent),"
        " lit: bench.lineHas(%d, 'bench-step-now')})" % at
    )
    if (
        "waits for more input" not in shown["caption"]
        or "std::cin >> y;" not in shown["last"]
        or shown["frames"] != ["A::read_y", "main"]
        or not shown["lit"]
    ):
        fail("%s: a run stopped while it waits: %s" % (name, shown))
    check_events(name, tab)


ENDLESS = """#include <iostream>
#include <string>

int main()
{
    const std::string line(1 << 16, 'x');
    for (;;) {
        std::cout << line << std::endl;
    }
}
"""


def check_print03(tab, address, book):
    name = "print03"
    open_page(tab, address, name)
    edit(tab, "t + '// ' + 'x'.repeat(65 * 1024) + '\\n'")
    tab.click(".bench-build")
    said = tab.evaluate("bench.message()")
    if "65536" not in said:
        fail("%s: a source past 64 KiB: %s" % (name, said))
    expect(name, "builds asked for past 64 KiB", tab.evaluate("bench.resources('/api/build')"), 0)
    # One literal of five lines changed: that line alone is marked, tied to its statement.
    tab.click(".bench-reset")
    edit(tab, "t.replace('\"彼は\"', '\"彼女は\"')")
    tab.click(".bench-compare")
    tab.evaluate("bench.idle()")
    lines = tab.evaluate(
        "Array.from(document.querySelectorAll('[data-compare] .console > .tl')).map(e => "
        "[e.dataset.diff || null, bench.own(e), e.dataset.builtSrc || null])"
    )
    statement = tab.evaluate("bench.cm().getValue().split('\\n').findIndex(l => l.includes('彼女は')) + 1")
    expect(
        name,
        "the lines Compare shows",
        [line[:2] for line in lines],
        [
            [None, "私は20歳です。"],
            ["changed", "彼女は30歳です。"],
            [None, "円周率は3.14です。"],
            [None, "彼女の名前は佐藤さんで、彼の名前は田中さんで、ともに20歳です。"],
            [None, "a"],
        ],
    )
    expect(name, "the changed line's statement", lines[1][2] if len(lines) > 1 else None, str(statement))
    # Lines of 64 KiB, so that the bound of what a run writes comes before its time's.
    edit(tab, json.dumps(ENDLESS))
    tab.click(".bench-compare")
    tab.evaluate("bench.idle()")
    verdict = tab.evaluate("document.querySelector('[data-compare] .bench-verdict').textContent")
    if "wrote more than" not in verdict:
        fail("%s: a run that writes without end, compared: %s" % (name, verdict))
    # Its one session gave no run: a failure, never "as recorded".
    said = tab.evaluate("[bench.message(), document.querySelector('.bench-message').dataset.kind]")
    if "gave no run" not in said[0] or "as recorded" in said[0] or said[1] != "error":
        fail("%s: what Compare says when no session ran: %s" % (name, said))
    # A line put in above: a recorded line still lights the statement that
    # wrote it, one line further down in the editor.
    tab.click(".bench-reset")
    edit(tab, "'// mine\\n' + t")
    statement = tab.evaluate("bench.cm().getValue().split('\\n').findIndex(l => l.includes('\"彼は\"')) + 1")
    tab.click("#t1-2")
    expect(
        name,
        "the editor's line a recorded line lights",
        tab.evaluate("bench.lineHas(%d, 'bench-pinned')" % statement),
        True,
    )
    tab.click(".bench-reset")
    check_events(name, tab)


def type_line(tab, text):
    tab.evaluate(
        "(() => { const i = document.querySelector('.live-input'); i.value = %s; i.form.requestSubmit(); })()"
        % json.dumps(text)
    )


def run_ended(tab):
    """Waits for the pane's run to end: till then, Step is the run's before."""
    tab.evaluate(
        "bench.until(() => document.querySelector('[data-live]').dataset.state === 'ended', 60000, 'the run to end')"
    )


def check_budget02(tab, address, book):
    name = "budget02"
    open_page(tab, address, name)
    # The pane's folder holds the book of an earlier run; Run again, 3 shows it, 0 saves it.
    tab.evaluate("localStorage.setItem('course-book/live/budget02', JSON.stringify({'kakei.txt': '3800\\n'})); true")
    tab.evaluate("bench.until(() => bench.pane().includes('0:終了'), 60000, 'the menu')")
    tab.click(".live-run")
    tab.evaluate("bench.until(() => bench.pane().includes('0:終了'), 60000, 'the menu again')")
    type_line(tab, "3")
    tab.evaluate("bench.until(() => bench.pane().includes('残金: 3800円'), 60000, 'the balance in the pane')")
    type_line(tab, "0")
    run_ended(tab)  # the second run (the first, stopped, could be stepped till then)
    tab.evaluate("bench.until(() => !bench.button('step').disabled, 60000, 'Step to be there')")
    tab.click(".bench-step")
    tab.evaluate("bench.idle()")
    tab.click("[data-bench-run] .step-last")
    shown = tab.evaluate(
        "({caption: document.querySelector('[data-bench-run] .caption').textContent,"
        " lines: document.querySelector('[data-bench-run] .console').textContent})"
    )
    if "残金: 3800円" not in shown["lines"] or "kakei.txt" not in shown["caption"]:
        fail("%s: the steps of the pane's second run: %s" % (name, shown))
    check_events(name, tab)


def check_intarray01(tab, address, book):
    """intarray01 without its delete[]: the steps of the run end with both
    arrays in the free store, marked leaked."""
    name = "intarray01"
    open_page(tab, address, name)
    edit(tab, "t.replace('delete[] pn;', '// delete[] pn;')")
    tab.click(".bench-build")
    tab.evaluate("bench.idle()")
    for line in ("10", "20", "30", "40", "50", "6", "7"):
        tab.evaluate(
            "bench.until(() => document.querySelector('[data-live]').dataset.state === 'reading', 60000, 'a read')"
        )
        type_line(tab, line)
    run_ended(tab)
    tab.evaluate("bench.until(() => !bench.button('step').disabled, 60000, 'Step to be there')")
    tab.click(".bench-step")
    tab.evaluate("bench.idle()")
    tab.click("[data-bench-run] .step-last")
    held = tab.evaluate(
        "Array.from(document.querySelectorAll('[data-bench-run] [data-block]')).map(b =>"
        " [b.querySelector('.block-head').textContent.split(',')[0], b.hasAttribute('data-leaked')])"
    )
    if held != [["#1 int[5]", True], ["#2 int[2]", True]]:
        fail("%s without its delete[]: the free store at the end of its steps: %s" % (name, held))
    tab.click(".bench-reset")
    check_events(name, tab)


# Ends at once in the page; natively, it writes without end, so that its steps fail.
NATIVE_ENDLESS = """#include <iostream>
#include <string>

int main()
{
#ifdef __wasi__
    std::cout << "in the page" << std::endl;
#else
    const std::string line(1 << 16, 'x');
    for (;;) {
        std::cout << line << std::endl;
    }
#endif
}
"""


def check_print04(tab, address, book):
    name = "print04"
    open_page(tab, address, name)
    edit(tab, "t.replace('std::cout << 3 + 5', 'std::cout << 3 + 6')")
    tab.click(".bench-build")
    tab.evaluate("bench.until(() => bench.pane().includes('9'), 90000, 'the edit in the pane')")
    tab.evaluate("bench.idle()")
    tab.evaluate("bench.until(() => !bench.button('step').disabled, 30000, 'Step to be there')")
    tab.click(".bench-step")
    tab.evaluate("bench.idle()")
    expect(name, "the steps shown", tab.evaluate("!document.querySelector('[data-bench-run]').hidden"), True)
    # Another run in the pane, whose steps fail: the first run's steps do not stay under it.
    edit(tab, json.dumps(NATIVE_ENDLESS))
    tab.click(".bench-build")
    tab.evaluate("bench.until(() => bench.pane().includes('in the page'), 90000, 'the second run in the pane')")
    tab.evaluate("bench.idle()")
    run_ended(tab)
    tab.evaluate("bench.until(() => !bench.button('step').disabled, 30000, 'Step to be there')")
    marked = tab.evaluate("document.querySelector('[data-bench-run]').hasAttribute('data-earlier')")
    expect(name, "the first run's steps marked once the pane ran again", marked, True)
    check_events(name, tab)
    tab.click(".bench-step")
    tab.evaluate("bench.idle()")
    shown = tab.evaluate(
        "({hidden: document.querySelector('[data-bench-run]').hidden,"
        " steps: document.querySelectorAll('[data-bench-run] .step-where').length,"
        " kind: document.querySelector('.bench-message').dataset.kind, message: bench.message()})"
    )
    if not shown["hidden"] or shown["steps"] or shown["kind"] != "error" or "wrote more than" not in shown["message"]:
        fail("%s: after a Step that failed: %s" % (name, shown))
    check_events(name, tab, refused=(422,))


# The README's path through the lessons, by topic folder.
PATH = ["output", "input", "calculators", "objects", "vectors", "access", "derivation", "generic", "budget"]

DOOR = (
    "({served: document.querySelector('[data-door]').dataset.served || null,"
    " shown: Array.from(document.querySelectorAll('[data-door] > span')).filter(e => !e.hidden)"
    ".map(e => e.textContent).join(''),"
    " topics: Array.from(document.querySelectorAll('main h2 small')).map(e => e.textContent.replace('/', '')),"
    " first: document.querySelector('main a').getAttribute('href')})"
)


def check_index(tab, address, book):
    name = "the index"
    tab.load(folder_url(book) + "index.html")
    shown = tab.evaluate(DOOR)
    if shown["served"] or "./run book" not in shown["shown"] or "Edit" in shown["shown"]:
        fail("%s from disk: its door says %s" % (name, shown))
    tab.take_events()
    tab.call("Page.navigate", url="%s?token=%s" % (address, TOKEN))
    served = None
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline and not served:
        try:
            served = tab.evaluate(
                "location.href.startsWith(%s) && !!document.querySelector('[data-door]')" % json.dumps(address)
            )
            served = served and tab.evaluate(DOOR)["served"]
        except RuntimeError:
            served = None  # between two documents
        time.sleep(0.05)
    shown = tab.evaluate(DOOR)
    if shown["served"] != "workbench" or "Edit" not in shown["shown"] or "workbench" not in shown["shown"]:
        fail("%s from the workbench: its door says %s" % (name, shown))
    expect(name, "the topics' order", shown["topics"], PATH)
    expect(name, "the first lesson", shown["first"], "print01.html")


def whose(tab):
    """[data-whose, its text]: what the line over the pane says it runs."""
    return tab.evaluate(
        "(() => { const e = document.querySelector('[data-whose]');"
        " return e ? [e.dataset.whose, e.textContent] : null; })()"
    )


def check_kindof01(tab, address, book):
    name = "kindof01"
    open_page(tab, address, name)
    expect(name, "whose program the pane runs at first", (whose(tab) or [None])[0], "lesson")
    # A learner's type that cout cannot write (as server_test's kindof01_with_empty).
    edit(
        tab,
        "(() => { const l = t.split('\\n'); l[60] = 'struct Empty {};';"
        " l[72] = '    MyValue<Empty> e(Empty{}); e.show_type();'; return l.join('\\n'); })()",
    )
    tab.click(".bench-build")
    tab.evaluate("bench.idle()")
    shown = tab.evaluate(
        "(() => { const list = document.querySelector('[data-diagnostics]');"
        " const raw = document.querySelector('[data-raw]');"
        " return {lines: Array.from(list.querySelectorAll('[data-line]')).map(e => Number(e.dataset.line)),"
        " height: list.getBoundingClientRect().height,"
        " folded: Array.from(list.querySelectorAll('[data-folded]')).map(e => e.textContent),"
        " raw: raw && !raw.hidden && !raw.open ? raw.querySelector('pre').textContent : null,"
        " marked: bench.lineHas(57, 'bench-error-line')}; })()"
    )
    # The template's line, then the learner's line that asked for it; the library's notes counted.
    if shown["lines"][:2] != [57, 73] or not shown["marked"]:
        fail("%s: the lines of the template error listed: %s" % (name, shown))
    if shown["height"] > 300 or not shown["folded"] or "the library" not in shown["folded"][0]:
        fail("%s: the template error's list is %d px tall, folded: %s" % (name, shown["height"], shown["folded"]))
    if not shown["raw"] or shown["raw"].count("note:") < 20 or "kindof01.cpp:73:" not in shown["raw"]:
        fail("%s: the compiler's own text, folded below the list: %r" % (name, (shown["raw"] or "")[:500]))
        return
    tab.click("[data-raw] summary")
    expect(name, "the compiler's text opened", tab.evaluate("document.querySelector('[data-raw]').open"), True)
    tab.click("[data-diagnostics] [data-line='73'] .bench-goto")
    expect(name, "the cursor after the learner's line is pressed", tab.evaluate("bench.cm().getCursor().line + 1"), 73)
    said = whose(tab) or [None, ""]
    if said[0] != "kept-lesson" or "did not build" not in said[1] or "the lesson itself" not in said[1]:
        fail("%s: over the pane after a build that failed, with none before it: %s" % (name, said))
    tab.click(".bench-reset")

    # On a phone's screen, a build that runs brings the pane's output into
    # view, and the pane says it is the learner's.
    tab.call("Emulation.setDeviceMetricsOverride", width=375, height=740, deviceScaleFactor=1, mobile=True)
    edit(tab, "t.replace('MyValue<int> n(1);', 'MyValue<int> n(2);')")
    # Where a learner editing near the listing's end is: the pane's heading at the screen's foot.
    tab.evaluate(
        "window.scrollBy(0, document.querySelector('[data-live]').getBoundingClientRect().top - innerHeight + 60);"
        " true"
    )
    tab.evaluate("document.querySelector('.bench-build').click(); true")
    tab.evaluate("bench.until(() => bench.pane().includes('値は(2)'), 90000, 'the new value in the pane')")
    tab.evaluate("bench.idle()")
    seen = tab.evaluate(
        "new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => {"
        " const b = document.querySelector('.live-console').getBoundingClientRect();"
        " r([Math.round(b.top), Math.round(b.bottom), window.innerHeight]); })))"
    )
    if not (0 <= seen[0] and seen[0] + 40 <= seen[2]):
        fail("%s: at 375 px, the pane's output after Build is at %s, the screen %d px tall" % (name, seen[:2], seen[2]))
    said = whose(tab) or [None, ""]
    if said[0] != "build" or not re.search(r"your build of it, made at \d\d:\d\d:\d\d", said[1]):
        fail("%s: over the pane after a build that runs: %s" % (name, said))
    # A build that fails then: the pane keeps the last that built, and says so.
    edit(tab, "t.replace('MyValue<int> n(2);', 'MyValue<int> n(2)')")
    tab.click(".bench-build")
    tab.evaluate("bench.idle()")
    said = whose(tab) or [None, ""]
    if said[0] != "kept-build" or "your build of it" not in said[1] or "last build" not in said[1]:
        fail("%s: over the pane after a build that failed, with one before it: %s" % (name, said))
    tab.click(".bench-reset")
    check_events(name, tab)


def check_from_disk(tab, book):
    name = "print02 from disk"
    tab.load(folder_url(book) + "print02.html")
    shown = tab.evaluate(
        "({disabled: Array.from(document.querySelectorAll('.bench-controls button')).map(b => b.disabled),"
        " texts: Array.from(document.querySelectorAll('.bench-controls button')).map(b => b.textContent),"
        " message: document.querySelector('.bench-message').textContent})"
    )
    expect(
        name,
        "the controls",
        shown["texts"],
        ["Edit", "Build and run", "Step through this run", "Compare with the lesson", "Reset to the lesson"],
    )
    if not all(shown["disabled"]) or "./run book" not in shown["message"]:
        fail("%s: the controls are %s, with %r" % (name, shown["disabled"], shown["message"]))
    asked = tab.evaluate(
        "performance.getEntriesByType('resource').map(e => e.name)" ".filter(n => !n.startsWith('file:'))"
    )
    expect(name, "what the page asked of a server", asked, [])
    check_events(name, tab)


CHECKS = (
    check_print01,
    check_access03,
    check_print03,
    check_budget02,
    check_print04,
    check_index,
    check_kindof01,
    check_intarray01,
)


def cases(address, book, names=()):
    """The checks as (name, callable) for harness.side_by_side, in one
    browser, each in a tab of its own; the callable returns None when the
    check holds, or what went wrong. Call close() when they are done."""
    profile = tempfile.mkdtemp(prefix="workbench-page-")
    browser = Browser(shutil.which("chromium"), profile)

    def in_a_tab(check):
        def work():
            found.failures = []
            tab = Tab(browser, domains=("Page", "Runtime", "Log"))
            tab.call("Emulation.setDeviceMetricsOverride", width=1280, height=900, deviceScaleFactor=1, mobile=False)
            try:
                check(tab, address, book)
            finally:
                tab.close()
            return "\n".join(found.failures) or None

        return "page: " + check.__name__, work

    def close():
        browser.close()
        shutil.rmtree(profile, ignore_errors=True)

    return [in_a_tab(check) for check in CHECKS if not names or check.__name__ in names], close


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("names", nargs="*", help="checks to run (check_budget02); all by default")
    args = parser.parse_args()
    tree = os.path.realpath(args.build_dir)
    problem = missing(tree)
    if problem:
        return harness.skipped(problem)
    return harness.run(tree, lambda server: cases(server.address, os.path.join(tree, "book"), args.names))


if __name__ == "__main__":
    sys.exit(main())
