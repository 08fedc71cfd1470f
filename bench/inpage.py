"""The figures of a page that builds a change itself, on a plain static
server that compresses nothing (as python3 -m http.server), in headless
Chromium with a fresh profile, held to the cores it is given (taskset):

- the first build of an edit of print03, to its first output in the pane
  (it fetches and compiles the compiler), and the bytes sent for it;
- warm edits of print03, each a new source, to their first output;
- area01's page and its first build: the bytes sent for the next lesson;
- Compare of an edit of area01 (its five sessions), of the build just made
  and of a new edit, whose build it makes;
- the page's memory after the builds: its JS heap, and the renderers'.

    PYTHONPATH=. taskset -c 0,1 /usr/bin/python3 -m bench.inpage --build-dir build [--rounds 5]
"""
import argparse
import http.server
import os
import shutil
import statistics
import sys
import tempfile
import threading
import time

from tests.book.devtools import Browser, Tab
from tests.book.inpage_check import missing, serve
from tests.book.runaway_check import metric, renderers_kib
from tests.workbench.page_test import HELPERS, edit

sent = {"bytes": 0}
lock = threading.Lock()


class Counting(http.server.SimpleHTTPRequestHandler):
    """python3 -m http.server's handler, which counts the bytes it sends."""

    def log_message(self, *args):
        pass

    def copyfile(self, source, outputfile):
        while True:
            chunk = source.read(1 << 16)
            if not chunk:
                break
            outputfile.write(chunk)
            with lock:
                sent["bytes"] += len(chunk)


def taken():
    with lock:
        value, sent["bytes"] = sent["bytes"], 0
    return value


def open_page(tab, base, name):
    tab.load(base + name + ".html")
    tab.evaluate(HELPERS)
    tab.evaluate("bench.until(() => bench.state() === 'ready', 60000, 'the controls')")


def build_to_output(tab, wanted):
    """Seconds from Build to the pane's first output, as the page measures it."""
    tab.evaluate("performance.clearMeasures('bench-build-to-output'); true")
    tab.click(".bench-build")
    tab.evaluate("bench.until(() => bench.pane().includes(%r), 110000, 'the output')" % wanted)
    tab.evaluate("bench.idle()")
    return tab.evaluate("performance.getEntriesByName('bench-build-to-output').pop().duration") / 1000


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    book = os.path.join(os.path.abspath(args.build_dir), "book")
    problem = missing(book)
    if problem:
        print(problem)
        return 1
    server, base = serve(book, Counting)
    profile = tempfile.mkdtemp()
    browser = Browser(shutil.which("chromium"), profile)
    tab = Tab(browser, domains=("Page", "Runtime", "Performance"))
    try:
        open_page(tab, base, "print03")
        page_bytes = taken()
        edit(tab, "t.replace('endl;', 'endl; // 0\\n', 1).replace(/^(.*?)\"/m, '$1\"0 ')")
        first = build_to_output(tab, "0 ")
        first_bytes = taken()
        warm = []
        for n in range(1, args.rounds + 1):
            edit(tab, "t.replace(/\"%d /, '\"%d ')" % (n - 1, n))
            warm.append(build_to_output(tab, "%d " % n))
        heap = metric(tab, "JSHeapUsedSize")
        renderers = renderers_kib(browser)
        taken()
        open_page(tab, base, "area01")
        edit(tab, "t.replace('面積は', '広さは')")
        tab.click(".bench-build")
        tab.evaluate("bench.idle()")
        next_bytes = taken()
        started = time.monotonic()
        tab.click(".bench-compare")
        tab.evaluate("bench.idle()")
        compare = time.monotonic() - started
        said = tab.evaluate("bench.message()")
        edit(tab, "t.replace('広さは', '大きさは')")
        started = time.monotonic()
        tab.click(".bench-compare")
        tab.evaluate("bench.idle()")
        compare_new = time.monotonic() - started
        said_new = tab.evaluate("bench.message()")
    finally:
        tab.close()
        browser.close()
        shutil.rmtree(profile, ignore_errors=True)
        server.shutdown()
    with open("/proc/loadavg") as handle:
        load = handle.read().split()[0]
    print("print03's page, from a fresh profile: %.1f MB sent" % (page_bytes / 1e6))
    print("first build of an edit of print03, to its first output: %.1f s, %.1f MB sent" % (first, first_bytes / 1e6))
    print(
        "warm edits of print03, to their first output: median %.2f s, most %.2f s (%d)"
        % (statistics.median(warm), max(warm), len(warm))
    )
    print("area01's page and its first build: %.2f MB sent" % (next_bytes / 1e6))
    print("Compare of area01's edit just built: %.1f s (%s)" % (compare, said))
    print("Compare of a new edit of area01, its build included: %.1f s (%s)" % (compare_new, said_new))
    print("after the builds: the page's JS heap %.0f MB, the renderers %.0f MiB" % (heap / 1e6, renderers / 1024))
    print("load average %s" % load)
    return 0


if __name__ == "__main__":
    sys.exit(main())
