#!/usr/bin/env python3
"""A lesson's page in Firefox, from file://, as a learner opens it: the pane
runs the lesson (it does not stay "Loading"), a session typed into it gives
what the program prints, and the step-through of a recorded session steps.
Debian's firefox-esr, headless, driven through WebDriver BiDi, which it
speaks itself (--remote-debugging-port), over a WebSocket of Debian's
python3-tornado.

    firefox_test.py --book DIR

Exits 77 (skipped) when firefox-esr or tornado is missing, unless the
environment sets COURSE_BOOK_REQUIRED."""
import argparse
import asyncio
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

from tests.book.devtools import folder_url
from tests.book.live_check import SETTLE
from tests.book import outcome

SKIP = 77
TIMEOUT = 60  # seconds for any one command, Firefox's start among them
# ... and for the page's own builds, each of which compiles in Firefox's
# WebAssembly the compiler's 70 MB module first, on cores the rest of the
# suite keeps busy: a bound against a hang, not a figure.
IN_PAGE_SECONDS = 480

# budget02, typed into: an income of 500, the balance, quit.
TYPED = ["1", "500", "3", "0"]
EXPECTED = [
    "ポロネシカ家計簿---------------",
    "",
    "1:収入 2:支出 3:残金表示 0:終了 --- 1",
    "収入金額 --- 500",
    "1:収入 2:支出 3:残金表示 0:終了 --- 3",
    "残金: 500円",
    "1:収入 2:支出 3:残金表示 0:終了 --- 0",
]

RUN = """(async () => { %s
  localStorage.removeItem('course-book/live/budget02');
  const first = await settle();
  pane.querySelector('.live-run').click();  // a fresh folder: the balance starts at 0
  let state = await settle();
  for (const line of %s) {
    if (state !== 'reading') { break; }
    type(line);
    state = await settle();
  }
  return JSON.stringify({first: first, state: state, status: pane.querySelector('.live-status').textContent,
                         text: pane.querySelector('.live-console').textContent});
})()"""

STEP = """(() => {
  const section = document.querySelector('section.session');
  const state = () => ({
    lit: Array.from(document.querySelectorAll('.sl.step-now')).map(e => Number(e.dataset.n)),
    frames: Array.from(section.querySelectorAll('.frame h4')).map(h => h.textContent),
    console: Array.from(section.querySelector('pre.console').children).map(l => l.textContent),
    range: section.querySelector('input[type=range]') && Number(section.querySelector('input[type=range]').value),
  });
  const whole = Array.from(section.querySelector('pre.console').children).map(l => l.textContent);
  section.querySelector('.step-start').click();
  const first = state();
  section.querySelector('.step-forward').click();
  const second = state();
  section.querySelector('.step-last').click();
  return JSON.stringify({whole: whole, first: first, second: second, last: state(), hash: location.hash});
})()"""


class Bidi:
    """A WebDriver BiDi session over one WebSocket: commands and their
    results; the events subscribed to are kept."""

    def __init__(self, socket):
        self.socket = socket
        self.next_id = 0
        self.events = []

    async def call(self, method, timeout=TIMEOUT, **params):
        self.next_id += 1
        ident = self.next_id
        await self.socket.write_message(json.dumps({"id": ident, "method": method, "params": params}))
        while True:
            text = await asyncio.wait_for(self.socket.read_message(), timeout)
            if text is None:
                raise RuntimeError("Firefox closed the connection during %s" % method)
            message = json.loads(text)
            if message.get("type") == "event":
                self.events.append(message)
            elif message.get("id") == ident:
                if message.get("type") == "error":
                    raise RuntimeError("%s: %s: %s" % (method, message.get("error"), message.get("message")))
                return message["result"]

    async def evaluate(self, context, expression, timeout=TIMEOUT):
        """The value of expression, a string (of JSON) or a promise of one."""
        result = await self.call(
            "script.evaluate",
            timeout=timeout,
            expression=expression,
            target={"context": context},
            awaitPromise=True,
            resultOwnership="none",
        )
        if result.get("type") == "exception":
            raise RuntimeError("script failed: %s" % result["exceptionDetails"].get("text"))
        return json.loads(result["result"]["value"])


# print01 on a plain static server: its literal changed, built in the page
# with the book's compiler, run in the pane, compared; a compile error at
# its line; output without end, the page answering, then stopped.
INPAGE = """(async () => {
  %s
  await bench.until(() => bench.state() === 'ready', 120000, 'the controls');
  bench.button('edit').click();
  await bench.until(() => !!bench.cm(), 120000, 'the editor');
  const cm = bench.cm();
  cm.setValue(cm.getValue().replace('Hello, World!', 'Hello, Firefox'));
  bench.button('build').click();
  await bench.until(() => bench.pane().includes('Hello, Firefox'), 120000, 'the new line in the pane');
  await bench.idle(120000);
  const pane = bench.pane();
  bench.button('compare').click();
  await new Promise(r => setTimeout(r, 0));
  await bench.idle(120000);
  const marked = Array.from(document.querySelectorAll('[data-compare] [data-diff]')).map(e => [e.dataset.diff,
    bench.own(e)]);
  const message = bench.message();
  // A compile error, listed at its line.
  cm.setValue(cm.getValue().replace('"Hello, Firefox"', 'missing_name'));
  const line = cm.getValue().split('\\n').findIndex(l => l.includes('missing_name')) + 1;
  bench.button('build').click();
  await new Promise(r => setTimeout(r, 0));
  await bench.idle(120000);
  const listed = Array.from(document.querySelectorAll('[data-diagnostics] li[data-severity=error]')).map(e =>
    Number(e.dataset.line));
  // Output without end: the page's timers keep firing, and Stop ends it.
  cm.setValue('#include <iostream>\\nint main() { for (long i = 0;; i++) { std::cout << i << std::endl; } }\\n');
  bench.button('build').click();
  await bench.until(() => bench.pane().includes('1000\\n'), 120000, 'the endless output');
  let late = 0;
  for (let i = 0, last = performance.now(); i < 20; i++) {
    await new Promise(r => setTimeout(r, 10));
    late = Math.max(late, performance.now() - last - 10);
    last = performance.now();
  }
  document.querySelector('.live-stop').click();
  await bench.until(() => /130/.test(document.querySelector('.live-status').textContent), 5000, 'Stop');
  return JSON.stringify({pane: pane, marked: marked, message: message, line: line, listed: listed, late: late});
})()"""


async def check_inpage(bidi, context, book):
    """print01 built in the page, served by a plain static server, where the
    book has its compiler."""
    from tests.book import inpage_check
    from tests.workbench.page_test import HELPERS

    if inpage_check.missing(book):
        return []
    server, base = inpage_check.serve(book)
    try:
        url = base + "print01.html"
        await bidi.call("browsingContext.navigate", context=context, url=url, wait="complete")
        got = await bidi.evaluate(context, INPAGE % HELPERS, IN_PAGE_SECONDS)
    finally:
        server.shutdown()
        server.server_close()
    found = []
    if got["pane"] != "Hello, Firefox\n" or got["marked"] != [["changed", "Hello, Firefox"]]:
        found.append(
            "print01 built in the page in Firefox: the pane shows %r, Compare marks %s (%s)"
            % (got["pane"], got["marked"], got["message"])
        )
    if got["listed"][:1] != [got["line"]]:
        found.append(
            "print01 built in the page in Firefox: its error at line %d is listed at %s" % (got["line"], got["listed"])
        )
    if got["late"] > 2000:
        found.append("print01 built in the page in Firefox: under endless output timers are %d ms late" % got["late"])
    return found


def own_home(folder):
    """The environment for a Firefox whose home, and whose caches and
    settings, are in folder: a learner's home may not be writable (as
    nobody's is not), and Firefox that cannot write there never listens."""
    environment = dict(os.environ, HOME=folder)
    for name, below in (
        ("XDG_CACHE_HOME", ".cache"),
        ("XDG_CONFIG_HOME", ".config"),
        ("XDG_DATA_HOME", ".local/share"),
    ):
        environment[name] = os.path.join(folder, below)
    environment.pop("XDG_RUNTIME_DIR", None)  # another user's, when run through runuser or sudo
    return environment


async def start(firefox, home):
    """Headless Firefox with a profile in home, and a BiDi session with it:
    (its process, the session, the context of its one tab)."""
    from tornado.websocket import websocket_connect

    profile = os.path.join(home, "profile")
    os.mkdir(profile)
    process = subprocess.Popen(
        [firefox, "--headless", "--no-remote", "--profile", profile, "--remote-debugging-port=0", "about:blank"],
        env=own_home(home),
        stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.PIPE,
    )
    try:
        # Firefox says where it listens, on loopback, once it is ready.
        address = None
        loop = asyncio.get_running_loop()
        deadline = loop.time() + TIMEOUT
        while address is None:
            line = await asyncio.wait_for(
                loop.run_in_executor(None, process.stderr.readline), max(0.1, deadline - loop.time())
            )
            if not line:
                raise RuntimeError("Firefox ended before it listened for WebDriver BiDi")
            match = re.search(rb"WebDriver BiDi listening on (ws://127\.0\.0\.1:\d+)", line)
            if match:
                address = match.group(1).decode()
        # The rest of what Firefox says is read, so that it never waits on a full pipe.
        loop.run_in_executor(None, process.stderr.read)
        socket = await asyncio.wait_for(websocket_connect(address + "/session"), TIMEOUT)
        bidi = Bidi(socket)
        await bidi.call("session.new", capabilities={})
        await bidi.call("session.subscribe", events=["log.entryAdded"])
        context = (await bidi.call("browsingContext.getTree"))["contexts"][0]["context"]
    except BaseException:
        process.kill()
        process.wait()
        raise
    return process, bidi, context


async def check(firefox, book, home):
    failures = []
    process, bidi, context = await start(firefox, home)
    socket = bidi.socket
    try:
        url = folder_url(book) + "budget02.html"
        await bidi.call("browsingContext.navigate", context=context, url=url, wait="complete")

        run = await bidi.evaluate(context, RUN % (SETTLE, json.dumps(TYPED)))
        lines = run["text"].split("\n")
        if lines and lines[-1] == "":
            lines.pop()
        if run["first"] not in ("reading", "ended"):
            failures.append(
                "budget02 in Firefox: the pane is %s after the page loaded: %s" % (run["first"], run["status"])
            )
        elif lines != EXPECTED or run["status"] != "Exit status 0":
            failures.append(
                "budget02 in Firefox, typed %s: %s, the pane shows\n  %s\nnot\n  %s"
                % (TYPED, run["status"], "\n  ".join(lines), "\n  ".join(EXPECTED))
            )

        steps = await bidi.evaluate(context, STEP)
        first, second, last = steps["first"], steps["second"], steps["last"]
        if not first["lit"] or first["frames"][:1] != ["main"] or first["range"] != 1:
            failures.append(
                "budget02 in Firefox: the first step lights %s with frames %s" % (first["lit"], first["frames"])
            )
        if second["range"] != 2 or second["lit"] == first["lit"] and second["console"] == first["console"]:
            failures.append("budget02 in Firefox: Forward does not step (%s)" % second)
        if last["console"] != steps["whole"] or steps["hash"] != "#run1-step%d" % last["range"]:
            failures.append(
                "budget02 in Firefox: the last step shows\n  %s\nnot the whole transcript, at %s"
                % ("\n  ".join(last["console"]), steps["hash"])
            )
        failures += await check_inpage(bidi, context, book)
        for event in bidi.events:
            entry = event.get("params", {})
            if entry.get("level") == "error":
                failures.append("budget02 in Firefox: %s" % entry.get("text"))
        try:
            await bidi.call("browser.close")
        except RuntimeError:
            pass
        socket.close()
    finally:
        try:
            process.wait(timeout=5 if not failures else 1)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--book", required=True)
    args = parser.parse_args()
    args.book = os.path.abspath(args.book)
    missing = 1 if os.environ.get("COURSE_BOOK_REQUIRED") else SKIP
    firefox = shutil.which("firefox-esr") or shutil.which("firefox")
    if not firefox:
        print("skipped: no firefox-esr (Debian package firefox-esr)")
        return missing
    try:
        import tornado  # noqa: F401
    except ImportError:
        print("skipped: no tornado for %s (Debian package python3-tornado)" % sys.executable)
        return missing
    if not os.path.exists(os.path.join(args.book, "budget02.html")):
        print("FAIL: the book is not built (the test book.build builds it)")
        return 1
    with open(os.path.join(args.book, "budget02.live.js"), encoding="ascii") as handle:
        if '"missing"' in handle.read():
            print("skipped: the book was built without the web build, so its panes run nothing")
            return missing
    with tempfile.TemporaryDirectory() as home:
        try:
            failures = asyncio.run(check(firefox, args.book, home))
        except (RuntimeError, asyncio.TimeoutError, OSError) as error:
            failures = ["Firefox: %s: %s" % (type(error).__name__, error)]
    return outcome.report(failures, "budget02 runs and steps in Firefox from file://")


if __name__ == "__main__":
    sys.exit(main())
