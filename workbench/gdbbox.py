#!/usr/bin/python3
"""The wrapper that the book's recorder starts gdb under for a workbench
run: gdbbox.py GDB ARGS... runs gdb, with the lesson under it, in the
sandbox (sandbox.py). The recorder gives gdb's command line and its BOOK_*
environment; the run's folder (BOOK_CWD) lies in a folder of the
workbench's own, beside run.json (the limits, what the run may read) and,
when a limit of this file's ends the run, limit.json (which limit). Neither
is in the sandbox.

The lesson's terminal is a pseudo-terminal of this file's own, shown in the
sandbox as /dev/workbench-tty: what the recorder typed is passed on to it,
what the lesson writes is passed back to the recorder's terminal. The run
ends when its folder grows past its bound; the recorder bounds its time and
its output, and the sandbox ends with this process."""
import json
import os
import pty
import select
import subprocess
import sys
import termios
import time

from workbench import sandbox

TTY = "/dev/workbench-tty"


def typed_on(original, terminal):
    """Passes on the lines waiting at the recorder's terminal, and an end of
    input (a read of nothing there, Ctrl-D) as Ctrl-D."""
    os.set_blocking(original, False)
    while True:
        try:
            data = os.read(original, 4096)
        except BlockingIOError:
            break
        os.write(terminal, data if data else b"\x04")
    os.set_blocking(original, True)


def folder_size(paths, most):
    """Bytes in the folders, counting at most `most` entries (more is too many)."""
    total, count = 0, 0
    stack = list(paths)
    while stack:
        try:
            entries = list(os.scandir(stack.pop()))
        except OSError:
            continue
        for entry in entries:
            count += 1
            if count > most:
                return None
            if entry.is_dir(follow_symlinks=False):
                stack.append(entry.path)
            else:
                try:
                    total += entry.stat(follow_symlinks=False).st_size
                except OSError:
                    pass
    return total


def main(argv):
    folder = os.environ["BOOK_CWD"]
    home = os.path.dirname(folder)
    with open(os.path.join(home, "run.json"), encoding="utf-8") as handle:
        config = json.load(handle)
    limits = config["limits"]
    log_folder = os.path.dirname(os.environ["BOOK_LOG"])
    program = argv[argv.index("--args") + 1]

    original = os.open(os.environ["BOOK_TTY"], os.O_RDWR | os.O_NOCTTY)
    master, slave = pty.openpty()
    termios.tcsetattr(slave, termios.TCSANOW, termios.tcgetattr(original))
    typed_on(original, master)
    env = {k: v for k, v in os.environ.items() if k.startswith("BOOK_")}
    env.update(BOOK_TTY=TTY, LC_ALL=os.environ.get("LC_ALL", "C.UTF-8"), PYTHONPATH=os.environ["PYTHONPATH"])
    ro = [program] + config.get("ro", [])
    if os.path.exists(os.environ["BOOK_SOURCE"]):
        ro.append(os.environ["BOOK_SOURCE"])
    group = sandbox.Group(limits)  # the run's own cgroup: its processes and memory as a whole
    command = sandbox.command(
        argv,
        limits,
        ro=ro,
        rw=[folder, log_folder],
        devices=[(os.ttyname(slave), TTY)],
        env=env,
        cwd=log_folder,
        group=group,
    )
    # The slave stays open here until the end, so that the master reads
    # nothing but what the lesson writes, never an end, while gdb starts.
    proc = subprocess.Popen(command, stdin=subprocess.DEVNULL)

    limit = None
    checked = time.monotonic()
    while True:
        ready, _, _ = select.select([master], [], [], 0.05)
        if ready:
            os.write(original, os.read(master, 65536))
        elif proc.poll() is not None:
            break
        now = time.monotonic()
        if now - checked > 0.1:
            checked = now
            size = folder_size([folder, log_folder], limits["entries"])
            if size is None or size > limits["folder"]:
                limit = limit or (
                    "folder",
                    "its folder grew past %d bytes or %d files" % (limits["folder"], limits["entries"]),
                )
            limit = limit or group.reached()
        if limit and proc.poll() is None:
            proc.kill()
    proc.wait()
    limit = limit or group.reached()
    group.close()
    os.set_blocking(master, False)
    while not limit:  # what the lesson wrote last
        try:
            data = os.read(master, 65536)
        except (BlockingIOError, OSError):
            break
        if not data:
            break
        os.write(original, data)
    log = os.environ["BOOK_LOG"]
    if not limit and os.path.exists(log) and os.path.getsize(log) > limits["log"]:
        limit = ("log", "its recording is larger than %d bytes" % limits["log"])
    if limit:
        if os.path.exists(log):
            os.unlink(log)
        with open(os.path.join(home, "limit.json"), "w", encoding="utf-8") as handle:
            json.dump({"limit": limit[0], "message": limit[1]}, handle)
        return 1
    return proc.returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
