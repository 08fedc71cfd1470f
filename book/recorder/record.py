"""Records one session of a lesson: the built program runs under gdb in a
fresh folder, its standard streams on a pseudo-terminal, and the typed lines
are waiting on the terminal before it starts. The terminal does not echo:
the transcript shows each typed line where the program read it.

A library for any Python program (the book's generator is one):

    import record
    session = record.record(program, source, typed=["1", "0"], end_of_input=False,
                            folder="/tmp/x", gdb="gdb")
    session.events   # writes and reads, in order (see Recording)
    session.status   # the exit status
    session.steps    # the session's steps"""
import json
import os
import pty
import select
import subprocess
import tempfile
import termios
import time
from dataclasses import dataclass

import transcript

HERE = os.path.dirname(os.path.abspath(__file__))
TIMEOUT = 60  # seconds for one session; the programs end in well under one


class RecordError(Exception):
    pass


@dataclass
class Recording:
    """One session. events: each write to fd 1 or 2 as {"kind": "write",
    "fd", "data": bytes, "line": the lesson's source line or None}, each
    read from fd 0 as {"kind": "read", "data": bytes}; status: the exit
    status; screen: the bytes the terminal received; steps: the session's
    steps in the step format (../steps.schema.json)."""

    events: list
    status: int
    screen: bytes
    steps: dict


def _quiet_terminal(fd):
    attrs = termios.tcgetattr(fd)
    attrs[1] &= ~termios.OPOST  # no \r added to line ends
    attrs[3] &= ~(termios.ECHO | termios.ECHONL)
    attrs[3] |= termios.ICANON  # one line per read, Ctrl-D ends the input
    termios.tcsetattr(fd, termios.TCSANOW, attrs)


def record(program, source, typed, end_of_input, folder, gdb="gdb"):
    """Runs program (built from source) once in folder under gdb. typed: the
    lines typed, each without its line end; end_of_input: Ctrl-D after them.
    Returns a Recording; raises RecordError when the session cannot be
    recorded."""
    eof = end_of_input
    master, slave = pty.openpty()
    try:
        _quiet_terminal(slave)
        keys = b"".join(line.encode("cp932") + b"\n" for line in typed)
        if eof:
            keys += b"\x04"
        os.write(master, keys)
        with tempfile.TemporaryDirectory() as scratch:
            log = os.path.join(scratch, "log.json")
            # gdb in a UTF-8 locale, and its strings UTF-8 even where that
            # locale is missing, so that it reads paths such as /home/山田/;
            # the tracer gives the program the C locale.
            env = dict(os.environ, BOOK_SOURCE=source, BOOK_LOG=log,
                       BOOK_TTY=os.ttyname(slave), BOOK_CWD=folder, LC_ALL="C.UTF-8",
                       BOOK_READS=str(len(typed) + (1 if eof else 0)))
            env.pop("DEBUGINFOD_URLS", None)
            command = [gdb, "-nx", "-batch", "-iex", "set debuginfod enabled off",
                       "-iex", "set host-charset UTF-8",
                       "-x", os.path.join(HERE, "tracer.py"), "--args", os.path.abspath(program)]
            proc = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                    env=env, cwd=scratch)
            screen = bytearray()
            deadline = time.monotonic() + TIMEOUT
            while proc.poll() is None:
                if time.monotonic() > deadline:
                    proc.kill()
                    proc.wait()
                    raise RecordError("the session did not end within %d s" % TIMEOUT)
                ready, _, _ = select.select([master], [], [], 0.05)
                if ready:
                    screen += os.read(master, 65536)
            while select.select([master], [], [], 0)[0]:
                chunk = os.read(master, 65536)
                if not chunk:
                    break
                screen += chunk
            gdb_output = proc.stdout.read().decode("utf-8", "replace")
            if not os.path.exists(log):
                raise RecordError("gdb left no record: " + gdb_output.strip()[-300:])
            with open(log, encoding="utf-8") as handle:
                written_log = json.load(handle)
    finally:
        os.close(master)
        os.close(slave)
    if "error" in written_log:
        raise RecordError("gdb: " + written_log["error"])
    if written_log["exit"] is None:
        raise RecordError("the program did not exit normally")
    events = []
    for event in written_log["events"]:
        event = dict(event, data=bytes.fromhex(event["data"]))
        events.append(event)
    written = b"".join(e["data"] for e in events if e["kind"] == "write")
    if written != bytes(screen):
        raise RecordError("the terminal received other bytes than the program wrote")
    return Recording(events, written_log["exit"], bytes(screen), step_format(written_log["steps"], events))


def step_format(recorded, events):
    """The steps as the stepper recorded them, each with the count of events
    before it, in the step format: each with the console as it stood."""
    cuts = transcript.console_cuts(events)
    steps = []
    for step in recorded["steps"]:
        step = dict(step)
        lines, chars = cuts[step.pop("events")]
        step["console"] = {"lines": lines, "chars": chars}
        steps.append(step)
    out = {"steps": steps}
    if steps and steps[-1].get("end"):
        out["exit_status"] = recorded["status"]
    if recorded.get("cut"):
        out["cut"] = recorded["limit"]
    return out
