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
speed (its steps are None); step_limit, the steps recorded at most (1000,
or BOOK_STEP_LIMIT where the caller's environment sets it); result_bytes,
the bound of what comes back. files (name: bytes as hex) are put in the
folder before the run, and keep ({files, bytes}) asks for the folder's
files back (Recording.files); box is passed on to the wrapper as it is. A
wrapper that owns the folder does both; without one, the recorder does. A
program that a signal ends gives its events and steps with the signal's
name.

The request and the result (run-request.schema.json, run-result.schema.json)
pass through one socket, gdb's standard input (channel.py); nothing that
the run could have written is read from a file."""
import os
import pty
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import termios
import time
from dataclasses import dataclass

from book.recorder import channel
from book.recorder import transcript

HERE = os.path.dirname(os.path.abspath(__file__))
# The folder that holds the book package: gdb's Python imports the tracer from it.
PACKAGE_ROOT = os.path.dirname(os.path.dirname(HERE))
TIMEOUT = 60  # seconds for one session; the programs end in well under one
STEP_LIMIT = 1000  # steps of one session; the rest of a longer run is its transcript alone
RESULT_BYTES = 256 << 20  # what a session gives back, bounded before it is read
# Once gdb's environment, now the request's; none is taken from the caller's.
REQUEST_VARIABLES = (
    "BOOK_SOURCE",
    "BOOK_LOG",
    "BOOK_TTY",
    "BOOK_CWD",
    "BOOK_INPUT_BYTES",
    "BOOK_INPUT_ENDS",
    "BOOK_UNTIL_WAITING",
    "BOOK_NO_STEPS",
)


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
    lines (until_waiting); files: the folder's files asked for with keep,
    name: bytes."""

    events: list
    status: int
    screen: bytes
    steps: dict
    signal: str = None
    waiting: bool = False
    files: dict = None


def _quiet_terminal(fd):
    attrs = termios.tcgetattr(fd)
    attrs[1] &= ~termios.OPOST  # no \r added to line ends
    attrs[3] &= ~(termios.ECHO | termios.ECHONL)
    attrs[3] |= termios.ICANON  # one line per read, Ctrl-D ends the input
    termios.tcsetattr(fd, termios.TCSANOW, attrs)


def default_step_limit():
    """1000, or the caller's BOOK_STEP_LIMIT (a test of a cut session)."""
    return int(os.environ.get("BOOK_STEP_LIMIT") or STEP_LIMIT)


def _environment(source, work, tty, folder, keys, end_of_input, until_waiting, steps):
    """The variables the program is given over gdb's own: the names and
    values the recorder has always given it (once as gdb's environment), so
    that the size of its environment, and with it where its stack lies and
    the addresses a session shows, stay those of the book's recordings. Set
    only where they are on, so that every plain session's are alike."""
    environment = {
        "BOOK_SOURCE": os.path.abspath(source),
        "BOOK_LOG": os.path.join(work, "log.json"),
        "BOOK_TTY": tty,
        "BOOK_CWD": folder,
        "BOOK_INPUT_BYTES": str(len(keys)),
    }
    for name, on in (
        ("BOOK_INPUT_ENDS", end_of_input),
        ("BOOK_UNTIL_WAITING", until_waiting),
        ("BOOK_NO_STEPS", not steps),
    ):
        if on:
            environment[name] = "1"
    return environment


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
    steps=True,
    step_limit=None,
    files=None,
    keep=None,
    box=None,
    result_bytes=RESULT_BYTES
):
    """Runs program (built from source) once in folder under gdb. typed: the
    lines typed, each without its line end; end_of_input: Ctrl-D after them.
    Returns a Recording; raises RecordError when the session cannot be
    recorded. The keywords: the module's description."""
    master, slave = pty.openpty()
    ours, theirs = socket.socketpair()
    proc = None
    work = tempfile.mkdtemp(prefix="record-", dir=scratch)
    try:
        _quiet_terminal(slave)
        keys = b"".join(line.encode("cp932") + b"\n" for line in typed)
        os.write(master, keys + (b"\x04" if end_of_input else b""))
        tty = os.ttyname(slave)
        request = {
            "program": os.path.abspath(program),
            "source": os.path.abspath(source),
            "folder": os.path.abspath(folder),
            "terminal": tty,
            "input": {"bytes": len(keys), "ends": bool(end_of_input)},
            "until_waiting": bool(until_waiting),
            "steps": bool(steps),
            "step_limit": default_step_limit() if step_limit is None else step_limit,
            "environment": _environment(source, work, tty, folder, keys, end_of_input, until_waiting, steps),
        }
        for name, value in (("files", files), ("keep", keep), ("box", box)):
            if value is not None:
                request[name] = value
        try:
            pending = channel.encode("request", request)
        except channel.ChannelError as error:
            raise RecordError(str(error))
        if not wrapper:
            channel.put_files(folder, files)
        # gdb in a UTF-8 locale, and its strings UTF-8 even where that
        # locale is missing, so that it reads paths such as /home/山田/;
        # the tracer gives the program the C locale. None of the request's
        # variables comes from here: the tracer sets them.
        env = {k: v for k, v in os.environ.items() if k not in REQUEST_VARIABLES and k != "DEBUGINFOD_URLS"}
        env["LC_ALL"] = "C.UTF-8"
        env["PYTHONPATH"] = PACKAGE_ROOT  # where gdb's Python finds the tracer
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
        # The request goes in, and the result comes back, through gdb's
        # standard input (channel.py): nothing is left in a file for it.
        proc = subprocess.Popen(
            command, stdin=theirs, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, cwd=work
        )
        theirs.close()
        ours.setblocking(False)
        screen = bytearray()
        result = bytearray()
        said = b""  # the end of what gdb printed
        deadline = time.monotonic() + timeout
        result_open, said_open = True, True

        def take(chunk):
            screen.extend(chunk)
            if output is not None and len(screen) > output:
                raise RecordError("the program wrote more than %d bytes" % output, "output")

        while result_open or proc.poll() is None:
            if time.monotonic() > deadline:
                raise RecordError("the session did not end within %g s" % timeout, "time")
            readers = [master] + ([ours] if result_open else []) + ([proc.stdout] if said_open else [])
            ready, writable, _ = select.select(readers, [ours] if pending else [], [], 0.05)
            if master in ready:
                take(os.read(master, 65536))
            if proc.stdout in ready:
                chunk = os.read(proc.stdout.fileno(), 65536)
                said_open = bool(chunk)
                said = (said + chunk)[-2000:]
            if writable:
                try:
                    pending = pending[ours.send(pending[:65536]) :]
                except (BlockingIOError, InterruptedError):
                    pass
                except OSError:
                    pending = b""  # gdb is gone: its status tells
                if not pending:
                    try:
                        ours.shutdown(socket.SHUT_WR)
                    except OSError:
                        pass  # gdb is gone
            if ours in ready:
                try:
                    chunk = ours.recv(65536)
                except (BlockingIOError, InterruptedError):
                    continue
                except OSError:
                    chunk = b""
                result_open = bool(chunk)
                result.extend(chunk)
                if len(result) > result_bytes:
                    raise RecordError("its recording is larger than %d bytes" % result_bytes, "log")
        while select.select([master], [], [], 0)[0]:
            chunk = os.read(master, 65536)
            if not chunk:
                break
            take(chunk)
        if not result:
            # Where gdb ran in a sandbox, what it printed is not shown: the
            # program could have written it.
            detail = "" if wrapper else ": " + said.decode("utf-8", "replace").strip()
            raise RecordError("gdb gave no result (status %s)%s" % (proc.returncode, detail))
        try:
            written_log = channel.decode("result", bytes(result))
        except channel.ChannelError as error:
            raise RecordError(str(error))
        kept = None
        if keep is not None and not wrapper and "error" not in written_log:
            try:
                kept = channel.take_files(folder, keep)
            except channel.ChannelError as error:
                raise RecordError(str(error), "files")
    finally:
        if proc is not None:
            if proc.poll() is None:
                proc.kill()
            proc.wait()
            proc.stdout.close()
        ours.close()
        theirs.close()
        os.close(master)
        os.close(slave)
        shutil.rmtree(work, ignore_errors=True)
    if "error" in written_log:
        if written_log.get("limit"):
            raise RecordError(written_log["error"], written_log["limit"])
        raise RecordError("gdb: " + written_log["error"])
    if kept is None:
        kept = written_log.get("files", {})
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
    files_left = {key: bytes.fromhex(value) for key, value in kept.items()}
    return Recording(events, written_log["exit"], bytes(screen), stepped, name, waiting, files_left)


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
