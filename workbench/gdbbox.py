#!/usr/bin/python3
"""The wrapper that the book's recorder starts gdb under for a workbench
run: WRAPPER + gdb's command line runs that command line, with the lesson
under gdb, in the sandbox (sandbox.py).

What to run comes as the recorder's request (run-request.schema.json) on
standard input, a socket (the recorder's channel.py), and the result goes
back through it: gdb, in the sandbox, is given a socket of this file's own
for the same, and what it gives back is bounded and checked before it is
read. The request's box holds the run's limits, what it may read, and an
empty host folder for gdb's scratch.

This file runs in a mount namespace of its own (WRAPPER starts it with
unshare), where the run's folder and gdb's scratch are fresh tmpfs mounts,
bounded by the kernel in bytes and in entries; nothing the program writes
reaches the host's disk, and the mounts go with the namespace. The request's
files are put in the folder first; afterwards the folder's files are taken
back as its keep asks (a few small regular files, each read with care), and
a folder that reached its bound is named as the run's limit.

The lesson's terminal is a pseudo-terminal of this file's own, shown in the
sandbox as /dev/workbench-tty: what the recorder typed is passed on to it,
what the lesson writes is passed back to the recorder's terminal. The
recorder bounds the run's time and its output, and the sandbox ends with
this process."""
import ctypes
import os
import pty
import select
import socket
import subprocess
import sys
import termios

from book.recorder import channel
from workbench import sandbox

TTY = "/dev/workbench-tty"
# Run with the checkout on PYTHONPATH, as the recorder runs it.
WRAPPER = ["unshare", "--user", "--map-root-user", "--mount", "--propagation", "private", "--"] + [
    sys.executable,
    "-m",
    "workbench.gdbbox",
]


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


def mount_tmpfs(path, size, entries):
    """A tmpfs over path, of at most size bytes and entries inodes."""
    libc = ctypes.CDLL(None, use_errno=True)
    options = b"size=%d,nr_inodes=%d,mode=0755" % (size, entries + 1)  # the root is an inode too
    if libc.mount(b"tmpfs", os.fsencode(path), b"tmpfs", 0, options) != 0:
        number = ctypes.get_errno()
        raise OSError(number, "cannot mount a tmpfs on %s: %s" % (path, os.strerror(number)))


def full(path):
    """Whether the tmpfs at path has no byte or no entry left."""
    info = os.statvfs(path)
    return info.f_bavail == 0 or info.f_favail == 0


def run(argv, request, master, slave, original):
    """Runs gdb in the sandbox. Returns the result to give back."""
    box = request["box"]
    limits = box["limits"]
    folder = request["folder"]
    for path in (folder, box["scratch"]):
        mount_tmpfs(path, limits["folder"], limits["entries"])
    channel.put_files(folder, request.get("files"))
    inner = {k: v for k, v in request.items() if k not in ("box", "files", "keep")}
    inner["terminal"] = TTY
    inner["environment"] = dict(request["environment"], BOOK_TTY=TTY)
    pending = channel.encode("request", inner)

    ro = [request["program"]] + box["ro"]
    if os.path.exists(request["source"]):
        ro.append(request["source"])
    env = {k: v for k, v in os.environ.items() if k.startswith("BOOK_")}
    env["LC_ALL"] = os.environ.get("LC_ALL", "C.UTF-8")
    env["PYTHONPATH"] = os.environ["PYTHONPATH"]  # where gdb's Python finds the tracer
    command = sandbox.command(
        argv,
        limits,
        ro=ro,
        rw=[folder],
        devices=[(os.ttyname(slave), TTY)],
        env=env,
        cwd=sandbox.SCRATCH,
        scratch=box["scratch"],
    )
    ours, theirs = socket.socketpair()
    # The slave stays open here until the end, so that the master reads
    # nothing but what the lesson writes, never an end, while gdb starts.
    proc = subprocess.Popen(command, stdin=theirs)
    theirs.close()
    ours.sendall(pending)  # a few paths: within the socket's buffer
    ours.shutdown(socket.SHUT_WR)
    result = bytearray()
    limit = None
    result_open = True
    while result_open or proc.poll() is None:
        ready, _, _ = select.select([master] + ([ours] if result_open else []), [], [], 0.05)
        if master in ready:
            os.write(original, os.read(master, 65536))
        if ours in ready:
            try:
                chunk = ours.recv(65536)
            except ConnectionResetError:  # gdb ended before it read all of the request
                chunk = b""
            result_open = bool(chunk)
            result += chunk
            if len(result) > limits["log"]:
                limit = ("log", "its recording is larger than %d bytes" % limits["log"])
                break
    if proc.poll() is None:
        proc.kill()
    proc.wait()
    ours.close()
    os.set_blocking(master, False)
    while not limit:  # what the lesson wrote last
        try:
            data = os.read(master, 65536)
        except (BlockingIOError, OSError):
            break
        if not data:
            break
        os.write(original, data)
    if not limit and (full(folder) or full(box["scratch"])):
        limit = (
            "folder",
            "its folder reached its bound of %d bytes or %d entries" % (limits["folder"], limits["entries"]),
        )
    if limit:
        return {"error": limit[1], "limit": limit[0]}
    if not result:
        return {"error": "gdb ended with status %s and gave no result" % proc.returncode}
    try:
        given = channel.decode("result", bytes(result))
    except channel.ChannelError as error:
        return {"error": str(error)}
    if "error" in given or "keep" not in request:
        return given
    try:
        given["files"] = channel.take_files(folder, request["keep"])
    except channel.ChannelError as error:
        return {"error": str(error), "limit": "files"}
    return given


def main(argv):
    request = channel.decode("request", channel.read_all(0, channel.REQUEST_BYTES, "request"))
    original = os.open(request["terminal"], os.O_RDWR | os.O_NOCTTY)
    master, slave = pty.openpty()
    termios.tcsetattr(slave, termios.TCSANOW, termios.tcgetattr(original))
    typed_on(original, master)
    try:
        result = run(argv, request, master, slave, original)
    except (OSError, channel.ChannelError) as error:
        result = {"error": "the sandbox could not run it: %s" % error}
    channel.write_all(0, channel.encode("result", result))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
