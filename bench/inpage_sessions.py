"""Every lesson, unedited, built in its page by the book's own compiler and
compared with the book's recordings: the book served by a plain static
server, in headless Chromium, as on a teacher's host. Prints each lesson's
build time and its sessions that do not reproduce, line by line; exits 1
when one does not. Addresses printed (print06's) are masked, as the book's
replay of its recordings masks them (tests/book/live_check.py).

    PYTHONPATH=. /usr/bin/python3 -m bench.inpage_sessions --build-dir build [--firefox] [NAME...]

--firefox: in headless Firefox ESR (WebDriver BiDi) instead.
"""
import argparse
import asyncio
import json
import os
import shutil
import sys
import tempfile
import time

from catalogue import catalogue
from tests.book.devtools import Browser, Tab
from tests.book.inpage_check import missing, serve
from tests.book.live_check import masked

COMPARE = """(async () => {
  // (in Firefox, through BiDi, whose results here are JSON texts)
  const ready = () => document.querySelector('[data-bench]').dataset.state === 'ready';
  await new Promise(r => { const look = () => ready() ? r() : setTimeout(look, 20); look(); });
  const source = Course.source.text();
  const started = performance.now();
  const answer = await Course.bench.inpage.compare(%s, source);
  return %s({seconds: (performance.now() - started) / 1000, answer: answer});
})()"""


def text_of(line):
    return "".join(part["text"] for part in line or [])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--firefox", action="store_true")
    parser.add_argument("names", nargs="*")
    args = parser.parse_args()
    book = os.path.join(os.path.abspath(args.build_dir), "book")
    problem = missing(book)
    if problem:
        print(problem)
        return 1
    names = args.names or [lesson.name for lesson in catalogue.load().lessons]
    if args.firefox:
        return asyncio.run(in_firefox(book, names))
    server, base = serve(book)
    profile = tempfile.mkdtemp()
    browser = Browser(shutil.which("chromium"), profile)
    tab = Tab(browser)
    tally = Tally()
    try:
        for name in names:
            tab.load(base + name + ".html")
            tally.take(name, tab.evaluate(COMPARE % (json.dumps(name), "")))
    finally:
        tab.close()
        browser.close()
        shutil.rmtree(profile, ignore_errors=True)
        server.shutdown()
    return tally.report()


async def in_firefox(book, names):
    from tests.book.firefox_test import start

    server, base = serve(book)
    home = tempfile.mkdtemp()
    process, bidi, context = await start(shutil.which("firefox-esr") or shutil.which("firefox"), home)
    tally = Tally()
    try:
        for name in names:
            await bidi.call("browsingContext.navigate", context=context, url=base + name + ".html", wait="complete")
            tally.take(name, await bidi.evaluate(context, COMPARE % (json.dumps(name), "JSON.stringify")))
    finally:
        process.kill()
        process.wait()
        shutil.rmtree(home, ignore_errors=True)
        server.shutdown()
    return tally.report()


class Tally:
    """The sessions seen, and those reproduced; each lesson printed."""

    def __init__(self):
        self.sessions = self.reproduced = 0
        self.started = time.monotonic()

    def take(self, name, got):
        wrong = []
        for session in got["answer"]["sessions"]:
            self.sessions += 1
            # Addresses (print06's) are the machine's: equal when masked, as the book's replay holds them.
            differs = [
                line
                for line in session["lines"]
                if line["mark"] != "same" and masked(text_of(line.get("line"))) != masked(text_of(line.get("was")))
            ]
            if not differs and not session.get("error") and session["exit"] == session["recorded_exit"]:
                self.reproduced += 1
                continue
            wrong.append(session)
        count = len(got["answer"]["sessions"])
        print("%-12s %5.1f s  %d of %d sessions as recorded" % (name, got["seconds"], count - len(wrong), count))
        for session in wrong:
            print(
                "  session %r: exit %s, recorded %s %s"
                % (session["caption"][:50], session["exit"], session["recorded_exit"], session.get("error", ""))
            )
            for line in session["lines"]:
                if line["mark"] != "same":
                    print(
                        "    %-8s %r (recorded %r)"
                        % (line["mark"], text_of(line.get("line")), text_of(line.get("was")))
                    )

    def report(self):
        print(
            "%d of %d sessions reproduced, in %.0f s"
            % (self.reproduced, self.sessions, time.monotonic() - self.started)
        )
        return 0 if self.reproduced == self.sessions else 1


if __name__ == "__main__":
    sys.exit(main())
