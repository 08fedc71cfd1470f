# Runs inside gdb, imported as book.recorder.tracer (record.py). Records every write(2) to fd 1
# or 2 with the line of the lesson's source that was running, every read(2)
# from fd 0 with the bytes it returned, the exit status (or the signal that
# ended the program), and the steps of the session (stepper.py). Output is
# made unbuffered at the start of main, so that each write happens inside
# the statement that put its bytes into the stream, not in a later flush.
#
# What to run comes as the request (run-request.schema.json) on gdb's
# standard input, a socket (channel.py); the result (run-result.schema.json)
# goes back through it. Where the request's steps is false, the steps are
# not recorded (a run whose lines alone are wanted runs at full speed). The
# typed input is the request's input bytes, then an end (Ctrl-D) where it
# ends. A read past it is refused, or, with until_waiting, ends the run
# there: the program waits for input.
import os
import traceback

import gdb

from book.recorder import channel
from book.recorder import stepper
from book.recorder import toolchain

# The channel moves off gdb's standard input (to a descriptor that the
# program, started with exec, does not inherit), which is /dev/null again.
CHANNEL = os.dup(0)
_null = os.open(os.devnull, os.O_RDONLY)
os.dup2(_null, 0)
os.close(_null)
DEBUG = bool(os.environ.get("BOOK_DEBUG"))
# The signals a statement raises by what it does: the run stops at each
# once, before it goes on to the program, so that the last step is the
# statement that raised it, even where it came before main (a global's
# initialiser).
FAULTS = ("SIGSEGV", "SIGBUS", "SIGFPE", "SIGILL", "SIGABRT")

SOURCE = [None]  # the lesson's source, its real path
events = []
stops = []
exit_code = None


def on_exit(event):
    global exit_code
    exit_code = event.exit_code if hasattr(event, "exit_code") else None


def lesson_line():
    """The line of the innermost frame that lies in the lesson's source."""
    frame = gdb.newest_frame()
    while frame is not None:
        sal = frame.find_sal()
        if sal.symtab is not None and sal.line > 0:
            if os.path.realpath(sal.symtab.fullname()) == SOURCE[0]:
                return sal.line
        frame = frame.older()
    return None


def on_stop(event):
    stops.append(event)


def faulted():
    """Whether the last stop was at one of FAULTS."""
    return any(isinstance(e, gdb.SignalEvent) and e.stop_signal in FAULTS for e in stops)


def memory(address, length):
    if length <= 0:
        return b""
    return bytes(gdb.selected_inferior().read_memory(address, length))


def catchpoint(call):
    gdb.execute("catch syscall " + call, to_string=True)
    return gdb.breakpoints()[-1]


def main(request):
    SOURCE[0] = os.path.realpath(request["source"])
    stepper.LIMIT = request["step_limit"]
    gdb.events.exited.connect(on_exit)
    gdb.events.stop.connect(on_stop)
    gdb.execute("set pagination off")
    gdb.execute("set confirm off")
    gdb.execute("set startup-with-shell off")
    gdb.execute("set inferior-tty " + request["terminal"])
    gdb.execute("set cwd " + request["folder"])
    # gdb's locale is UTF-8, for the paths; the program's is C, as at a console.
    gdb.execute("set environment LC_ALL C")
    for name, value in request["environment"].items():
        gdb.execute("set environment %s=%s" % (name, value))
    # gdb's Python found the tracer through PYTHONPATH; the program never had it.
    gdb.execute("unset environment PYTHONPATH")
    # A signal goes to the program as it would without gdb (SIGINT too),
    # and one that ends it is named by $_exitsignal.
    gdb.execute("handle all nostop noprint pass", to_string=True)
    gdb.execute("handle SIGINT nostop noprint pass", to_string=True)
    gdb.execute("handle %s stop print pass" % " ".join(FAULTS), to_string=True)
    gdb.execute("break main")
    del stops[:]
    gdb.execute("run")
    early = faulted()  # before main: its streams are not set up, nor need to be
    architecture = gdb.selected_frame().architecture().name()
    if architecture not in toolchain.REGISTERS:
        raise RuntimeError("the book records programs on x86-64 and aarch64 only, not on %s" % architecture)
    (fd_register, buffer_register, count_register), result_register = toolchain.REGISTERS[architecture]
    if not early:
        unbuffered()
    gdb.execute("delete")
    writes = catchpoint("write")
    reads = catchpoint("read")
    steps = stepper.Stepper(SOURCE[0], events, toolchain.REGISTERS[architecture])
    if not request["steps"]:
        steps.stopped = lambda points: None  # the writes and reads alone: no breakpoint on a statement
    elif not early or steps.lesson_frame() is not None:
        steps.arm()
    # The typed bytes not read yet, and whether the end of input is still to read.
    typed_left = request["input"]["bytes"]
    end_left = request["input"]["ends"]
    waiting = False
    calls = {}  # a catchpoint whose call has stopped, not yet its return: the arguments
    while True:
        del stops[:]
        gdb.execute("continue", to_string=True)
        if exit_code is not None or gdb.selected_inferior().pid == 0:
            break
        points = [p for e in stops if isinstance(e, gdb.BreakpointEvent) for p in e.breakpoints]
        for point in points:
            if point is not writes and point is not reads:
                continue
            frame = gdb.selected_frame()
            if point not in calls:
                calls[point] = [int(frame.read_register(r)) for r in (fd_register, buffer_register, count_register)]
                fd, buffer, count = calls[point]
                if point is writes and fd in (1, 2):
                    events.append(
                        {"kind": "write", "fd": fd, "data": memory(buffer, count).hex(), "line": lesson_line()}
                    )
                elif point is reads and fd == 0 and typed_left <= 0 and not end_left:
                    if not request["until_waiting"]:
                        raise RuntimeError("the program reads more input than the session types")
                    waiting = True
                    break
                continue
            fd, buffer, count = calls.pop(point)
            if point is reads and fd == 0:
                result = int(frame.read_register(result_register))
                if result > 0:
                    typed_left -= result
                elif result == 0:
                    end_left = False
                data = memory(buffer, result) if result > 0 else b""
                events.append({"kind": "read", "data": data.hex()})
        if waiting:
            gdb.execute("kill", to_string=True)
            break
        steps.stopped(points)
        if faulted():
            steps.fault()
    signal = None
    if not waiting:
        steps.end(exit_code)
        if exit_code is None:
            try:
                signal = int(gdb.parse_and_eval("$_exitsignal"))
            except (gdb.error, TypeError, ValueError):
                signal = None  # void: no signal either
    return {
        "events": events,
        "exit": exit_code,
        "signal": signal,
        "waiting": waiting,
        "steps": {
            "steps": steps.steps,
            "status": exit_code,
            "cut": steps.cut,
            "limit": stepper.LIMIT,
            "waiting": waiting,
        },
    }


def unbuffered():
    """Output made unbuffered, at the start of main."""
    # stdout unbuffered: printf, and cout while it is synchronized with stdio,
    # write at once. unitbuf flushes cout after each output operation, which
    # matters once a program has turned the synchronization off. Both are
    # written into memory, since gdb cannot call functions in the inferior
    # everywhere (toolchain.py says where they are).
    gdb.execute("set var %s |= %d" % (toolchain.GLIBC_STDOUT_FLAGS, toolchain.GLIBC_UNBUFFERED), to_string=True)
    for cout in toolchain.COUT_NAMES:
        try:
            gdb.parse_and_eval("(void*)&" + cout)
        except gdb.error:
            continue
        flags = toolchain.cout_flags(cout)
        try:
            start = int(gdb.parse_and_eval(flags))
        except gdb.MemoryError:
            break  # named but not there: a program of printf alone, not linked to it
        if start != toolchain.LIBSTDCXX_START_FLAGS:
            raise RuntimeError("cout's format flags are not where they were expected")
        gdb.execute("set var %s |= %d" % (flags, toolchain.LIBSTDCXX_UNITBUF), to_string=True)
        break


def answer():
    try:
        request = channel.decode("request", channel.read_all(CHANNEL, channel.REQUEST_BYTES, "request"))
        data = channel.encode("result", main(request))
    except Exception as error:  # the recorder reports it with the lesson's name
        text = str(error) + (traceback.format_exc() if DEBUG else "")
        data = channel.encode("result", {"error": text[-3900:]})
    channel.write_all(CHANNEL, data)
    os.close(CHANNEL)


answer()
