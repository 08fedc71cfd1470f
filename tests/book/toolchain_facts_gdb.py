# Runs inside gdb (toolchain_test.py starts it on toolchain_probe): checks
# each fact of book/recorder/toolchain.py that gdb can see, and writes to
# TOOLCHAIN_RESULT a JSON object of fact: null when it holds, or the message
# that says what was found instead.
import json
import os

from book.recorder import stepper
from book.recorder import toolchain

import gdb


results = {}


def fact(name):
    def wrap(check):
        try:
            problem = check()
        except (gdb.error, RuntimeError, ValueError, KeyError) as error:
            problem = "%s (%s)" % (name, error)
        results[name] = problem
        return check

    return wrap


def value(expression):
    return int(gdb.parse_and_eval(expression))


def run_to(function):
    gdb.execute("tbreak " + function, to_string=True)
    gdb.execute("continue" if gdb.selected_inferior().pid else "run", to_string=True)


gdb.execute("set pagination off")
gdb.execute("set confirm off")
gdb.execute("set startup-with-shell off")
gdb.execute("break main", to_string=True)
gdb.execute("run", to_string=True)
architecture = gdb.selected_frame().architecture().name()
library = None
source = gdb.selected_frame().find_sal().symtab.fullname()


@fact("line table")
def line_table():
    text = gdb.execute("maint info line-table " + source, to_string=True)
    tables = [rows for path, rows in toolchain.line_table(text) if os.path.realpath(path) == os.path.realpath(source)]
    rows = [row for table in tables for row in table]
    main_line = gdb.selected_frame().find_sal().line
    if not any(line == main_line and statement for line, _, statement in rows) or not any(
        line is None for line, _, _ in rows
    ):
        return (
            "gdb's line table (maint info line-table) is not in the form toolchain.line_table reads: "
            "no statement row for line %d or no END row among %d rows" % (main_line, len(rows))
        )
    return None


# At the first probe_here: the flags as the program started.
run_to("probe_here")
gdb.execute("up", to_string=True)
library = gdb.parse_and_eval("probe_library").string()


@fact("system call registers")
def registers():
    if architecture not in toolchain.REGISTERS:
        return "the recorder knows no registers for system calls on %s" % architecture
    return None


if library == "libstdc++":

    @fact("cout's start flags")
    def start_flags():
        found = value("probe_start_flags")
        if found != toolchain.LIBSTDCXX_START_FLAGS:
            return "cout's flags at the start are 0x%x, not 0x%x (skipws | dec)" % (
                found,
                toolchain.LIBSTDCXX_START_FLAGS,
            )
        return None

    @fact("unitbuf")
    def unitbuf():
        found = value("probe_unitbuf")
        if found != toolchain.LIBSTDCXX_UNITBUF:
            return "ios_base::unitbuf is 0x%x, not 0x%x" % (found, toolchain.LIBSTDCXX_UNITBUF)
        return None

    def where_flags_are():
        for cout in toolchain.COUT_NAMES:
            try:
                gdb.parse_and_eval("(void*)&" + cout)
            except gdb.error:
                continue
            return cout
        raise RuntimeError("gdb finds cout by none of %s" % ", ".join(toolchain.COUT_NAMES))

    @fact("cout's flags")
    def cout_flags():
        cout = where_flags_are()
        at_start = value(toolchain.cout_flags(cout))
        gdb.execute("tbreak probe_here", to_string=True)
        gdb.execute("continue", to_string=True)
        gdb.execute("up", to_string=True)
        after = value(toolchain.cout_flags(cout))
        wanted = (value("probe_start_flags"), value("probe_flags_after_setf"))
        if (at_start, after) != wanted:
            return (
                "cout's flags are not where libstdc++ 12 keeps them: vtable[%d] + %d of %s reads "
                "0x%x then 0x%x, the program's flags are 0x%x then 0x%x"
                % (
                    toolchain.LIBSTDCXX_VBASE_OFFSET_SLOT,
                    toolchain.LIBSTDCXX_FLAGS_OFFSET,
                    cout,
                    at_start,
                    after,
                    wanted[0],
                    wanted[1],
                )
            )
        return None

else:
    gdb.execute("tbreak probe_here", to_string=True)
    gdb.execute("continue", to_string=True)


@fact("inline namespace")
def inline_namespace():
    shown = str(gdb.parse_and_eval("probe_text").type.strip_typedefs().unqualified())
    expected = toolchain.INLINE_NAMESPACES[library]
    if not shown.startswith(expected):
        return "%s's std::string is %s to gdb, not in the inline namespace %s" % (library, shown, expected)
    return None


@fact("stream names")
def stream_names():
    wrong = []
    for i, (name, linker, owner) in enumerate(s for s in toolchain.STREAMS if s[2] == library):
        expected = value("(long)probe_streams[%d]" % ("std::cin", "std::cout", "std::cerr").index(name))
        try:
            found = value("(long)&'%s'" % linker)
        except gdb.error:
            found = None
        if found != expected:
            wrong.append("%s is not %s" % (name, linker))
    if wrong:
        return "the linker names of %s's standard streams are not as the recorder has them: %s" % (
            library,
            "; ".join(wrong),
        )
    return None


# The rest of the program: new and new[], printf unbuffered, delete.
gdb.execute("set var %s |= %d" % (toolchain.GLIBC_STDOUT_FLAGS, toolchain.GLIBC_UNBUFFERED), to_string=True)
gdb.execute("delete")
news = stepper.heap_breakpoints()  # as the recorder sets them
gdb.execute("catch syscall write", to_string=True)
writes_point = gdb.breakpoints()[-1]
stopped = []
writes = []
calls = {}


def on_stop(event):
    if isinstance(event, gdb.BreakpointEvent):
        stopped.extend(event.breakpoints)


gdb.events.stop.connect(on_stop)
exited = []
gdb.events.exited.connect(lambda event: exited.append(event))
(fd_register, buffer_register, count_register), _ = toolchain.REGISTERS.get(architecture, ((None,) * 3, None))
heap_calls = []
while not exited:
    del stopped[:]
    gdb.execute("continue", to_string=True)
    for point in stopped:
        if point in news:
            caller = gdb.newest_frame().older()
            if caller is not None and caller.name() == "main":  # not the library's own
                heap_calls.append(news[point])
        elif point is writes_point and fd_register:
            frame = gdb.selected_frame()
            if writes_point in calls:  # the call's return
                del calls[writes_point]
                continue
            calls[writes_point] = True
            fd, buffer, count = (int(frame.read_register(r)) for r in (fd_register, buffer_register, count_register))
            data = bytes(gdb.selected_inferior().read_memory(buffer, count)) if count else b""
            writes.append((fd, data))


@fact("new and delete")
def heap():
    # new[] and delete may end in a jump to new and delete, which then stop
    # too: each of the four need only stop at its own name first.
    def first(names, after=0):
        return next((i for i, name in enumerate(heap_calls) if i >= after and name in names), None)

    new = first(toolchain.NEW[:1])
    new_array = first(toolchain.NEW[1:], (new or 0) + 1)
    scalar = [name for name in toolchain.DELETE if name.startswith("_Zdl")]
    array = [name for name in toolchain.DELETE if name.startswith("_Zda")]
    delete = first(scalar, (new_array or 0) + 1)
    delete_array = first(array, (delete or 0) + 1)
    if None in (new, new_array, delete, delete_array):
        return (
            "new, new[], delete and delete[] in the lesson's code stop at %s, not at %s, %s, one of %s "
            "and one of %s (64-bit linker names)"
            % (heap_calls, toolchain.NEW[0], toolchain.NEW[1], ", ".join(scalar), ", ".join(array))
        )
    return None


@fact("stdout unbuffered")
def unbuffered():
    out = [data for fd, data in writes if fd == 1]
    if out != [b"ab", b"14\n"]:
        return "stdout flagged 0x%x (glibc's _IO_UNBUFFERED) writes %s, not each printf at once" % (
            toolchain.GLIBC_UNBUFFERED,
            out,
        )
    return None


@fact("write's arguments")
def write_arguments():
    if (2, b"flags set") not in writes:
        return "a write(2) caught by gdb does not hold its fd, buffer and count in %s, %s, %s on %s: %s" % (
            fd_register,
            buffer_register,
            count_register,
            architecture,
            writes[:4],
        )
    return None


with open(os.environ["TOOLCHAIN_RESULT"], "w") as out:
    json.dump({"library": library, "architecture": architecture, "facts": results}, out)
