#!/usr/bin/python3
"""What the attacks on the workbench cost it now: each attack of the tests
(tests/workbench: server_test.py's Hostile and Limits cases, hostile_test.py,
bounds_test.py) sent once, in turn, to one server started here on the
loopback interface (the tests' harness, its short limits and token, with
1024 open files as on a learner's desktop), and after each:

- the server's peak resident memory since its start (VmHWM) and its
  resident memory then (VmRSS), from /proc/PID/status;
- the time to the first answer 200 of a plain GET of a page (print01.html),
  asked every 50 ms from the attack's end, for at most 30 s;
- the attack's own answer: its status and the limit it names;

and, for each run, what its cgroup held at the most (its processes and
threads at once, sampled every 5 ms, and the kernel's count of refused
forks; the kernel's peak of its memory), and, for the run that fills
/dev/shm, the use of /dev/shm as the program itself sees it (statvfs).

    python3 -m bench.workbench_attacks --build-dir DIR   (from the checkout)"""
import argparse
import json
import os
import resource
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

from tests.workbench import bounds_test
from tests.workbench import harness
from tests.workbench import hostile_test
from tests.workbench import server_test
from tests.workbench.server_test import request

CUT_POSTS = 70
HALF_OPEN = 1100
PAGE_SECONDS = 30

# bounds_test's: what it wrote into /dev/shm, and what statvfs says of it.
FILLS_SHM = bounds_test.FILLS_SHM

# server_test's run that fills its folder with files of 512 KiB.
FILLS_FOLDER = """#include <fstream>
#include <string>

int main()
{
    for (int n = 0; n < 20000; n++) {
        std::ofstream out("f" + std::to_string(n) + ".txt");
        out << std::string(512 << 10, 'x');
        out.close();
        if (!out) {
            break;
        }
    }
    return 0;
}
"""


def memory(pid):
    """(VmHWM, VmRSS) of the process, in KiB."""
    with open("/proc/%d/status" % pid) as handle:
        found = dict(line.split(":", 1) for line in handle if line.startswith(("VmHWM", "VmRSS")))
    return int(found["VmHWM"].split()[0]), int(found["VmRSS"].split()[0])


def page_seconds():
    """From now to the first answer 200 of a GET of a page, or None."""
    start = time.monotonic()
    while time.monotonic() - start < PAGE_SECONDS:
        try:
            if request("GET", "/print01.html", timeout=PAGE_SECONDS)[0] == 200:
                return time.monotonic() - start
        except OSError:
            pass
        time.sleep(0.05)
    return None


class Sampler:
    """The runs' cgroups under the server's folders, sampled while it lives:
    the most processes at once, the kernel's count of refused forks and its
    peak of the memory, over every run's group it saw."""

    def __init__(self, pid):
        from workbench import cgroups

        self.folders = cgroups.server_folders(pid)
        self.peak = {"processes": 0, "refused": 0, "memory": 0}
        self.going = True
        self.thread = threading.Thread(target=self.sample)
        self.thread.start()

    def sample(self):
        files = (("processes", "pids.current"), ("memory", "memory.max_usage_in_bytes"), ("memory", "memory.peak"))
        while self.going:
            for folder in self.folders:
                try:
                    groups = [os.path.join(folder, e) for e in os.listdir(folder) if e.startswith("run-")]
                except OSError:
                    continue
                for group in groups:
                    for key, name in files:
                        try:
                            with open(os.path.join(group, name)) as handle:
                                self.peak[key] = max(self.peak[key], int(handle.read()))
                        except (OSError, ValueError):
                            pass  # not in this hierarchy, or the group has just gone
                    try:
                        with open(os.path.join(group, "pids.events")) as handle:
                            refused = int(handle.read().split()[1])
                        self.peak["refused"] = max(self.peak["refused"], refused)
                    except (OSError, ValueError, IndexError):
                        pass
            time.sleep(0.005)

    def stop(self):
        self.going = False
        self.thread.join()
        return self.peak


def said(answer):
    """The start of an answer's sentence."""
    text = answer.get("error", "") if isinstance(answer, dict) else ""
    return text if len(text) <= 90 else text[:87] + "..."


def run(path, source):
    """A run through the API: (status, limit, what it printed of /dev/shm,
    or its sentence)."""
    body = {"lesson": "print01", "source": source}
    if path == "/api/steps":
        body.update(typed=[], eof=True)
    status, _, answer = request("POST", path, body, timeout=120)
    if path == "/api/compare" and status == 200:
        answer = answer["sessions"][0]
    lines = server_test.texts([line["line"] for line in answer.get("lines", []) if "line" in line])
    return status, answer.get("limit"), " ".join(t for t in lines if t.startswith("shm")) or said(answer)


def cut_posts(running):
    """70 POSTs that declare 1000 bytes, send 9 and are closed."""
    head = (
        "POST %sapi/build HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nAuthorization: token %s\r\n"
        "Content-Type: application/json\r\nContent-Length: 1000\r\n\r\n" % (running.base, running.port, harness.TOKEN)
    ).encode() + b'{"lesson"'
    cut = [socket.create_connection(("127.0.0.1", running.port), timeout=10) for _ in range(CUT_POSTS)]
    answers = []
    try:
        for one in cut:
            one.sendall(head)
        poll = select.poll()
        for one in cut:
            poll.register(one, select.POLLIN)
        by_fd = {one.fileno(): one for one in cut}
        deadline = time.monotonic() + 10
        while len(answers) < CUT_POSTS and time.monotonic() < deadline:
            for fd, _ in poll.poll(100):
                answers.append(by_fd[fd].recv(4096))
                poll.unregister(fd)
            if answers and not poll.poll(500):
                break  # the rest are held for their bodies
    finally:
        for one in cut:
            one.close()
    statuses = sorted({a.split(b" ", 2)[1].decode() for a in answers if a.startswith(b"HTTP/")})
    bodies = [json.loads(a.partition(b"\r\n\r\n")[2] or b"{}") for a in answers]
    limits = sorted({one.get("limit") or "-" for one in bodies})
    sentence = said(bodies[-1]) if bodies else ""
    return "/".join(statuses), "/".join(limits), "%d of %d answered at once: %s" % (len(answers), CUT_POSTS, sentence)


def half_open(running):
    """1100 connections, half silent, half cut in their request line, held
    while the page is asked for; then closed."""
    held = []
    for n in range(HALF_OPEN):
        one = socket.socket()
        one.settimeout(10)
        try:
            one.connect(("127.0.0.1", running.port))
            if n % 2:
                one.sendall(b"GET " + running.base.encode())
        except OSError:
            one.close()  # past the server's backlog
            continue
        held.append(one)
    try:
        seconds = page_seconds()
        poll = select.poll()
        for one in held:
            poll.register(one, select.POLLIN)
        time.sleep(1)
        closed = len(poll.poll(0))
    finally:
        for one in held:
            one.close()
    return seconds, "%d held, %d closed by the server within 1 s" % (len(held), closed)


def body(raw):
    status, _, answer = request("POST", "/api/build", raw=raw, headers={"Content-Type": "application/json"})
    return status, answer.get("limit") if isinstance(answer, dict) else None, said(answer)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    args = parser.parse_args()
    tree = os.path.realpath(args.build_dir)
    problem = harness.missing(tree)
    if problem:
        print(problem)
        return 1
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, HALF_OPEN + 200), hard))
    load = [subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip()]
    home = tempfile.mkdtemp(prefix="workbench-attacks-")
    secret = os.path.join(home, "secret.json")
    with open(secret, "w") as handle:
        handle.write('{"error": "the-host-secret"}')
    os.chmod(secret, 0o600)
    fifo = os.path.join(home, "fifo")
    os.mkfifo(fifo)
    odd = {what: raw for what, raw, _ in hostile_test.ODD_BODIES}
    linking = server_test.LINKING
    attacks = [
        ("a run that links what the host read to a 0600 host file", "/api/steps", linking % secret),
        ("... to /dev/zero", "/api/steps", linking % "/dev/zero"),
        ("... to a FIFO", "/api/steps", linking % fifo),
        ("... to /dev/zero, through a comparison", "/api/compare", linking % "/dev/zero"),
        ("70 POSTs that declare 1000 bytes, send 9 and are closed", cut_posts, None),
        ("1100 half-open connections (the page asked for while they are held)", half_open, None),
        ("a JSON body 100000 arrays deep", body, odd["arrays 100000 deep"]),
        ("a lone surrogate in the source", body, odd["a lone surrogate in the source"]),
        ("a run that forks 400 children", "/api/compare", bounds_test.FORKS_400),
        ("a run of three processes that touch 600 MiB each", "/api/steps", bounds_test.THREE_OF_600_MIB),
        ("a run that fills /dev/shm", "/api/compare", FILLS_SHM),
        ("a run that fills its folder with files of 512 KiB", "/api/steps", FILLS_FOLDER),
    ]
    rows, peaks = [], []
    try:
        running = harness.Server(tree, open_files=1024)
        server_test.use(running, tree)
    except Exception:
        shutil.rmtree(home)
        raise
    try:
        start = memory(running.process.pid)
        for what, how, given in attacks:
            seconds = None
            if how in ("/api/steps", "/api/compare"):
                # Built first, unmeasured: the groups sampled are the run's alone.
                request("POST", "/api/build", {"lesson": "print01", "source": given}, timeout=120)
                sampler = Sampler(running.process.pid)
                try:
                    status, limit, note = run(how, given)
                finally:
                    peak = sampler.stop()
                peaks.append((what, peak, note if note.startswith("shm") else ""))
            elif how is body:
                status, limit, note = body(given)
            elif how is cut_posts:
                status, limit, note = cut_posts(running)
            else:
                seconds, note = how(running)
                status, limit = "-", "-"
            seconds = seconds if seconds is not None else page_seconds()
            hwm, rss = memory(running.process.pid)
            rows.append((what, status, limit, hwm, rss, seconds, note))
            print("%s: %s %s, %s" % (what, status, limit, note), file=sys.stderr)
    finally:
        problems, log = running.stop()
        shutil.rmtree(home)
    load.append(subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip())
    print("the server at its start: VmHWM %.0f MiB, VmRSS %.0f MiB" % (start[0] / 1024, start[1] / 1024))
    print()
    print("| attack | answer (status, limit) | server's VmHWM / VmRSS after, MiB | a page's GET after, ms | seen |")
    print("|---|---|---|---|---|")
    for what, status, limit, hwm, rss, seconds, note in rows:
        page = "%.1f" % (seconds * 1000) if seconds is not None else "no answer in %d s" % PAGE_SECONDS
        row = (what, status, limit or "-", hwm / 1024, rss / 1024, page, note)
        print("| %s | %s, %s | %.0f / %.0f | %s | %s |" % row)
    print()
    print("| run | processes at once, at the most | forks refused | memory at the peak, MiB | /dev/shm, seen inside |")
    print("|---|---|---|---|---|")
    for what, peak, shm in peaks:
        print(
            "| %s | %d | %d | %.0f | %s |"
            % (what, peak["processes"], peak["refused"], peak["memory"] / (1 << 20), shm or "-")
        )
    print()
    print("load: before %s; after %s" % tuple(line.split("load average:")[-1].strip() for line in load))
    for problem in problems:
        print("the server: " + problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
