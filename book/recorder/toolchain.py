"""What the recorder assumes of the toolchain: where a library keeps a flag,
the linker names of symbols, where the system's calls keep their arguments,
the form of gdb's line table. Each fact is stated once here, and each has a
test of its own against the toolchain at hand (tests/book/toolchain_test.py),
which names the fact when it no longer holds.

Imported by tracer.py and stepper.py inside gdb, and by the book's tests
outside it: nothing here imports gdb."""
import re

# ---------------------------------------------------------------- glibc

# glibc's FILE keeps its flags in its first int; a stream flagged
# _IO_UNBUFFERED is given a one-byte buffer when it first writes, so that
# each printf writes at once.
GLIBC_UNBUFFERED = 0x2
GLIBC_STDOUT_FLAGS = "*(int*)(*(void**)&stdout)"

# ---------------------------------------------------------------- libstdc++

# ios_base's fmtflags as libstdc++ 12 defines them.
LIBSTDCXX_UNITBUF = 0x2000
LIBSTDCXX_START_FLAGS = 0x1002  # skipws | dec, cout's flags when a program starts

# cout's flags: found through its virtual base ios_base, whose offset is in
# the vtable, 3 words before the address the object's vptr holds; in
# ios_base they follow the vptr, precision and width, 24 bytes in.
LIBSTDCXX_VBASE_OFFSET_SLOT = -3
LIBSTDCXX_FLAGS_OFFSET = 24


def cout_flags(cout):
    """gdb's expression for the flags of cout, named as gdb names it."""
    return "*(int*)((char*)&%s + ((long*)(*(void**)&%s))[%d] + %d)" % (
        cout, cout, LIBSTDCXX_VBASE_OFFSET_SLOT, LIBSTDCXX_FLAGS_OFFSET)


# cout by its debug name, or else by libstdc++'s linker name, which Clang's
# debug information leaves out; libc++'s cout writes through stdio anyway.
COUT_NAMES = ("std::cout", "'_ZSt4cout'")

# The standard streams' linker names: (the name a variable shows, linker
# name, the library that defines it).
STREAMS = (
    ("std::cin", "_ZSt3cin", "libstdc++"),
    ("std::cout", "_ZSt4cout", "libstdc++"),
    ("std::cerr", "_ZSt4cerr", "libstdc++"),
    ("std::cin", "_ZNSt3__13cinE", "libc++"),
    ("std::cout", "_ZNSt3__14coutE", "libc++"),
    ("std::cerr", "_ZNSt3__14cerrE", "libc++"),
)

# ---------------------------------------------------------------- the C++ ABI

# operator new and new[] (size_t is unsigned long on 64-bit Linux), and
# every operator delete the lessons' code calls.
NEW = ("_Znwm", "_Znam")
DELETE = ("_ZdlPv", "_ZdlPvm", "_ZdaPv", "_ZdaPvm")

# ---------------------------------------------------------------- Linux

# Where a system call's first three arguments and its result are, by gdb's
# name of the architecture; gdb names the calls it catches itself.
REGISTERS = {
    "i386:x86-64": (("rdi", "rsi", "rdx"), "rax"),
    "aarch64": (("x0", "x1", "x2"), "x0"),
}

# The number of read(2) by os.uname().machine, as /proc/PID/syscall shows it.
READ_CALL = {"x86_64": 0, "aarch64": 63}

# ---------------------------------------------------------------- gdb

# `maint info line-table FILE` prints, for each symtab of the file, a line
# "symtab: PATH ((struct symtab *) 0x...)" and then rows "INDEX LINE ADDRESS
# IS-STMT ...", LINE "END" where a sequence of code ends, IS-STMT "Y" on the
# row that starts a statement.
LINE_TABLE_SYMTAB = "symtab: "
LINE_TABLE_ROW = re.compile(r"^\d+\s+(\d+|END)\s+0x([0-9a-f]+)\s+(Y?)")


def line_table(text):
    """gdb's line table as [(symtab path, [(line or None for END, address,
    starts a statement)])]."""
    tables = []
    for line in text.splitlines():
        if line.startswith(LINE_TABLE_SYMTAB):
            path = line[len(LINE_TABLE_SYMTAB):].rsplit(" ((struct symtab", 1)[0]
            tables.append((path, []))
            continue
        match = LINE_TABLE_ROW.match(line)
        if match and tables:
            number = None if match.group(1) == "END" else int(match.group(1))
            tables[-1][1].append((number, int(match.group(2), 16), match.group(3) == "Y"))
    return tables
