# Runs inside gdb (gdb -batch -x tracer.py). Records every write(2) to fd 1
# or 2 with the line of the lesson's source that was running, every read(2)
# from fd 0 with the bytes it returned, and the exit status. Output is made
# unbuffered at the start of main, so that each write happens inside the
# statement that put its bytes into the stream, not in a later flush.
import json
import os

import gdb

# The paths are the file system's bytes, UTF-8 on this system (a folder may
# be named 山田), whatever locale gdb's Python was started in.
ENV = {k.decode(): v.decode("utf-8", "surrogateescape") for k, v in os.environb.items()
       if k.startswith(b"BOOK_")}
SOURCE = os.path.realpath(ENV["BOOK_SOURCE"])
LOG = os.fsencode(ENV["BOOK_LOG"])
ENOSYS = -38

events = []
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
            if os.path.realpath(sal.symtab.fullname()) == SOURCE:
                return sal.line
        frame = frame.older()
    return None


def register(name):
    return int(gdb.parse_and_eval("$" + name))


def memory(address, length):
    if length <= 0:
        return b""
    return bytes(gdb.selected_inferior().read_memory(address, length))


def main():
    gdb.events.exited.connect(on_exit)
    gdb.execute("set pagination off")
    gdb.execute("set confirm off")
    gdb.execute("set startup-with-shell off")
    gdb.execute("set inferior-tty " + ENV["BOOK_TTY"])
    gdb.execute("set cwd " + ENV["BOOK_CWD"])
    # gdb's locale is UTF-8, for the paths; the program's is C, as at a console.
    gdb.execute("set environment LC_ALL C")
    gdb.execute("break main")
    gdb.execute("run")
    # stdout unbuffered: printf, and cout while it is synchronized with stdio,
    # write at once. unitbuf flushes cout after each output operation, which
    # matters once a program has turned the synchronization off.
    # Both are written into memory, since gdb cannot call functions in the
    # inferior everywhere: glibc gives a stream flagged _IO_UNBUFFERED (2) a
    # one-byte buffer when it first writes; 0x2000 is ios_base::unitbuf.
    # cout's flags are found through its virtual base ios_base, whose offset
    # is in the vtable; in ios_base they follow the vptr, precision and width.
    gdb.execute("set var *(int*)(*(void**)&stdout) |= 2", to_string=True)
    # cout by its debug name, or else by libstdc++'s linker name, which Clang's
    # debug information leaves out; libc++'s cout writes through stdio anyway.
    for cout in ("std::cout", "'_ZSt4cout'"):
        try:
            gdb.parse_and_eval("(void*)&" + cout)
        except gdb.error:
            continue
        flags = "*(int*)((char*)&%s + ((long*)(*(void**)&%s))[-3] + 24)" % (cout, cout)
        try:
            start = int(gdb.parse_and_eval(flags))
        except gdb.MemoryError:
            break  # named but not there: a program of printf alone, not linked to it
        if start != 0x1002:  # skipws | dec, as at the start
            raise RuntimeError("cout's format flags are not where they were expected")
        gdb.execute("set var %s |= 0x2000" % flags, to_string=True)
        break
    gdb.execute("delete")
    gdb.execute("catch syscall write read")
    # The lines typed, and one more read for Ctrl-D when the input ends.
    typed_left = int(ENV["BOOK_READS"])
    gdb.execute("continue", to_string=True)
    while exit_code is None and gdb.selected_inferior().pid != 0:
        number = register("orig_rax")
        result = register("rax")
        fd = register("rdi")
        if number == 1 and result == ENOSYS and fd in (1, 2):
            data = memory(register("rsi"), register("rdx"))
            events.append({"kind": "write", "fd": fd, "data": data.hex(),
                           "line": lesson_line()})
        elif number == 0 and result == ENOSYS and fd == 0 and typed_left == 0:
            raise RuntimeError("the program reads more input than the session types")
        elif number == 0 and result != ENOSYS and fd == 0:
            typed_left -= 1
            data = memory(register("rsi"), result) if result > 0 else b""
            events.append({"kind": "read", "data": data.hex()})
        gdb.execute("continue", to_string=True)
    with open(LOG, "w") as log:
        json.dump({"events": events, "exit": exit_code}, log)


try:
    main()
except Exception as error:  # the recorder reports it with the lesson's name
    with open(LOG, "w") as log:
        json.dump({"error": str(error)}, log)
