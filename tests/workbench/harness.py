"""What the workbench's tests share: the server they start on the build
tree, with short limits, what it needs, and the running of cases side by
side against it (server_test.py, page_test.py, and both at once in
workbench_test.py)."""
import concurrent.futures
import glob
import os
import re
import subprocess
import sys
import time
import traceback

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SKIP = 77
TOKEN = "the-test-token"
# Limits shorter than a learner's, so that the cases that reach them end
# soon, yet with room for a lesson's build and run on two busy cores, where
# every case runs beside the others (a build there took 5.6 s, a run of 400
# forks under gdb over 6 s): a run's time, a build's, and the address space
# of a build's process (a runaway template reaches 512 MiB in about two
# seconds, 1 GiB in five; the lessons' builds need less than 400 MiB).
# (A build's time stays short of what a compile that grows without end
# takes to reach the memory's bound on a fast core: the case that holds a
# build to its time must not reach its memory first.)
BUILD_SECONDS = 12
BUILD_MEMORY_MIB = 512
RUN_SECONDS = 12
# Cases at once: all of them where there are cores for it, fewer on a small
# machine, where a case's builds and runs would otherwise wait out its limits.
AT_ONCE = 4 * len(os.sched_getaffinity(0))
# Cases side by side: every build of one is in the queue at once.
BUILDS_WAITING = 32
LOWERED = (
    "import os, resource, sys; hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]; "
    "resource.setrlimit(resource.RLIMIT_NOFILE, (min(int(sys.argv[1]), hard), hard)); "
    "os.execv(sys.argv[2], sys.argv[2:])"
)


def missing(build_dir):
    """Why the workbench cannot be tested here, or None."""
    for module, package in (("tornado", "python3-tornado"), ("jsonschema", "python3-jsonschema")):
        try:
            __import__(module)
        except ImportError:
            return "the workbench needs %s (Debian package %s)" % (module, package)
    from workbench import recipe
    from workbench import sandbox

    problem = sandbox.problem()
    if problem:
        return problem
    if not os.path.exists(os.path.join(build_dir, "book", "index.html")):
        return "the book is not built in %s" % build_dir
    gdb = recipe.cache_value(build_dir, "COURSE_BOOK_GDB")
    if not gdb or gdb.endswith("NOTFOUND"):
        return "the workbench's runs need gdb (Debian package gdb)"
    return None


def skipped(problem):
    """The exit status of a test that cannot run here: a failure where the
    environment sets COURSE_BOOK_REQUIRED (CI), else skipped."""
    print("skipped: " + problem)
    return 1 if os.environ.get("COURSE_BOOK_REQUIRED") else SKIP


class Server:
    """The workbench's server on the build tree, as ./run book starts it,
    with the tests' token and limits."""

    def __init__(self, build_dir, more=(), open_files=None):
        """more: further options; open_files: the soft limit of open files
        to start it with (a learner's desktop has 1024), or None for ours."""
        self.build_dir = build_dir
        command = [
            sys.executable,
            "-m",
            "workbench.server",
            "--build-dir",
            build_dir,
            "--no-browser",
            "--token",
            TOKEN,
            "--build-seconds",
            str(BUILD_SECONDS),
            "--build-memory",
            str(BUILD_MEMORY_MIB),
            "--run-seconds",
            str(RUN_SECONDS),
            "--builds-waiting",
            str(BUILDS_WAITING),
            *more,
        ]
        if open_files is not None:
            # Lowered in a Python of its own before the server is put in its
            # place: no preexec_fn in a process whose cases run in threads.
            command[:0] = [sys.executable, "-c", LOWERED, str(open_files)]
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        # http://127.0.0.1:PORT/SECRET/?token=TOKEN: its pages and API are under /SECRET/.
        match = re.search(r"(http://127\.0\.0\.1:(\d+)(/[A-Za-z0-9_-]*/?))\?token=(\S+)", line)
        if not match or match.group(4) != TOKEN:
            self.process.kill()
            raise RuntimeError("the server printed no address: %r %s" % (line, self.process.stderr.read()))
        self.address, self.port, self.base = match.group(1), int(match.group(2)), match.group(3)
        self.folder_pattern = os.path.join(build_dir, "workbench-scratch", "server-%d-*" % self.process.pid)

    def folder(self):
        """The server's own folder in the build tree."""
        found = glob.glob(self.folder_pattern)
        return found[0] if found else None

    def stop(self):
        """Ends the server as Ctrl-C or SIGTERM does. Returns what it did
        wrong on the way: [problems], and its log."""
        problems = []
        runs = glob.glob(os.path.join(self.folder_pattern, "runs", "*"))
        if runs:
            problems.append("the runs left their folders behind: %s" % runs)
        self.process.terminate()
        try:
            _, log = self.process.communicate(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            _, log = self.process.communicate()
        if self.process.returncode != 0:
            problems.append("the server ended with status %d on SIGTERM" % self.process.returncode)
        if glob.glob(self.folder_pattern):
            problems.append("the server left %s behind" % glob.glob(self.folder_pattern)[0])
        return problems, log


def run(tree, make):
    """Starts the server on tree, runs side by side the cases that
    make(server) gives ([(name, callable)], and a callable to call when
    they are done, or None), stops the server; the exit status."""
    started = time.monotonic()
    server = Server(tree)
    try:
        cases, done = make(server)
        try:
            results = side_by_side(cases)
        finally:
            if done:
                done()
    finally:
        problems, log = server.stop()
    return report(results, problems, log, started)


def side_by_side(cases):
    """Runs each (name, callable) in a thread of its own, all at once.
    Returns [(name, seconds, failure text or None)] in the order given."""

    def one(case):
        name, work = case
        start = time.monotonic()
        try:
            problem = work()
        except Exception:  # the case's failure, with where it happened
            problem = traceback.format_exc()
        return name, time.monotonic() - start, problem

    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, min(len(cases), AT_ONCE))) as pool:
        return list(pool.map(one, cases))


def report(results, problems, log, started):
    """Prints each case's outcome; the exit status of the whole."""
    for name, seconds, problem in results:
        print("%-80s %5.1f s  %s" % (name, seconds, "ok" if not problem else "FAILED"))
    failed = [(name, problem) for name, _, problem in results if problem] + [("the server", p) for p in problems]
    for name, problem in failed:
        print("\nFAIL: %s\n%s" % (name, problem))
    if failed:
        print("\nThe server's log:\n" + log)
        print("%d of %d failed" % (len(failed), len(results)))
        return 1
    print("all %d held, in %.1f s" % (len(results), time.monotonic() - started))
    return 0


def unittest_cases(module):
    """The test methods of module's TestCases, each as (name, callable)
    that returns None when it holds, or what went wrong."""
    import unittest

    cases = []
    for suite in unittest.defaultTestLoader.loadTestsFromModule(module):
        for test in suite:

            def work(test=test):
                result = unittest.TestResult()
                test.run(result)
                wrong = result.failures + result.errors
                return "\n".join(text for _, text in wrong) or None

            cases.append((test.id().split(".", 1)[1], work))
    return cases


def cases_main(module, use):
    """The command line of a file of server cases (module): --build-dir DIR
    [Class.test_name...]; starts a server, use(server, tree) gives the cases
    its address, and the cases named (all by default) run side by side."""
    import argparse

    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("names", nargs="*", help="cases to run (Class.test_name); all by default")
    args = parser.parse_args()
    tree = os.path.realpath(args.build_dir)
    problem = missing(tree)
    if problem:
        return skipped(problem)

    def make(running):
        use(running, tree)
        return [c for c in unittest_cases(module) if not args.names or c[0] in args.names], None

    return run(tree, make)
