#!/usr/bin/env python3
"""Threads of this user's, asleep beside a test, as a learner's browser has
hundreds: nothing of the workbench may count them against a run.

    with neighbour.Threads(300) as threads: ...   # in a test: threads.alive() while they last
    sleep infinity | neighbour.py [COUNT] &        # alone: prints "ready", ends when its input ends"""
import os
import subprocess
import sys
import threading

COUNT = 300


class Threads:
    """A process of COUNT threads of this user's for the length of a with block."""

    def __init__(self, count=COUNT):
        self.count = count
        self.process = None

    def __enter__(self):
        self.process = subprocess.Popen(
            [sys.executable, os.path.abspath(__file__), str(self.count)],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            text=True,
        )
        line = self.process.stdout.readline()
        if line.strip() != "ready":
            self.process.kill()
            raise RuntimeError("the neighbour's %d threads did not start: %r" % (self.count, line))
        return self

    def alive(self):
        """How many threads the neighbour has now."""
        try:
            return len(os.listdir("/proc/%d/task" % self.process.pid))
        except OSError:
            return 0

    def __exit__(self, *_):
        self.process.stdin.close()
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else COUNT
    threading.stack_size(1 << 16)
    stop = threading.Event()
    for _ in range(count):
        threading.Thread(target=stop.wait, daemon=True).start()
    print("ready", flush=True)
    while sys.stdin.buffer.read(4096):  # until the test ends, or closes this end (SIGTERM ends it too)
        pass
    stop.set()
    return 0


if __name__ == "__main__":
    sys.exit(main())
