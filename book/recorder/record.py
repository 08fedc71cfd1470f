"""Records one session of a lesson: the built program runs under gdb in a
fresh folder, its standard streams on a pseudo-terminal, and the typed lines
are waiting on the terminal before it starts. The terminal does not echo:
the transcript shows each typed line where the program read it.

A library for any Python program (the book's generator is one, the
workbench's server another):

    from book.recorder import record
    session = record.record(program, source, typed=["1", "0"], end_of_input=False,
                            folder="/tmp/x", gdb="gdb")
    session.events   # writes and reads, in order (see Recording)
    session.status   # the exit status
    session.steps    # the session's steps

Its keywords bound a run of code that nobody checked (a learner's edit):
scratch, the folder for gdb's own files; wrapper, a command that gdb runs
under (a sandbox); timeout, in seconds; output, the bytes the program may
write; until_waiting, a run that ends at the first read past the typed
lines instead of failing there; errors, "replace" for a program that writes
bytes that are no CP932; steps=False, a session's events alone, at full
speed (its steps are None). A program that a signal ends gives its events and
steps with the signal's name."""
import json
import os
import pty
import select
import shutil
import signal
import subprocess
import tempfile
import termios
import time
from dataclasses import dataclass

from book.recorder import transcript

HERE = os.path.dirname(os.path.abspath(__file__))
# The folder that holds the book package: gdb's Python imports the tracer from it.
PACKAGE_ROOT = os.path.dirname(os.path.dirname(HERE))
TIMEOUT = 60  # seconds for one session; the programs end in well under one


class RecordError(Exception):
    """A session that gave no recording; limit names the bound it reached
    ("time", "output"), where one did."""

    def __init__(self, message, limit=None):
        super().__init__(message)
        self.limit = limit


@dataclass
class Recording:
    """One session. events: each write to fd 1 or 2 as {"kind": "write",
    "fd", "data": bytes, "line": the lesson's source line or None}, each
    read from fd 0 as {"kind": "read", "data": bytes}; status: the exit
    status (None when a signal ended the program, or it waits); screen: the
    bytes the terminal received; steps: the session's steps in the step
    format (../steps.schema.json), or None where they were not wanted;
    signal: the name of the signal that ended
    it (SIGSEGV), or None; waiting: it was stopped at a read past the typed
    lines (until_waiting)."""

    events: list
    status: int
    screen: bytes
    steps: dict
    signal: str = None
    waiting: bool = False


def _quiet_terminal(fd):
    attrs = termios.tcgetattr(fd)
    attrs[1] &= ~termios.OPOST  # no \r added to line ends
    attrs[3] &= ~(termios.ECHO | termios.ECHONL)
    attrs[3] |= termios.ICANON  # one line per read, Ctrl-D ends the input
    termios.tcsetattr(fd, termios.TCSANOW, attrs)


def record(
    program,
    source,
    typed,
    end_of_input,
    folder,
    gdb="gdb",
    *,
    scratch=None,
    wrapper=(),
    timeout=TIMEOUT,
    output=None,
    until_waiting=False,
    errors="strict",
    steps=True
):
    """Runs program (built from source) once in folder under gdb. typed: the
    lines typed, each without its line end; end_of_input: Ctrl-D after them.
    Returns a Recording; raises RecordError when the session cannot be
    recorded. The keywords: the module's description."""
    master, slave = pty.openpty()
    proc = None
    work = tempfile.mkdtemp(prefix="record-", dir=scratch)
    try:
        _quiet_terminal(slave)
        keys = b"".join(line.encode("cp932") + b"\n" for line in typed)
        os.write(master, keys + (b"\x04" if end_of_input else b""))
        log = os.path.join(work, "log.json")
        # gdb in a UTF-8 locale, and its strings UTF-8 even where that
        # locale is missing, so that it reads paths such as /home/山田/;
        # the tracer gives the program the C locale.
        env = dict(
            os.environ,
            BOOK_SOURCE=os.path.abspath(source),
            BOOK_LOG=log,
            BOOK_TTY=os.ttyname(slave),
            BOOK_CWD=folder,
            LC_ALL="C.UTF-8",
            PYTHONPATH=PACKAGE_ROOT,
            BOOK_INPUT_BYTES=str(len(keys)),
        )
        # Set only where they are on: the program's environment (gdb's) and
        # so the addresses a session shows stay those of a plain session.
        for name, on in (
            ("BOOK_INPUT_ENDS", end_of_input),
            ("BOOK_UNTIL_WAITING", until_waiting),
            ("BOOK_NO_STEPS", not steps),
        ):
            if on:
                env[name] = "1"
            else:
                env.pop(name, None)
        env.pop("DEBUGINFOD_URLS", None)
        # Nothing that a session shows lies in the system libraries' detached
        # debugging symbols (libc6-dbg), and reading them is most of gdb's
        # start. gdb reads a lesson's own symbols on one thread: a thread a
        # core, each with its own allocator's arena, made its address space
        # grow with the machine's cores.
        command = list(wrapper) + [
            gdb,
            "-nx",
            "-batch",
            "-iex",
            "set debuginfod enabled off",
            "-iex",
            "set host-charset UTF-8",
            "-iex",
            "set debug-file-directory",
            "-iex",
            "maint set worker-threads 0",
            "-ex",
            "python import book.recorder.tracer",
            "--args",
            os.path.abspath(program),
        ]
        proc = subprocess.Popen(
            command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, cwd=work
        )
        screen = bytearray()
        deadline = time.monotonic() + timeout

        def take(chunk):
            screen.extend(chunk)
            if output is not None and len(screen) > output:
                raise RecordError("the program wrote more than %d bytes" % output, "output")

        while proc.poll() is None:
            if time.monotonic() > deadline:
                raise RecordError("the session did not end within %g s" % timeout, "time")
            ready, _, _ = select.select([master], [], [], 0.05)
            if ready:
                take(os.read(master, 65536))
        while select.select([master], [], [], 0)[0]:
            chunk = os.read(master, 65536)
            if not chunk:
                break
            take(chunk)
        gdb_output = proc.stdout.read().decode("utf-8", "replace")
        if not os.path.exists(log):
            raise RecordError("gdb left no record: " + gdb_output.strip()[-300:])
        with open(log, encoding="utf-8") as handle:
            written_log = json.load(handle)
    finally:
        if proc is not None:
            if proc.poll() is None:
                proc.kill()
            proc.wait()
            proc.stdout.close()
        os.close(master)
        os.close(slave)
        shutil.rmtree(work, ignore_errors=True)
    if "error" in written_log:
        raise RecordError("gdb: " + written_log["error"])
    waiting = bool(written_log.get("waiting"))
    name = None
    if written_log["exit"] is None and not waiting:
        number = written_log.get("signal")
        if number is None:
            raise RecordError("the program did not exit normally")
        try:
            name = signal.Signals(number).name
        except ValueError:
            name = "signal %d" % number
    events = []
    for event in written_log["events"]:
        event = dict(event, data=bytes.fromhex(event["data"]))
        events.append(event)
    written = b"".join(e["data"] for e in events if e["kind"] == "write")
    if written != bytes(screen):
        raise RecordError("the terminal received other bytes than the program wrote")
    try:
        stepped = step_format(written_log["steps"], events, name, errors) if steps else None
    except transcript.TranscriptError as error:
        raise RecordError(str(error))
    return Recording(events, written_log["exit"], bytes(screen), stepped, name, waiting)


def step_format(recorded, events, signal_name=None, errors="strict"):
    """The steps as the stepper recorded them, each with the count of events
    before it, in the step format: each with the console as it stood."""
    cuts = transcript.console_cuts(events, errors)
    steps = []
    for step in recorded["steps"]:
        step = dict(step)
        lines, chars = cuts[step.pop("events")]
        step["console"] = {"lines": lines, "chars": chars}
        steps.append(step)
    out = {"steps": steps}
    if steps and steps[-1].get("end"):
        if signal_name:
            out["signal"] = signal_name
        else:
            out["exit_status"] = recorded["status"]
    elif recorded.get("waiting"):
        out["waiting"] = True
    if recorded.get("cut"):
        out["cut"] = recorded["limit"]
    return out
