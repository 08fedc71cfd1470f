#!/usr/bin/python3
"""Times the workbench as a learner meets it: from the page, in Debian's
Chromium (headless, through the book tests' DevTools helper), the server
and the browser held to the same two cores (taskset -c 0,1), each figure
the median of ROUNDS, every build of a source not built before. The page
times itself (performance.measure, in book/browser/bench-*.js):

- Build and run pressed, to the first output of the new build in the pane
  (print03: built for the page and the machine, module fetched, compiled
  and run);
- Step through this run pressed, to the steps shown (budget01's first
  session typed into the pane: 7 lines; the source built before);
- Compare with the lesson pressed, to the comparison shown (area01's 5
  sessions, the native build of a new source included);
- the same two for scope01 edited to loop 200 times (404 steps) and 600
  times (its steps cut at the book's 1000);

and the server's memory (resident) when idle, at its start and after the
rest.

    python3 -m bench.workbench --build-dir DIR [--rounds N]   (from the checkout)"""
import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

# The page test's ways of opening and editing a page, and the book tests'
# DevTools helper.
from tests.book.devtools import Browser, Tab
from tests.workbench import page_test

TOKEN = "measure"
CORES = "0,1"
BUDGET01_TYPED = ["1", "1000", "2", "250", "3", "5", "0"]

# In the page: presses the button and resolves with the duration of the
# page's next measure of that name.
PRESS = """new Promise((resolve, reject) => {
  const name = %s, before = performance.getEntriesByName(name).length, until = performance.now() + 60000;
  document.querySelector(%s).click();
  (function look() {
    const found = performance.getEntriesByName(name);
    if (found.length > before) { resolve(found[found.length - 1].duration); }
    else if (performance.now() > until) { reject(new Error('no ' + name + ': ' +
      document.querySelector('.bench-message').textContent)); }
    else { setTimeout(look, 2); }
  })();
})"""


def rss(pid):
    with open("/proc/%d/status" % pid) as handle:
        return int(re.search(r"VmRSS:\s+(\d+)", handle.read()).group(1))


def until(tab, test, what):
    tab.evaluate("bench.until(() => %s, 30000, %s)" % (test, json.dumps(what)))


def open_page(tab, address, name):
    page_test.open_page(tab, address, name, token=TOKEN)
    page_test.edit(tab, "t")


def set_source(tab, text):
    page_test.edit(tab, json.dumps(text))


def press(tab, button, measure):
    return tab.evaluate(PRESS % (json.dumps(measure), json.dumps(button))) / 1000


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    server = subprocess.Popen(
        [
            "taskset",
            "-c",
            CORES,
            sys.executable,
            "-m",
            "workbench.server",
            "--build-dir",
            args.build_dir,
            "--no-browser",
            "--token",
            TOKEN,
        ],
        stdout=subprocess.PIPE,
        stderr=subprocess.DEVNULL,
        text=True,
    )
    address = re.search(r"(http://\S+/)\?token=", server.stdout.readline()).group(1)
    time.sleep(1)
    idle_start = rss(server.pid)
    profile = tempfile.mkdtemp(prefix="workbench-measure-")
    os.sched_setaffinity(0, {int(core) for core in CORES.split(",")})  # the browser's processes too
    browser = Browser(shutil.which("chromium"), profile)
    stamp = str(time.time())
    rows = []
    try:
        tab = Tab(browser)
        tab.call("Emulation.setDeviceMetricsOverride", width=1280, height=900, deviceScaleFactor=1, mobile=False)

        def sources(name, text):
            return [
                text.replace("int main()", "// %s %s %d\nint main()" % (name, stamp, n), 1) for n in range(args.rounds)
            ]

        open_page(tab, address, "print03")
        lesson = tab.evaluate("Course.source.text()")
        times = []
        for text in sources("build", lesson):
            set_source(tab, text)
            times.append(press(tab, ".bench-build", "bench-build-to-output"))
        rows.append(("Build and run of an edit of print03, to its first output in the pane", times))

        open_page(tab, address, "budget01")
        lesson = tab.evaluate("Course.source.text()")
        times = []
        for text in sources("steps", lesson):
            set_source(tab, text)
            press(tab, ".bench-build", "bench-build-to-output")
            for line in BUDGET01_TYPED:
                until(tab, "document.querySelector('[data-live]').dataset.state === 'reading'", "a read")
                tab.evaluate(
                    "(() => { const i = document.querySelector('.live-input'); i.value = %s;"
                    " i.form.requestSubmit(); })()" % json.dumps(line)
                )
            until(tab, "!document.querySelector('.bench-step').disabled", "Step")
            times.append(press(tab, ".bench-step", "bench-steps"))
        rows.append(("Step through budget01's run of 7 typed lines, to its steps shown", times))

        open_page(tab, address, "area01")
        lesson = tab.evaluate("Course.source.text()")
        times = []
        for text in sources("compare", lesson):
            set_source(tab, text)
            times.append(press(tab, ".bench-compare", "bench-compare"))
        rows.append(("Compare with area01's 5 sessions, a new source, to the comparison shown", times))

        # Loops of hundreds of passes: 200 (404 steps), and 600 (cut at the
        # book's 1000 steps).
        open_page(tab, address, "scope01")
        lesson = tab.evaluate("Course.source.text()")
        for passes in (200, 600):
            stepped, compared = [], []
            for text in sources("loop%d" % passes, lesson.replace("i < 5;", "i < %d;" % passes)):
                set_source(tab, text)
                press(tab, ".bench-build", "bench-build-to-output")
                until(tab, "!document.querySelector('.bench-step').disabled", "Step")
                stepped.append(press(tab, ".bench-step", "bench-steps"))
                compared.append(press(tab, ".bench-compare", "bench-compare"))
            rows.append(("Step through scope01 edited to %d passes, to its steps shown" % passes, stepped))
            rows.append(("Compare scope01 edited to %d passes, to the comparison shown" % passes, compared))
    finally:
        browser.close()
        shutil.rmtree(profile, ignore_errors=True)
    time.sleep(1)
    idle_after = rss(server.pid)
    server.terminate()
    server.wait(timeout=30)
    print("| what | median s | most s |")
    print("|---|---|---|")
    for what, times in rows:
        print("| %s | %.2f | %.2f |" % (what, statistics.median(times), max(times)))
    print(
        "| the server's memory when idle: at its start, after the above | %.0f MiB | %.0f MiB |"
        % (idle_start / 1024, idle_after / 1024)
    )
    return 0


if __name__ == "__main__":
    sys.exit(main())
