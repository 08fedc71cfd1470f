#!/usr/bin/env python3
"""Each fact that the book's recorder assumes of the toolchain
(book/recorder/toolchain.py), checked on its own against the toolchain at
hand: gdb runs toolchain_probe, built here as the lessons are
(toolchain_facts_gdb.py checks what gdb sees), and this checks the call
number that the book's tests read in /proc. A fact that no longer holds
fails with a message that names it.

    toolchain_test.py --gdb GDB --probe BIN"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

from book.recorder import toolchain

HERE = os.path.dirname(os.path.abspath(__file__))
# The checkout, where gdb's Python finds the book package and these tests.
PACKAGE_ROOT = os.path.dirname(os.path.dirname(HERE))


def read_call():
    """A process that waits in read(0) shows toolchain.READ_CALL first in /proc/PID/syscall."""
    machine = os.uname().machine
    if machine not in toolchain.READ_CALL:
        return "the book's tests know no number of read(2) on %s" % machine
    waiting = subprocess.Popen(["cat"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
    try:
        fields = []
        for _ in range(200):
            with open("/proc/%d/syscall" % waiting.pid) as handle:
                fields = handle.read().split()
            if (
                fields
                and fields[0] != "running"
                and int(fields[1], 16) == 0
                and fields[0] == str(toolchain.READ_CALL[machine])
            ):
                return None
            time.sleep(0.01)
        return "read(2) on %s is not call %d: a process waiting for input shows %s in /proc/PID/syscall" % (
            machine,
            toolchain.READ_CALL[machine],
            " ".join(fields[:2]),
        )
    finally:
        waiting.kill()
        waiting.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--gdb", required=True)
    parser.add_argument("--probe", required=True)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as scratch:
        result = os.path.join(scratch, "facts.json")
        env = dict(os.environ, PYTHONPATH=PACKAGE_ROOT, TOOLCHAIN_RESULT=result, LC_ALL="C.UTF-8")
        env.pop("DEBUGINFOD_URLS", None)
        done = subprocess.run(
            [
                args.gdb,
                "-nx",
                "-batch",
                "-iex",
                "set debuginfod enabled off",
                "-ex",
                "python import tests.book.toolchain_facts_gdb",
                "--args",
                args.probe,
            ],
            env=env,
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            text=True,
            timeout=60,
        )
        if not os.path.exists(result):
            print("FAIL: gdb checked no fact: %s" % done.stdout.strip()[-600:])
            return 1
        with open(result) as handle:
            found = json.load(handle)
    facts = dict(found["facts"])
    facts["read's call number"] = read_call()
    print("toolchain: %s on %s" % (found["library"], found["architecture"]))
    failed = 0
    for name, problem in facts.items():
        if problem:
            failed += 1
            print("FAIL: %s: %s" % (name, problem))
        else:
            print("holds: %s" % name)
    if found["library"] != "libstdc++":
        print("not checked here: cout's flags, which the recorder sets only with libstdc++")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
