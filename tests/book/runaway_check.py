"""The pane with the programs a learner's edit makes of a lesson, which the
lessons as they are never are (browser_test.py --part runaway): small C++
programs built here with the web build's toolchain, as the web build builds
a lesson, and run in print01's pane through Course.pane.runModule, from the
book's folder (file://) and served (http:// on loopback):

- one that writes without end: the page answers while it runs, Stop ends
  it at once, and the pane shows the last lines and says how many it cut,
  with the page's memory flat;
- one that writes 4000 lines and ends: the tail, and the count cut;
- traps (a store through a null pointer, a stack overflow): a crash, said
  as a shell says it, with status 139;
- one that reads to the end of input and on: each read at the end gives 0
  at once, and its endless loop of reads is ended by Stop.

The figures (how soon 4000 lines are drawn, Stop, the memory) are printed,
for docs/figures.md; the checks bound them with room to spare.
"""
import base64
import concurrent.futures
import functools
import http.server
import json
import os
import subprocess
import threading
import time

from tests.book.devtools import Tab, folder_url
from tests.book.live_check import fail

ENDLESS = r"""#include <iostream>
int main()
{
    for (long i = 0;; i++) {
        std::cout << i << std::endl;
    }
}
"""

LINES = r"""#include <iostream>
int main()
{
    for (int i = 0; i < 4000; i++) {
        std::cout << i << '\n';
    }
    return 0;
}
"""

# duplicate03's pointer member, given nullptr: the store through it traps.
NULL_STORE = r"""#include <iostream>
class MyIntPtr {
    int *p;

public:
    explicit MyIntPtr(int *given) : p(given) {}
    void set_num(int n) { *p = n; }
};
int main()
{
    std::cout << "before" << std::endl;
    MyIntPtr p1(nullptr);
    p1.set_num(3);
    std::cout << "after" << std::endl;
    return 0;
}
"""

# A recursion without end: the stack runs out of the memory.
STACK_OVERFLOW = r"""#include <iostream>
static int depth(volatile int n)
{
    volatile char room[256];
    room[0] = static_cast<char>(n);
    return depth(n + 1) + room[0];
}
int main()
{
    std::cout << "before" << std::endl;
    return depth(1);
}
"""

# input03's reads in a loop, as a learner writes it: after the end of input
# each read returns at once, and the last loop never ends.
READ_ON = r"""#include <iostream>
#include <string>
#include <unistd.h>
int main()
{
    std::string s;
    while (std::cin >> s) {
        std::cout << "read " << s << std::endl;
    }
    char c;
    int ends = 0;
    while (ends < 1000 && read(0, &c, 1) == 0) {
        ends++;
    }
    std::cout << ends << " reads at the end" << std::endl;
    while (true) {
        std::cin >> c;
    }
}
"""

# Two lines in quick succession, then a long computation that neither
# writes nor reads: both lines are shown while it computes.
THEN_COMPUTES = r"""#include <iostream>
int main()
{
    std::cout << "first" << std::endl;
    std::cout << "second" << std::endl;
    volatile unsigned long n = 0;
    for (unsigned long i = 0; i < 1000000000UL; i++) {
        n = n + i;
    }
    std::cout << "done" << std::endl;
    return 0;
}
"""

PROGRAMS = {
    "endless": ENDLESS,
    "lines": LINES,
    "null_store": NULL_STORE,
    "stack_overflow": STACK_OVERFLOW,
    "read_on": READ_ON,
    "then_computes": THEN_COMPUTES,
}


def cached(web_dir, name):
    with open(os.path.join(web_dir, "CMakeCache.txt"), encoding="utf-8") as handle:
        for line in handle:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip()
    return ""


def build(source_dir, web_dir, folder, cmake="cmake"):
    """Each of PROGRAMS as a module, built as the web build in web_dir builds
    a lesson: {name: path}."""
    compiler = cached(web_dir, "CMAKE_CXX_COMPILER") or "clang++-14"
    sysroot = cached(web_dir, "COURSE_WASI_SYSROOT") or os.path.join(web_dir, "wasi-sysroot")
    wasm_opt = cached(web_dir, "COURSE_WASM_OPT") or "wasm-opt"
    # The toolchain's flags (cmake/toolchains/wasm32-wasi.cmake), the lessons' -Os and
    # the web build's trap of a null pointer's access (book/wasm/CMakeLists.txt).
    flags = [compiler, "--target=wasm32-wasi", "--sysroot=" + sysroot] + cached(web_dir, "CMAKE_CXX_FLAGS").split()
    flags += ["-Os", "-fsanitize=null", "-fsanitize-trap=null"]
    stack = os.path.join(folder, "stack.o")
    subprocess.run(flags + ["-c", os.path.join(source_dir, "book", "wasm", "stack.cpp"), "-o", stack], check=True)

    def one(name):
        source = os.path.join(folder, name + ".cpp")
        with open(source, "w", encoding="ascii") as handle:
            handle.write(PROGRAMS[name])
        linked = os.path.join(folder, name + ".linked.wasm")
        subprocess.run(
            flags + ["-Wl,--export=course_live_stack", "-O0", stack, source, "-o", linked],
            check=True,
            stderr=subprocess.DEVNULL,  # the warnings of the recursion without end
        )
        module = os.path.join(folder, name + ".wasm")
        subprocess.run(
            [cmake, "-D", "WASM_OPT=" + wasm_opt, "-D", "IN=" + linked, "-D", "OUT=" + module, "-P"]
            + [os.path.join(source_dir, "book", "wasm", "module.cmake")],
            check=True,
        )
        return module

    with concurrent.futures.ThreadPoolExecutor(max_workers=len(PROGRAMS)) as pool:
        modules = dict(zip(PROGRAMS, pool.map(one, PROGRAMS)))
    return modules


# In the page: a module's bytes given to the pane; what the console shows.
HELPERS = """const pane = document.querySelector('[data-live]');
const consoleView = pane.querySelector('.live-console');
const status = () => pane.querySelector('.live-status').textContent;
const until = (test, ms) => new Promise((resolve, reject) => {
  const end = performance.now() + ms;
  const check = () => test() ? resolve(true) : performance.now() > end ? reject(new Error('the pane stays ' +
    pane.dataset.state + ': ' + status())) : setTimeout(check, 5);
  check();
});
const bytesOf = (base64) => Uint8Array.from(atob(base64), c => c.charCodeAt(0));
// The console's lines, and the note of what it cut, apart.
const shown = () => {
  const note = consoleView.querySelector('.live-dropped');
  let text = '';
  consoleView.childNodes.forEach(node => { if (node !== note) text += node.textContent; });
  const lines = text.split('\\n');
  if (lines[lines.length - 1] === '') lines.pop();
  return {note: note ? note.textContent : null, lines: lines};
};
"""


def module_text(path):
    with open(path, "rb") as handle:
        return json.dumps(base64.b64encode(handle.read()).decode("ascii"))


# The tail shown is whole: the lines numbered from where the note says the
# cut ends, one after another, to the last written.
def check_tail(where, got, last=None):
    lines, note = got["lines"], got["note"]
    if lines and lines[-1].endswith("^C"):
        lines = lines[:-1] + ([lines[-1][:-2]] if lines[-1][:-2] else [])  # Stop's mark, after the last line
    cut = int(note.split()[0].lstrip("[").replace(",", "")) if note else 0
    try:
        numbers = [int(line) for line in lines]
    except ValueError:
        fail("%s: the console holds lines not written: %r" % (where, lines[:3] + lines[-3:]))
        return
    if numbers != list(range(cut, cut + len(numbers))):
        fail("%s: the note says %r, but the lines shown run %s ... %s" % (where, note, numbers[:3], numbers[-3:]))
    if not 2000 <= len(numbers) <= 2500:
        fail("%s: the console keeps %d lines, not the last 2000 or a few more" % (where, len(numbers)))
    if last is not None and numbers and numbers[-1] != last:
        fail("%s: the last line shown is %d, not %d" % (where, numbers[-1], last))


SIZES = ((1280, 900, False, "desktop"), (375, 812, True, "phone"))


def pictures(tab, folder, name):
    """The pane as it stands, at a desktop's width and a phone's, no wider
    than the screen."""
    os.makedirs(folder, exist_ok=True)
    for width, height, mobile, size in SIZES:
        tab.call("Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=1, mobile=mobile)
        box = tab.evaluate(
            """(async () => { const p = document.querySelector('[data-live]');
            await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
            p.scrollIntoView(); const r = p.getBoundingClientRect();
            return [r.left + scrollX, r.top + scrollY, r.width, r.height]; })()"""
        )
        wide = tab.evaluate("document.documentElement.scrollWidth")
        if wide > width:
            fail("%s: the page is %d px wide, more than the screen's %d px" % (name, wide, width))
        clip = {"x": max(0, box[0] - 8), "y": max(0, box[1] - 8), "width": box[2] + 16, "height": box[3] + 16}
        shot = tab.call("Page.captureScreenshot", format="png", captureBeyondViewport=True, clip=dict(clip, scale=1))
        path = os.path.join(folder, "%s-%s.png" % (name, size))
        with open(path, "wb") as handle:
            handle.write(base64.b64decode(shot["data"]))
        print("screenshot: " + path)
    tab.call("Emulation.setDeviceMetricsOverride", width=1280, height=900, deviceScaleFactor=1, mobile=False)


def check_endless(tab, where, modules, seconds, screenshots=None):
    """The endless writer: the page answers, its memory stays flat over
    seconds, Stop ends it; pictures of it running, in screenshots if given."""
    tab.evaluate(
        "(async () => { %s window.courseEnded = null; Course.pane.runModule(bytesOf(%s)).then(e => "
        "{ window.courseEnded = e; }); await until(() => pane.dataset.state === 'running' && shown().note, 10000); "
        "})()" % (HELPERS, module_text(modules["endless"]))
    )
    # The page answers while the program writes: each evaluate returns, and
    # timers of the page fire with no long gap.
    gaps = tab.evaluate(
        """(async () => { let last = performance.now(), most = 0;
        await new Promise(r => { const started = last;
          const tick = () => { const now = performance.now(); most = Math.max(most, now - last); last = now;
            now - started > 1000 ? r() : setTimeout(tick, 10); };
          tick(); });
        return most; })()"""
    )
    heap = []
    answers = []
    renderers = [renderers_kib(tab.browser)]
    for _ in range(seconds + 1):
        asked = time.monotonic()
        tab.evaluate("1")
        answers.append(time.monotonic() - asked)
        heap.append(metric(tab, "JSHeapUsedSize"))
        time.sleep(1 if len(heap) <= seconds else 0)
    renderers.append(renderers_kib(tab.browser))
    if screenshots:
        pictures(tab, screenshots, "print01-endless")
    got = tab.evaluate(
        """(async () => { %s
        const running = pane.dataset.state;
        const button = pane.querySelector('.live-stop');
        const pressed = performance.now();
        button.click();
        const ended = pane.dataset.state === 'ended' ? performance.now() - pressed : null;
        await until(() => window.courseEnded, 5000);
        return {running: running, stopMs: ended, status: status(), ended: window.courseEnded, tail: shown()}; })()"""
        % HELPERS
    )
    print(
        "runaway: endless output, from %s: the page's timers late by %.0f ms at most, an evaluate answered in "
        "%.0f ms at most; JS heap %.1f MB to %.1f MB over %d s, the renderers %.0f MiB to %.0f MiB; "
        "Stop ended it in %.0f ms"
        % (
            where,
            gaps,
            max(answers) * 1000,
            heap[0] / 1e6,
            heap[-1] / 1e6,
            seconds,
            renderers[0] / 1024,
            renderers[-1] / 1024,
            got["stopMs"] or -1,
        )
    )
    if got["running"] != "running":
        fail("%s: the endless writer is %s before Stop, not running" % (where, got["running"]))
    if gaps > 2000 or max(answers) > 5:
        fail("%s: under endless output the page does not answer: timers %.0f ms late" % (where, gaps))
    if heap[-1] - heap[0] > 50e6:
        fail(
            "%s: under endless output the page's heap grows %.0f MB in %d s"
            % (where, (heap[-1] - heap[0]) / 1e6, seconds)
        )
    if got["stopMs"] is None or got["ended"]["status"] != 130 or "exit status 130" not in got["status"]:
        fail("%s: Stop does not end the endless writer at once: %s, %r" % (where, got["ended"], got["status"]))
    check_tail("%s, the endless writer stopped" % where, got["tail"])
    if not got["tail"]["note"] or "not shown" not in got["tail"]["note"]:
        fail("%s: the endless writer's console does not say what it cut: %r" % (where, got["tail"]["note"]))


def renderers_kib(browser):
    """The resident memory of the browser's renderers, in KiB (Linux's /proc):
    the processes below the browser's whose command line says so."""
    children = {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/stat" % pid, encoding="ascii", errors="replace") as handle:
                parent = int(handle.read().rsplit(")", 1)[1].split()[1])
            children.setdefault(parent, []).append(int(pid))
        except (OSError, ValueError, IndexError):
            pass  # a process that ended meanwhile
    total, seen = 0, [browser.process.pid]
    while seen:
        pid = seen.pop()
        seen.extend(children.get(pid, []))
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as handle:
                renderer = b"--type=renderer" in handle.read()
            with open("/proc/%d/status" % pid, encoding="ascii") as handle:
                rss = next(int(line.split()[1]) for line in handle if line.startswith("VmRSS:"))
        except (OSError, StopIteration, ValueError):
            continue
        total += rss if renderer else 0
    return total


def metric(tab, name):
    metrics = tab.call("Performance.getMetrics")["metrics"]
    return next((m["value"] for m in metrics if m["name"] == name), 0)


def check_lines(tab, where, modules):
    """4000 lines, and the end: the tail whole, the cut said, drawn soon."""
    got = tab.evaluate(
        """(async () => { %s
        const started = performance.now();
        const ended = await Course.pane.runModule(bytesOf(%s));
        await new Promise(r => requestAnimationFrame(r));
        return {ms: performance.now() - started, ended: ended, status: status(), tail: shown()}; })()"""
        % (HELPERS, module_text(modules["lines"]))
    )
    print("runaway: 4000 lines drawn %.0f ms after the module was given, from %s" % (got["ms"], where))
    if got["ended"]["status"] != 0 or got["status"] != "Exit status 0":
        fail("%s: 4000 lines end %s, %r" % (where, got["ended"], got["status"]))
    check_tail("%s, 4000 lines" % where, got["tail"], last=3999)
    if got["ms"] > 10000:
        fail("%s: 4000 lines took %.0f ms to be drawn" % (where, got["ms"]))


def check_traps(tab, where, modules, screenshots=None):
    """A trap ends the program as SIGSEGV ends a process; pictures of the
    first, in screenshots if given."""
    for name in ("null_store", "stack_overflow"):
        got = tab.evaluate(
            """(async () => { %s
            let told = null, ended = null;
            pane.addEventListener('live-end', e => { told = e.detail; }, {once: true});
            pane.dataset.state = '';  // not the state the last run left
            Course.pane.runModule(bytesOf(%s)).then(e => { ended = e; });
            await until(() => ['ended', 'failed'].includes(pane.dataset.state), 10000);
            await new Promise(r => setTimeout(r, 0));
            return {ended: ended || {}, told: told || {}, state: pane.dataset.state, status: status(),
                    lines: shown().lines}; })()"""
            % (HELPERS, module_text(modules[name]))
        )
        if (
            got["ended"].get("status") != 139
            or got["state"] != "ended"
            or got["status"] != "Segmentation fault: exit status 139"
            or not got["told"].get("crashed")
            or got["lines"] != ["before"]
        ):
            fail(
                "%s: the trap of %s reads %s, %r, %r (live-end %s), not a segmentation fault with status 139"
                % (where, name, got["state"], got["status"], got["lines"], got["told"])
            )
        if screenshots and name == "null_store":
            pictures(tab, screenshots, "print01-crash")


def check_read_on(tab, where, modules):
    """Reads at the end of input give 0 at once; the endless loop of reads
    after them leaves the page answering, and Stop ends it."""
    got = tab.evaluate(
        """(async () => { %s
        const ended = Course.pane.runModule(bytesOf(%s));
        await until(() => pane.dataset.state === 'reading', 10000);
        const input = pane.querySelector('.live-input');
        input.value = 'a b';
        input.form.requestSubmit();
        await until(() => pane.dataset.state === 'reading' && shown().lines.length === 3, 10000);
        pane.querySelector('.live-eof').click();
        await until(() => shown().lines.length === 4, 10000);
        await new Promise(r => setTimeout(r, 200));
        const before = [pane.dataset.state, shown().lines];
        pane.querySelector('.live-stop').click();
        return {before: before, ended: await ended, status: status()}; })()"""
        % (HELPERS, module_text(modules["read_on"]))
    )
    expected = ["running", ["a b", "read a", "read b", "1000 reads at the end"]]
    if got["before"] != expected:
        fail("%s: reading on at the end of input the pane is %s, not %s" % (where, got["before"], expected))
    if got["ended"]["status"] != 130 or got["ended"]["eof"] is not True:
        fail("%s: Stop does not end the loop of reads at the end of input: %s" % (where, got["ended"]))


def check_then_computes(tab, where, modules):
    """Lines written just before a long computation are drawn during it,
    not held back to its end."""
    got = tab.evaluate(
        """(async () => { %s
        pane.dataset.state = '';  // not the state the last run left
        const ended = Course.pane.runModule(bytesOf(%s));
        await until(() => shown().lines.includes('second') || ['ended', 'failed'].includes(pane.dataset.state),
          60000);
        const seen = [pane.dataset.state, shown().lines];
        pane.querySelector('.live-stop').click();
        await ended;
        return seen; })()"""
        % (HELPERS, module_text(modules["then_computes"]))
    )
    if got != ["running", ["first", "second"]]:
        fail("%s: the lines before a computation are drawn only after it: %s" % (where, got))


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def check(browser, book, source_dir, web_dir, folder, cmake, screenshots):
    """Every check above, on print01's page from disk and served; pictures
    of the endless writer in the folder screenshots."""
    modules = build(source_dir, web_dir, folder, cmake)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=book))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    tab = Tab(browser, domains=("Page", "Runtime", "Performance"))
    try:
        # The heap watched longer from disk, the book's usual place.
        for base, seconds in ((folder_url(book), 3), ("http://127.0.0.1:%d/" % server.server_address[1], 1)):
            where = "print01 from " + base.split(":")[0] + ":"
            tab.load(base + "print01.html")
            check_endless(tab, where, modules, seconds, screenshots if seconds > 1 else None)
            check_lines(tab, where, modules)
            check_traps(tab, where, modules, screenshots if seconds > 1 else None)
            check_read_on(tab, where, modules)
            check_then_computes(tab, where, modules)
    finally:
        tab.close()
        server.shutdown()
        server.server_close()
