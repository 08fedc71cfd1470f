"""The book served by a plain static web server, where no workbench
answers, in Chromium (browser_test.py --part inpage): a lesson's page
builds the learner's change itself, with the compiler in the book's
compiler/ folder (bench-inpage.js, compiler-worker.js), and runs it in its
pane (a module without asyncify, which waits through the engine's
suspension):

- a compiler the host failed to send: the build says so, and the next
  fetches it again;
- print01 with a new literal: built, its line in the pane, Compare marks
  that line changed and nothing else; a Japanese literal reaches the pane
  as CP932, as the tree's build writes it;
- a compile error listed at its line; a compile that grows without end
  stopped at the compiler's memory (1 GiB), the next build built anew;
- a program that never ends: the page answers while it writes, Stop ends it;
- a sleep sleeps, its first line shown meanwhile; the clock and random
  numbers work; a program with <thread> is told, in a learner's words at
  its line, that the page has no threads;
- budget02, which is built with its library's header and source, reads a
  typed line and shows its balance;
- Step through this run stays disabled and says what it needs;
- no request leaves the book's origin.
"""
import functools
import gzip
import http.server
import json
import os
import re
import threading
import time

from tests.book.devtools import Tab
from tests.book.live_check import fail
from tests.workbench.page_test import HELPERS, edit

ENDLESS = "int main() { for (long i = 0;; i++) { std::cout << i << std::endl; } }"

# What a learner's edit reaches for: a sleep (nanosleep, poll_oneoff's), the
# clock that measures it, and random numbers.
SLEEPS = r"""#include <chrono>
#include <iostream>
#include <random>
#include <time.h>
int main()
{
    std::cout << "before" << std::endl;
    const auto start = std::chrono::steady_clock::now();
    const timespec half = {0, 500000000};
    nanosleep(&half, nullptr);
    const auto slept = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::cout << (slept.count() >= 450 ? "slept" : "did not sleep") << std::endl;
    std::random_device device;
    std::cout << (device() != device() || device() != device() ? "random" : "not random") << std::endl;
    return 0;
}
"""

# A macro that expands past any memory (as the workbench's case of it).
MACROS = (
    "#define A(x) x x x x\n#define B(x) A(A(A(A(x))))\n#define C(x) B(B(B(A(x))))\nint main() { return C(1 +) 0; }\n"
)

THREADS = "#include <iostream>\n#include <thread>\nint main() { std::thread([] {}).join(); }\n"


class Quiet(http.server.SimpleHTTPRequestHandler):
    """python3 -m http.server, as a teacher's host may be: no compression."""

    def log_message(self, *args):
        pass


def serve(book, handler=None):
    """The book's folder on a static server of its own on loopback, as
    python3 -m http.server serves it: (the server, its address)."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(handler or Quiet, directory=book))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, "http://127.0.0.1:%d/" % server.server_address[1]


class Failing(Quiet):
    """The same, refusing once each address that holds one of refused."""

    refused = []

    def do_GET(self):
        for part in list(self.refused):
            if part in self.path:
                self.refused.remove(part)
                self.send_error(503)
                return
        super().do_GET()


def missing(book):
    """Why the book has no compiler, or None."""
    try:
        with open(os.path.join(book, "compiler.json"), encoding="utf-8") as handle:
            manifest = json.load(handle)
    except (OSError, ValueError):
        return "the book has no compiler.json"
    if "missing" in manifest:
        return "the book was built without its compiler (Debian packages %s)" % manifest["missing"]
    return None


class Elsewhere(http.server.BaseHTTPRequestHandler):
    """The browser's proxy for every address but the loopback's (which it
    reaches directly): each request the pages or their workers make of
    another origin is kept, and refused."""

    asked = []

    def log_message(self, *args):
        pass

    # Chromium's own services, which it asks whatever the page does (the
    # page's own requests to them are seen in its Network events).
    BROWSERS = re.compile(r"^(https?://)?[^/]*\.(google\.com|googleapis\.com|gstatic\.com|gvt1\.com)[:/]")

    def refuse(self):
        if not self.BROWSERS.match(self.path):
            self.asked.append("%s %s" % (self.command, self.path))
        self.send_error(403)

    do_GET = do_POST = do_HEAD = do_PUT = do_CONNECT = do_OPTIONS = refuse


def elsewhere():
    """A recorder of the requests to other origins, and the browser's
    options that send them there."""
    proxy = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Elsewhere)
    threading.Thread(target=proxy.serve_forever, daemon=True).start()
    return proxy, ["--proxy-server=http://127.0.0.1:%d" % proxy.server_address[1]]


requested = []  # the addresses each page asked for, before the next load drops its events


def take_requests(tab):
    requested.extend(
        event["params"]["request"]["url"]
        for event in tab.take_events()
        if event.get("method") == "Network.requestWillBeSent"
    )


def open_page(tab, base, name):
    take_requests(tab)
    tab.load(base + name + ".html")
    tab.evaluate(HELPERS)
    state = tab.evaluate("bench.until(() => bench.state() !== 'starting' && bench.state(), 60000, 'the controls')")
    if state != "ready":
        raise RuntimeError("%s: the controls are %s: %s" % (name, state, tab.evaluate("bench.message()")))


def build(tab, wanted):
    """Build and run, until the build is done and the pane shows wanted, or
    shows nothing new for 10 s."""
    tab.click(".bench-build")
    tab.evaluate("bench.idle(90000)")
    tab.evaluate(
        "bench.until(() => bench.pane().includes(%s), 10000, 'the pane').catch(() => false)" % json.dumps(wanted)
    )


def check_print01(tab, base):
    name = "print01 served statically"
    open_page(tab, base, "print01")
    step = tab.evaluate("[bench.button('step').disabled, bench.message()]")
    if not step[0] or "./run book" not in step[1]:
        fail("%s: Step through this run is %s, and the page says %r" % (name, step[0], step[1]))
    # The host fails to send the compiler: while the learner edits (Edit
    # fetches it), which the build makes good; at the build, which says so;
    # then the next build fetches it again.
    Failing.refused.append("/compiler/llvm.core.")
    edit(tab, "t.replace('Hello, World!', 'Hello from the page')")
    deadline = time.monotonic() + 30
    while Failing.refused and time.monotonic() < deadline:
        time.sleep(0.05)
    Failing.refused.append("/compiler/llvm.core.")
    tab.click(".bench-build")
    tab.evaluate("bench.idle(90000)")
    said = tab.evaluate("bench.message()")
    if "could not be fetched: 503" not in said:
        fail("%s: a compiler the host did not send: %r" % (name, said))
    Failing.refused.clear()  # (where the build met the failure of the fetch while editing)
    build(tab, "Hello from the page")
    if tab.evaluate("bench.pane()") != "Hello from the page\n":
        fail("%s: the pane after Build shows %r" % (name, tab.evaluate("bench.pane()")))
    tab.click(".bench-compare")
    tab.evaluate("bench.idle(90000)")
    marked = tab.evaluate(
        "Array.from(document.querySelectorAll('[data-compare] [data-diff]')).map(e => "
        "[e.dataset.diff, bench.own(e), e.querySelector('.bench-was') && e.querySelector('.bench-was').textContent])"
    )
    if marked != [["changed", "Hello from the page", "recorded: Hello, World!"]]:
        fail("%s: Compare marks %s" % (name, marked))

    # A Japanese literal: CP932 bytes, which the pane decodes as it decodes the lesson's.
    edit(tab, "t.replace('Hello from the page', 'こんにちは、ページ')")
    build(tab, "こんにちは、ページ")
    if tab.evaluate("bench.pane()") != "こんにちは、ページ\n":
        fail("%s: a Japanese literal shows as %r" % (name, tab.evaluate("bench.pane()")))

    # A compile error, at its line.
    edit(tab, "t.replace('\"こんにちは、ページ\"', 'missing_name')")
    line = tab.evaluate("bench.cm().getValue().split('\\n').findIndex(l => l.includes('missing_name')) + 1")
    build(tab, "")
    listed = tab.evaluate(
        "Array.from(document.querySelectorAll('[data-diagnostics] li[data-severity=error]')).map(e => "
        "[Number(e.dataset.line), e.textContent])"
    )
    if not listed or listed[0][0] != line or "missing_name" not in listed[0][1]:
        fail("%s: the compile error listed: %s, not one of line %d" % (name, listed, line))

    # A compile that grows without end: stopped at the compiler's memory, and the next build builds.
    edit(tab, json.dumps(MACROS))
    build(tab, "")
    said = tab.evaluate("bench.message()")
    if "more than 1024 MiB" not in said:
        fail("%s: a compile that grows without end ends with %r" % (name, said))
    edit(tab, "Course.source.text()")  # the lesson again

    # Output without end: the page answers, Stop ends it.
    edit(tab, "t.replace(/int main\\(\\)[\\s\\S]*$/, %s)" % json.dumps(ENDLESS + "\n"))
    build(tab, "1000\n")
    asked = time.monotonic()
    tab.evaluate("1")
    answered = time.monotonic() - asked
    ended = tab.evaluate(
        "(async () => { document.querySelector('.live-stop').click();"
        " await bench.until(() => /130/.test(document.querySelector('.live-status').textContent), 5000, 'Stop');"
        " return document.querySelector('.live-status').textContent; })()"
    )
    if answered > 5 or "130" not in ended:
        fail("%s: endless output: the page answered in %.1f s, and after Stop says %r" % (name, answered, ended))
    # A sleep: the first line is shown while it sleeps.
    edit(tab, json.dumps(SLEEPS))
    tab.click(".bench-build")
    while_asleep = tab.evaluate(
        "bench.until(() => bench.pane().startsWith('before'), 90000, 'the first line').then(() => bench.pane())"
    )
    tab.evaluate("bench.idle(90000)")
    tab.evaluate(
        "bench.until(() => /Exit status/.test(document.querySelector('.live-status').textContent), 10000, 'its end')"
    )
    if while_asleep != "before\n" or tab.evaluate("bench.pane()") != "before\nslept\nrandom\n":
        fail("%s: a sleep shows %r while it sleeps, then %r" % (name, while_asleep, tab.evaluate("bench.pane()")))

    # <thread>: said in the learner's words, at the learner's line.
    edit(tab, json.dumps(THREADS))
    build(tab, "")
    listed = tab.evaluate(
        "Array.from(document.querySelectorAll('[data-diagnostics] li[data-severity]')).map(e => "
        "[Number(e.dataset.line), e.textContent])"
    )
    if not listed or listed[0][0] != 2 or "one thread" not in listed[0][1] or "./run print01" not in listed[0][1]:
        fail("%s: a program with <thread> is refused with %s" % (name, listed[:2]))
    tab.click(".bench-reset")


def check_budget02(tab, base):
    name = "budget02 served statically"
    open_page(tab, base, "budget02")
    tab.evaluate("localStorage.clear(); true")
    edit(tab, "t.replace('残金: ', '残高: ')")
    build(tab, "1:")
    got = tab.evaluate(
        """(async () => {
        const pane = document.querySelector('[data-live]');
        const input = pane.querySelector('.live-input');
        for (const line of ['1', '700', '3', '0']) {
          await bench.until(() => pane.dataset.state === 'reading', 20000, 'a read');
          input.value = line; input.form.requestSubmit();
          await bench.until(() => pane.dataset.state !== 'reading', 20000, 'the line taken');
        }
        await bench.until(() => pane.dataset.state === 'ended', 20000, 'the end');
        return bench.pane(); })()"""
    )
    if "残高: 700円" not in got:
        fail("%s: built with its library, a session shows %r" % (name, got[-300:]))
    tab.click(".bench-reset")


def compiler_memory(book):
    """The maximum, in bytes, of the memory the book's compiler module
    defines (its memory section), or None where it sets none."""
    from book.generator.compiler import read_leb128

    with open(os.path.join(book, "compiler.json"), encoding="utf-8") as handle:
        manifest = json.load(handle)
    with gzip.open(os.path.join(book, "compiler", manifest["files"]["llvm.core.wasm"])) as handle:
        module = handle.read()
    at = 8
    while at < len(module):
        size, body = read_leb128(module, at + 1)
        if module[at] == 5:
            _, cursor = read_leb128(module, body)
            flags = module[cursor]
            _, cursor = read_leb128(module, cursor + 1)
            return read_leb128(module, cursor)[0] << 16 if flags & 1 else None
        at = body + size
    return None


def check(browser, book):
    # The compiler's memory is bounded where the browser would give it 4 GiB.
    most = compiler_memory(book)
    if most != 1 << 30:
        fail("the book's compiler may have %s bytes of memory, not 1 GiB" % most)
    server, base = serve(book, Failing)
    tab = Tab(browser, domains=("Page", "Runtime", "Network"))
    try:
        check_print01(tab, base)
        check_budget02(tab, base)
        take_requests(tab)
        # The pages' own requests, and those of every worker (the compiler's, the pane's), at the proxy.
        outside = sorted({url for url in requested if not url.startswith((base, "blob:", "data:"))})
        outside += Elsewhere.asked
        if not any(url.endswith("compiler.json") for url in requested):
            fail("served statically, the page's requests were not seen: %s" % requested[:5])
        elif outside:
            fail("served statically, the pages asked for addresses outside the book's: %s" % outside[:5])
    finally:
        tab.close()
        server.shutdown()
        server.server_close()
