"""The "Run it here" panes of the course book (book/browser/pane.js), checked in
the pass of browser_test.py over every page: each check takes the tab in
which that pass has loaded the page it is about and reports through fail().

- replay (replay_page, on every page): every session of the catalogue
  (catalogue/course.json), typed into its page's pane, gives the page's
  recorded transcript: its lines, what was typed, what went to standard
  error, its status, and the files it left (print06's addresses masked);
- speed (first_output, check_speed, check_answers; a test of its own,
  which runs alone, for it is timed): the first output after a page is
  opened, and a typed line's answer in the replay of three lessons;
- budget02: its balance survives a reload and can be cleared; a save that
  fails at any of its calls leaves the old balance and says so, and so does
  a book that cannot be read; Stop or Ctrl-C ends it while it waits;
- Ctrl-D ends the input; lines typed before the program reads wait for it,
  also while the page loads it; a Japanese name typed at namelist01
  reaches it and is echoed back;
- the encoder of what is typed gives glibc's CP932 for every character.
"""
import base64
import json
import os
import re
import statistics

failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


STORAGE_PREFIX = "course-book/live/"
# Bounds of the medians, with room for two cores busy with the rest of the
# suite; docs/figures.md gives what they are (some 80 ms, and under 1 ms).
# Past them the page is slow, not the machine: a pane that looked for a
# typed line every 50 ms would answer it in 25 ms at the median.
FIRST_OUTPUT_GOAL_MS = 1000
ANSWER_GOAL_MS = 20


# In the page: waits until the pane has settled (waits for input, or has ended).
SETTLE = """const pane = document.querySelector('[data-live]');
const input = pane.querySelector('.live-input');
const settle = () => new Promise((resolve, reject) => {
  const until = performance.now() + 10000;
  const check = () => {
    const state = pane.dataset.state;
    if (['reading', 'ended', 'failed', 'missing'].includes(state)) { resolve(state); }
    else if (performance.now() > until) { reject(new Error('the pane stays ' + state)); }
    else { setTimeout(check, 1); }
  };
  check();
});
const type = (text) => {
  input.value = text;
  input.form.requestSubmit();  // as Enter does
};
// The console as lines, each with its text, the texts typed in it and what
// of it came from standard error.
const paneLines = () => {
  const lines = [{text: '', kbd: [], err: ''}];
  pane.querySelector('.live-console').childNodes.forEach(node => {
    const kind = node.nodeName === 'KBD' ? 'kbd'
               : node.nodeType === Node.ELEMENT_NODE && node.dataset.stream === 'stderr' ? 'err' : 'out';
    node.textContent.split('\\n').forEach((part, i) => {
      if (i > 0) { lines.push({text: '', kbd: [], err: ''}); }
      const line = lines[lines.length - 1];
      line.text += part;
      if (kind === 'kbd' && part) { line.kbd.push(part); }
      if (kind === 'err') { line.err += part; }
    });
  });
  if (lines[lines.length - 1].text === '') { lines.pop(); }
  return lines;
};
const status = () => pane.querySelector('.live-status').textContent;
const files = () => JSON.parse(localStorage.getItem(%s + pane.dataset.lesson) || '{}');
""" % json.dumps(
    STORAGE_PREFIX
)

# In the page: every session typed into the pane, each line once the program
# waits for it, then the end of input if the session ends it.
REPLAY = """(async (sessions, oneFolder) => {
%s
  await settle();
  localStorage.removeItem(%s + pane.dataset.lesson);
  const results = [];
  for (const session of sessions) {
    if (!oneFolder) { localStorage.removeItem(%s + pane.dataset.lesson); }
    const answers = performance.getEntriesByName('live-typed-to-answer').length;
    pane.querySelector('.live-run').click();
    let state = await settle();
    const typed = session.typed.slice();
    while (state === 'reading' && typed.length) {
      type(typed.shift());
      state = await settle();
    }
    if (state === 'reading' && session.eof) {
      pane.querySelector('.live-eof').click();
      state = await settle();
    }
    const result = {state: state, lines: paneLines(), status: status(), untyped: typed.length, files: files(),
                    answers: performance.getEntriesByName('live-typed-to-answer').slice(answers).map(m => m.duration)};
    if (state === 'reading') { pane.querySelector('.live-stop').click(); }
    results.push(result);
  }
  return results;
})""" % (
    SETTLE,
    json.dumps(STORAGE_PREFIX),
    json.dumps(STORAGE_PREFIX),
)

# The recorded transcripts of the page, outside the pane.
RECORDED = """Array.from(document.querySelectorAll('.session')).map(s => {
  const status = s.querySelector('.status');
  return {
    lines: Array.from(s.querySelector('.console').children).map(l => ({
      text: l.textContent,
      kbd: Array.from(l.querySelectorAll('kbd')).map(k => k.textContent),
      err: Array.from(l.querySelectorAll('[data-stream="stderr"]')).map(e => e.textContent).join('')
           + (l.dataset.stream === 'stderr' ? l.textContent : ''),
    })),
    status: status ? status.textContent : 'Exit status 0',
    files: Object.fromEntries(Array.from(s.querySelectorAll('.files')).map(
      f => [f.querySelector('code').textContent, f.querySelector('code[lang]').textContent])),
  };
})"""


def masked(text):
    # Addresses differ from run to run, and from the native build to the page's.
    return re.sub(r"0x[0-9a-f]+", "ADDRESS", text)


def shown(lines):
    return "\n  ".join(line["text"] for line in lines)


def available(book):
    """None when the pages run their lessons; else what the book lacks."""
    try:
        with open(os.path.join(book, "print01.live.js"), encoding="ascii") as handle:
            text = handle.read()
    except OSError as error:
        return "no print01.live.js: %s" % error
    match = re.search(r'"missing": "([^"]*)"', text)
    return "the web build, which needs %s" % match.group(1) if match else None


# ---------------------------------------------------------------- replay


def compare(name, number, recorded, result):
    where = "%s session %d, run in the page" % (name, number)
    if result["state"] != "ended":
        fail(
            "%s: the program %s, with %d typed values left: %s"
            % (where, result["state"], result["untyped"], result["status"])
        )
        return
    if result["untyped"]:
        fail("%s: ended with %d typed values not read" % (where, result["untyped"]))
    got, expected = result["lines"], recorded["lines"]
    if [masked(line["text"]) for line in got] != [masked(line["text"]) for line in expected]:
        fail("%s shows\n  %s\nthe recorded transcript is\n  %s" % (where, shown(got), shown(expected)))
        return
    for at, (line, want) in enumerate(zip(got, expected), 1):
        if line["kbd"] != want["kbd"]:
            fail("%s: line %d has typed %s, the recording %s" % (where, at, line["kbd"], want["kbd"]))
        if line["err"] != want["err"]:
            fail("%s: line %d has %r on standard error, the recording %r" % (where, at, line["err"], want["err"]))
    if result["status"] != recorded["status"]:
        fail("%s: %r, the recording %r" % (where, result["status"], recorded["status"]))
    if result["files"] != recorded["files"]:
        fail("%s: left %s in its folder, the recording %s" % (where, result["files"], recorded["files"]))


def replay_page(tab, name, plan):
    """Every session of the lesson through the pane of its page, loaded in
    tab and not yet touched. Returns the typed-to-answer times, in ms."""
    recorded = tab.evaluate(RECORDED)
    typed = [{"typed": s.typed, "eof": s.end_of_input} for s in plan.sessions]
    results = tab.evaluate("%s(%s, %s)" % (REPLAY, json.dumps(typed), json.dumps(plan.sessions_share_a_folder)))
    if len(recorded) != len(results):
        fail("%s: %d recorded transcripts, %d sessions" % (name, len(recorded), len(results)))
        return []
    answers = []
    for number, (want, result) in enumerate(zip(recorded, results), 1):
        compare(name, number, want, result)
        answers.extend(result["answers"])
    return answers


# ---------------------------------------------------------------- speed

FIRST_OUTPUT = (
    "(() => { const m = performance.getEntriesByName('live-first-output')[0]; return m ? m.startTime : null; })()"
)


def first_output(tab, base, name):
    """The time from the start of the load of name's page (in the book at
    base) to its pane's first output, in ms; None, failed, if none."""
    tab.load(base + name + ".html")
    first = tab.evaluate("(async () => { %s await settle(); return %s; })()" % (SETTLE, FIRST_OUTPUT))
    if first is None:
        fail("%s: the pane wrote nothing" % name)
    return first


def check_speed(firsts):
    """The first outputs (first_output), in ms."""
    if firsts:
        print(
            "live: first output %.0f ms after the page is opened at the median, %.0f ms at most "
            "(%d loads)" % (statistics.median(firsts), max(firsts), len(firsts))
        )
        if statistics.median(firsts) > FIRST_OUTPUT_GOAL_MS:
            fail(
                "live: the first output comes %.0f ms after the page is opened, more than %d ms"
                % (statistics.median(firsts), FIRST_OUTPUT_GOAL_MS)
            )


def check_answers(answers):
    """The typed-to-answer times of the replay (replay_page), in ms."""
    if answers:
        print(
            "live: a typed line's answer %.2f ms at the median, %.2f ms at most (%d lines)"
            % (statistics.median(answers), max(answers), len(answers))
        )
        if statistics.median(answers) > ANSWER_GOAL_MS:
            fail(
                "live: a typed line is answered %.2f ms after Enter, more than %d ms"
                % (statistics.median(answers), ANSWER_GOAL_MS)
            )
    else:
        fail("live: no typed line was answered in the replay")


# ---------------------------------------------------------------- budget02


def run_budget(tab, typed, eof=False):
    """Starts budget02 again in the pane and types; its console, status and folder."""
    return tab.evaluate(
        """(async () => { %s
        await settle();
        pane.querySelector('.live-run').click();
        let state = await settle();
        for (const line of %s) { if (state !== 'reading') break; type(line); state = await settle(); }
        if (%s && state === 'reading') { pane.querySelector('.live-eof').click(); state = await settle(); }
        return {state: state, text: paneLines().map(l => l.text).join('\\n'), err: paneLines().map(l => l.err).join(''),
                status: status(), files: files(),
                shown: Array.from(pane.querySelectorAll('.live-file-content')).map(c => c.textContent)};
    })()"""
        % (SETTLE, json.dumps(typed), json.dumps(eof))
    )


def set_book(tab, files):
    tab.evaluate(
        "localStorage.setItem(%s, %s)" % (json.dumps(STORAGE_PREFIX + "budget02"), json.dumps(json.dumps(files)))
    )


def check_budget_keeps_its_balance(tab, url):
    """budget02's page, loaded in tab: the balance survives a reload, and
    clearing the folder starts the book from nothing."""
    set_book(tab, {})
    run = run_budget(tab, ["1", "1500", "2", "200", "0"])
    if run["files"] != {"kakei.txt": "1300"} or run["shown"] != ["1300"]:
        fail(
            "budget02 in its page: after a run the folder holds %s and shows %s, not kakei.txt holding 1300"
            % (run["files"], run["shown"])
        )
    tab.load(url)  # the page again: the book starts from the balance it saved
    run = run_budget(tab, ["3", "0"])
    if "残金: 1300円" not in run["text"]:
        fail("budget02 in its page: after a reload the balance is not 1300:\n%s" % run["text"])
    # The folder cleared: the book starts from nothing.
    tab.evaluate("document.querySelector('.live-clear').click()")
    hidden = tab.evaluate("document.querySelector('.live-files').hidden")
    if tab.evaluate("localStorage.getItem(%s)" % json.dumps(STORAGE_PREFIX + "budget02")) is not None or not hidden:
        fail("budget02 in its page: clearing the folder leaves it in the page's storage or on show")
    run = run_budget(tab, ["3", "0"])
    if "残金: 0円" not in run["text"]:
        fail("budget02 in its page: after the folder is cleared the balance is not 0:\n%s" % run["text"])


# Each call of the save failing in turn: (what fails, how it is made to fail
# in the page, whether the book says it may not write rather than that it failed).
SAVE_FAULTS = [
    (
        "the new file cannot be created (a full disk)",
        "worker(\"opening('kakei.txt.tmp', E.NOSPC)\")",
        False,
    ),
    (
        "the folder may not be written",
        "worker(\"opening('kakei.txt.tmp', E.ACCES)\")",
        True,
    ),
    ("a write fails (a full disk)", "worker(\"fail('fd_write', (run, fd) => fd > 3 ? E.NOSPC : null)\")", False),
    ("the close fails", "worker(\"fail('fd_close', (run, fd) => fd > 3 ? E.IO : null)\")", False),
    ("the rename fails", "worker(\"fail('path_rename', () => E.IO)\")", False),
    ("the storage is full when the new file is stored", "refuseStorage(1)", False),
    ("the storage is full when the new file is renamed", "refuseStorage(2)", False),
    ("the storage is full from then on", "refuseStorage(1, true)", False),
]

# The book there but not to be read: (what fails, how, what budget02 says).
READ_FAULTS = [
    (
        "the book may not be read",
        "worker(\"opening('kakei.txt', E.ACCES)\")",
        "kakei.txt を読めないため、残金を読み込めませんでした",
    ),
    (
        "reading the book fails",
        "worker(\"fail('fd_read', (run, fd) => fd > 3 ? E.IO : null)\")",
        "kakei.txt から残金を読み込めませんでした",
    ),
]

# Faults of the lesson's WASI calls, in the table of its worker (calls, with
# the errnos E), where the page's Course.wasi.faults is run as each run
# starts: a call made to fail where fault gives an errno.
WORKER_HELPERS = """const fail = (name, fault) => {
  const real = calls[name];
  calls[name] = (...args) => {
    const errno = fault(...args);
    return errno === null ? real(...args) : errno;
  };
};
// Opening the file of that name fails with errno.
const opening = (name, errno) =>
  fail('path_open', (run, fd, lookup, path, length) => run.text(path, length) === name ? errno : null);
"""

# Faults put in the seams that only tests use: the page's table of calls
# (Course.wasi.calls, the writes of its storage) and the worker's (worker(text)).
FAULT_HELPERS = """const wasi = window.Course.wasi;
const E = wasi.ERRNO;
const calls = wasi.calls;
// The table as the page made it, kept the first time, put back before each fault.
window.courseTestCalls = window.courseTestCalls || Object.assign({}, calls);
Object.assign(calls, window.courseTestCalls);
wasi.faults = null;
const worker = (text) => { wasi.faults = %s + text; };
// The storage refuses as a full storage does: at its nth write from now, or
// from then on.
const refuseStorage = (nth, always) => {
  const real = calls.store;
  let writes = 0;
  calls.store = (...args) => {
    writes += 1;
    if (writes === nth || (always && writes > nth)) {
      throw new DOMException('full', 'QuotaExceededError');
    }
    return real(...args);
  };
};
""" % json.dumps(
    WORKER_HELPERS
)


def check_failed_saves(tab):
    """budget02's page, loaded in tab: each call of its save failing in turn,
    the book holds the old balance and the program says so (status 1); with
    none failing, the new one with status 0. Each fault is put in the table
    of calls afresh, the others taken out."""
    try:
        for what, fault, refused in SAVE_FAULTS:
            set_book(tab, {"kakei.txt": "1000"})
            tab.evaluate("(() => { %s %s; })()" % (FAULT_HELPERS, fault))
            run = run_budget(tab, ["1", "234", "0"])
            book_now = tab.evaluate("JSON.parse(localStorage.getItem(%s))" % json.dumps(STORAGE_PREFIX + "budget02"))
            message = "kakei.txt に書き込めないため、残金を保存できませんでした" if refused else "kakei.txt に残金を保存できませんでした"
            if book_now.get("kakei.txt") != "1000":
                fail("budget02 in its page, when %s: the book holds %s, not the old 1000" % (what, book_now))
            if run["status"] != "Exit status 1" or run["err"] != message:
                fail(
                    "budget02 in its page, when %s: %s with %r on standard error, not status 1 and %r"
                    % (what, run["status"], run["err"], message)
                )
            if set(book_now) != {"kakei.txt"}:
                fail("budget02 in its page, when %s: the folder holds %s" % (what, sorted(book_now)))
        # A book that is there but cannot be read stops the program before
        # its menu, so that its save cannot write over the book.
        for what, fault, message in READ_FAULTS:
            set_book(tab, {"kakei.txt": "1000"})
            tab.evaluate("(() => { %s %s; })()" % (FAULT_HELPERS, fault))
            run = run_budget(tab, ["3", "0"])
            if run["status"] != "Exit status 1" or run["err"] != message or "家計簿" in run["text"]:
                fail(
                    "budget02 in its page, when %s: %s with %r on standard error, not status 1 and %r:\n%s"
                    % (what, run["status"], run["err"], message, run["text"])
                )
            if run["files"] != {"kakei.txt": "1000"}:
                fail("budget02 in its page, when %s: the folder holds %s" % (what, run["files"]))
        # And with nothing failing, the new balance with status 0.
        tab.evaluate("(() => { %s })()" % FAULT_HELPERS)
        set_book(tab, {"kakei.txt": "1000"})
        run = run_budget(tab, ["1", "234", "0"])
        if run["files"] != {"kakei.txt": "1234"} or run["status"] != "Exit status 0" or run["err"]:
            fail(
                "budget02 in its page: a save that works leaves %s, %s, %r" % (run["files"], run["status"], run["err"])
            )
    finally:
        tab.evaluate("(() => { %s })()" % FAULT_HELPERS)  # the table as the page made it


# ---------------------------------------------------------------- typing


def check_stop(tab):
    """budget02's page, loaded in tab: Stop ends budget02 while it waits,
    unsaved, as Ctrl-C does; Run starts it again."""
    set_book(tab, {"kakei.txt": "1000"})
    run = run_budget(tab, ["1", "700"])
    if run["state"] != "reading":
        fail("budget02 in its page does not wait at its menu: %s" % run["status"])
        return
    box = tab.evaluate(
        """(() => { const b = document.querySelector('.live-stop');
        b.scrollIntoView({block: "center"}); const r = b.getBoundingClientRect();
        return [r.left + r.width / 2, r.top + r.height / 2]; })()"""
    )
    for kind in ("mousePressed", "mouseReleased"):
        tab.call("Input.dispatchMouseEvent", type=kind, x=box[0], y=box[1], button="left", clickCount=1)
    after = tab.evaluate("(() => { %s return [pane.dataset.state, status(), files(), input.disabled]; })()" % SETTLE)
    if after[0] != "ended" or "status 130" not in after[1] or not after[3]:
        fail("Stop: the pane is %s, %r, its input %s" % (after[0], after[1], "off" if after[3] else "on"))
    if after[2] != {"kakei.txt": "1000"}:
        fail("Stop: budget02 ended by Stop saved its book: %s" % after[2])
    run = run_budget(tab, ["3", "0"])
    if "残金: 1000円" not in run["text"] or run["status"] != "Exit status 0":
        fail("Run after Stop: %s\n%s" % (run["status"], run["text"]))
    # Ctrl-C pressed in the input, with nothing selected, ends it as Stop does.
    run = run_budget(tab, ["1", "700"])
    tab.evaluate("document.querySelector('.live-input').focus()")
    tab.key("c", "KeyC", ctrl=True)
    after = tab.evaluate("(() => { %s return [pane.dataset.state, status(), files()]; })()" % SETTLE)
    if run["state"] != "reading" or after[0] != "ended" or "status 130" not in after[1]:
        fail("Ctrl-C at budget02's prompt: the pane is %s, %r" % (after[0], after[1]))
    if after[2] != {"kakei.txt": "1000"}:
        fail("Ctrl-C: budget02 ended by Ctrl-C saved its book: %s" % after[2])


def check_names_typed(tab):
    """namelist01's page, loaded in tab: real key presses of Japanese names,
    one with a character CP932 lacks."""
    tab.evaluate(
        "(async () => { %s await settle(); pane.querySelector('.live-run').click(); await settle(); "
        "input.focus(); })()" % SETTLE
    )
    for name in ("山田", "𠮷野", "佐藤", "田中"):
        tab.call("Input.insertText", text=name)  # as an IME commits a conversion
        tab.key("Enter", "Enter", text="\r")
    got = tab.evaluate("(async () => { %s await settle(); return [paneLines(), status()]; })()" % SETTLE)
    lines, state = got
    typed = [k for line in lines for k in line["kbd"]]
    text = "\n".join(line["text"] for line in lines)
    if typed != ["山田", "?野", "佐藤", "田中"]:
        fail("namelist01 in its page echoes %s for 山田, 𠮷野, 佐藤, 田中 ('?' for 𠮷, which CP932 lacks)" % typed)
    if text.count("山田") != 2 or text.count("?野") != 2 or state != "Exit status 0":
        fail("namelist01 in its page does not print the names back:\n%s\n%s" % (text, state))


def check_ctrl_d(tab):
    """input01's page, loaded in tab: Ctrl-D at the second prompt ends it."""
    tab.evaluate(
        "(async () => { %s await settle(); pane.querySelector('.live-run').click(); await settle(); "
        "input.focus(); })()" % SETTLE
    )
    tab.call("Input.insertText", text="12")
    tab.key("Enter", "Enter", text="\r")
    tab.key("d", "KeyD", ctrl=True)
    got = tab.evaluate(
        "(async () => { %s await settle(); return [pane.dataset.state, status(), input.disabled]; })()" % SETTLE
    )
    if got[0] != "ended" or got[1] != "Exit status 0" or not got[2]:
        fail("Ctrl-D at input01's second prompt: the pane is %s, %r" % (got[0], got[1]))


TYPED_AHEAD = """(async () => { %s
    %s
    const before = pane.dataset.state;
    type('3'); type('4');
    %s
    await settle();
    return [before, paneLines().map(l => l.text), status()]; })()"""


def check_typed_ahead(tab, url):
    """input02's page, loaded in tab: lines typed while the program is still
    being started are echoed at once, as a terminal echoes, and read when
    the program reads; so are lines typed while the page still loads the
    lesson (the page loaded again, the module's compile held back)."""
    expected = ["3", "4", "x yを入力してくださいx = 3, y = 4"]
    got = tab.evaluate(TYPED_AHEAD % (SETTLE, "await settle(); pane.querySelector('.live-run').click();", ""))
    if got[0] != "running" or got[1] != expected or got[2] != "Exit status 0":
        fail("input02 with two lines typed before it reads: %s" % got)
    hold = tab.call(
        "Page.addScriptToEvaluateOnNewDocument",
        # Held until the lines are typed, however long the page takes to load.
        source="""
        let release;
        const held = new Promise(r => { release = r; });
        window.courseReleaseCompile = () => release();
        const compile = WebAssembly.compile, streaming = WebAssembly.compileStreaming;
        WebAssembly.compile = (bytes) => held.then(() => compile(bytes));
        WebAssembly.compileStreaming = (source) => held.then(() => streaming(source));""",
    )
    try:
        tab.load(url)
        got = tab.evaluate(TYPED_AHEAD % (SETTLE, "", "window.courseReleaseCompile();"))
    finally:
        tab.call("Page.removeScriptToEvaluateOnNewDocument", identifier=hold["identifier"])
    if got[0] != "loading" or got[1] != expected or got[2] != "Exit status 0":
        fail("input02 with two lines typed while its page loads it: %s" % got)


# ---------------------------------------------------------------- encoder


def check_encoder(tab, table):
    """Every character of glibc's CP932 table (cmake/cp932/cp932.txt) is sent
    as its bytes there, and every other character as '?': on a lesson's page
    loaded in tab."""
    expected = {}
    with open(table, encoding="ascii") as handle:
        for line in handle:
            utf8, cp932 = line.split()
            expected[bytes.fromhex(utf8).decode("utf-8")] = cp932
    # Every character above ASCII encoded at once, then split again: a form
    # is one byte (?, ¥'s 5C, ‾'s 7E, the half-width katakana) or a lead
    # byte and one more, and no lead byte is a form of one byte.
    got = tab.evaluate(
        """(() => {
        const chars = [];
        for (let code = 0x80; code <= 0x10ffff; code++) {
          if (code < 0xd800 || code > 0xdfff) chars.push(String.fromCodePoint(code));
        }
        const bytes = window.Course.cp932.encode(chars.join(''));
        const lead = b => (b >= 0x81 && b <= 0x9f) || (b >= 0xe0 && b <= 0xfc);
        const hex = b => b.toString(16).padStart(2, '0');
        const forms = {};
        let at = 0;
        chars.forEach(ch => {
          const form = lead(bytes[at]) ? hex(bytes[at]) + hex(bytes[at + 1]) : hex(bytes[at]);
          at += form.length / 2;
          if (form !== '3f') forms[ch] = form;
        });
        return at === bytes.length ? forms : null; })()"""
    )
    if got is None:
        fail("cp932.js: the characters encoded at once do not split into one form each")
        return
    wrong = [(ch, got.get(ch), want) for ch, want in expected.items() if got.get(ch) != want]
    extra = [(ch, form) for ch, form in got.items() if ch not in expected]
    if wrong:
        fail("cp932.js: %d characters are not sent as glibc's CP932, such as %s" % (len(wrong), wrong[:5]))
    if extra:
        fail("cp932.js: %d characters that glibc's CP932 lacks are sent as bytes, such as %s" % (len(extra), extra[:5]))


def screenshots(tab, folder, sizes):
    """budget02's pane after a run, at each of sizes (width, height, mobile,
    name): its page, loaded in tab, no wider than the screen."""
    os.makedirs(folder, exist_ok=True)
    set_book(tab, {"kakei.txt": "1000"})
    run_budget(tab, ["3", "1", "2500", "2", "800", "3", "x", "0"])
    for width, height, mobile, size in sizes:
        tab.call("Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=1, mobile=mobile)
        box = tab.evaluate(
            """(async () => { const p = document.querySelector('[data-live]');
            await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
            p.scrollIntoView(); const r = p.getBoundingClientRect();
            return [r.left + scrollX, r.top + scrollY, r.width, r.height]; })()"""
        )
        wide = tab.evaluate("document.documentElement.scrollWidth")
        if wide > width:
            fail("budget02: with its pane run, the page is %d px wide, more than the screen's %d px" % (wide, width))
        shot = tab.call(
            "Page.captureScreenshot",
            format="png",
            captureBeyondViewport=True,
            optimizeForSpeed=True,
            clip={
                "x": max(0, box[0] - 8),
                "y": max(0, box[1] - 8),
                "width": box[2] + 16,
                "height": box[3] + 16,
                "scale": 1,
            },
        )
        path = os.path.join(folder, "budget02-live-%s.png" % size)
        with open(path, "wb") as handle:
            handle.write(base64.b64decode(shot["data"]))
        print("screenshot: " + path)


def check_unavailable(tab):
    """Without the web build, a pane says what the book needs: print01's
    page, loaded in tab."""
    state, text = tab.evaluate(
        "[document.querySelector('[data-live]').dataset.state, "
        "document.querySelector('.live-unavailable').textContent]"
    )
    if state != "missing" or "Debian's packages" not in text:
        fail("print01: without the web build its pane is %s: %r" % (state, text))


def web_missing(book):
    """None when the pages run their lessons; else a message, said (a skip)
    or failed (with COURSE_BOOK_REQUIRED) once."""
    missing = available(book)
    if not missing:
        return None
    message = "the pages cannot run their lessons: the book was built without %s" % missing
    if os.environ.get("COURSE_BOOK_REQUIRED"):
        fail(message)
    else:
        print("skipped: " + message)
    return message
