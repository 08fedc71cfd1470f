# Runs inside gdb, beside tracer.py: records the steps of a session, one a
# statement of the lesson's own source about to run, with the lesson's
# frames and their variables at that moment.
#
# A breakpoint sits at the start of every statement of the lesson's source
# (every is-statement row of its line table but the entry row of each
# function, whose frame is not set up yet), so the program runs at full
# speed through library code and stops in every function of the lesson, a
# constructor, a destructor at the end of a scope, an operator, a friend or
# a template's instance alike, whoever calls it. Rows of one line in a row
# in one frame are one step; the last row of a function's code is kept as a
# step of its own, so that a function written on one line shows its work
# done before it returns. Blocks taken with new and new[] by the lesson's
# own code are watched, so that a pointer shows the elements it points to.
import os
import re
import unicodedata

import gdb
from book.recorder import toolchain

# Steps of one session; the rest of a longer run is its transcript alone.
# The tracer sets the request's bound (step_limit).
LIMIT = 1000
ELEMENTS = 64  # elements of an array shown
TEXT = 256  # bytes of a text read through a pointer
DEPTH = 4  # objects inside objects

NEW = toolchain.NEW
DELETE = toolchain.DELETE

CHARS = ("char", "signed char", "unsigned char")


def display_name(name):
    """A function's name as the source writes it: no unnamed namespace, no
    template arguments (operator< and operator<< keep their signs)."""
    name = name.replace("(anonymous namespace)::", "")
    out = []
    depth = 0
    i = 0
    while i < len(name):
        if name.startswith("operator", i) and depth == 0:
            match = re.match(r"operator\s*(<<=|>>=|<=>|<<|>>|<=|>=|->\*|->|\(\)|\[\]|[^\w\s(])?", name[i:])
            out.append(match.group(0))
            i += len(match.group(0))
            continue
        c = name[i]
        if c == "<":
            depth += 1
        elif c == ">" and depth:
            depth -= 1
        elif depth == 0:
            out.append(c)
        i += 1
    return "".join(out)


def role(name):
    """ "ctor", "dtor" or None, from a display name such as MyData::~MyData."""
    parts = name.split("::")
    if len(parts) >= 2:
        if parts[-1] == parts[-2]:
            return "ctor"
        if parts[-1] == "~" + parts[-2]:
            return "dtor"
    return None


def char_text(code):
    code &= 0xFF
    if code == 0:
        return "'\\0'"
    if code == 10:
        return "'\\n'"
    if code in (0x27, 0x5C):
        return "'\\%c'" % code
    if 0x20 <= code < 0x7F:
        return "'%c'" % code
    return "'\\x%02x'" % code


# What no console shows as a character: controls, formats, a private
# use area's (CP932's user-defined codes) and unassigned codes.
NO_CHARACTER = ("Cc", "Cf", "Co", "Cn", "Cs", "Zl", "Zp")


def text_of(data):
    """Bytes of the lesson as the text they are: CP932, each character that
    a console shows as one; every other byte (uninitialised memory, a
    control) as a \\xNN escape, never as a box."""
    out = []
    i = 0
    while i < len(data):
        lead = data[i]
        width = 2 if (0x81 <= lead <= 0x9F or 0xE0 <= lead <= 0xFC) and i + 1 < len(data) else 1
        try:
            character = data[i : i + width].decode("cp932")
        except UnicodeDecodeError:
            character, width = None, 1  # a lead byte without its trail: the lead alone is no character
        if character is not None and (character == "\n" or unicodedata.category(character) not in NO_CHARACTER):
            out.append(character)
        else:
            out.append("".join("\\x%02x" % byte for byte in data[i : i + width]))
        i += width
    return "".join(out)


def type_key(gdb_type):
    return str(gdb_type.strip_typedefs().unqualified())


def is_char(gdb_type):
    t = gdb_type.strip_typedefs().unqualified()
    return t.code in (gdb.TYPE_CODE_INT, gdb.TYPE_CODE_CHAR) and t.sizeof == 1 and str(t) in CHARS


def function_block(block):
    """The block of the function that holds block, or None."""
    while block is not None and block.function is None:
        block = block.superblock
    return block


def heap_breakpoints():
    """A breakpoint on each of new, new[] and delete that the program has:
    {breakpoint: linker name}."""
    points = {}
    for name in NEW + DELETE:
        try:
            point = gdb.Breakpoint(name, internal=True)
        except gdb.error:
            continue
        if point.pending:
            point.delete()
            continue
        points[point] = name
    return points


def std_name(gdb_type):
    """The type as declared (a typedef's name, such as std::istringstream)."""
    name = str(gdb_type.unqualified())
    for inline in toolchain.INLINE_NAMESPACES.values():
        name = name.replace(inline, "std::")
    return name


class Stepper:
    def __init__(self, source, events, registers):
        self.source = source
        self.events = events
        self.args, self.result = registers
        self.steps = []
        self.cut = False
        self.files = {}  # symtab file name: whether it is the lesson's source
        self.last = None  # (frame key, line) of the last step
        self.keep = set()  # rows that are steps even on the line of the step before
        self.statements = set()  # the breakpoints on the lesson's statements
        self.heap_points = {}
        self.returns = {}  # breakpoint at a new's return: its size
        self.blocks = {}  # address: [size, step it was taken, step it was released or None]
        self.block_types = {}  # a block's start: the type of what the last pointer into it pointed to
        self.block_numbers = {}  # a block's start: its number, in the order blocks were taken (from 1)
        self.last_heap = []  # the free store as the last step drew it
        self.reached = set()  # the blocks a pointer of the step being recorded points into
        self.frame_ids = {}
        self.next_frame_id = 0
        self.seen_lines = {}  # frame key: the highest line a step of it reached
        self.previous_keys = set()
        self.building = set()  # addresses of objects whose constructor is running
        self.dying = set()
        self.gone = set()  # objects whose destructor has run

    # ------------------------------------------------------------ setup

    def is_lesson(self, symtab):
        if symtab is None:
            return False
        name = symtab.filename
        if name not in self.files:
            self.files[name] = os.path.realpath(symtab.fullname()) == self.source
        return self.files[name]

    def rows(self, symtab):
        """Addresses of the lesson's statements, from gdb's line table, which
        says which rows start a statement and where each sequence ends;
        none when symtab is not the lesson's source."""
        if not self.is_lesson(symtab):
            return []
        text = gdb.execute("maint info line-table " + re.escape(symtab.fullname()), to_string=True)
        found = []
        for path, rows in toolchain.line_table(text):
            if os.path.realpath(path) != self.source:
                continue
            previous = None
            for line, address, statement in rows:
                if line is None:
                    # The last row of a function's code, where it returns: a
                    # step even where the compiler does not mark it as a statement.
                    if previous is not None:
                        self.keep.add(previous)
                        found.append(previous)
                    previous = None
                    continue
                if line == 0:
                    continue
                previous = address
                if statement:
                    found.append(address)
        if not found:  # a gdb whose table says nothing of statements
            found = [e.pc for e in symtab.linetable() if e.line > 0]
        starts = set()
        for address in found:
            block = function_block(gdb.block_for_pc(address))
            if block is not None:
                starts.add(block.start)
        return sorted(set(found) - starts)

    def lesson_frame(self):
        """The innermost frame in the lesson's source, or None."""
        frame = gdb.newest_frame()
        while frame is not None and not self.is_lesson(frame.find_sal().symtab):
            frame = frame.older()
        return frame

    def arm(self):
        """At the first statement of main (or where a global's initialiser
        faulted): a breakpoint on every statement of the lesson, and on new
        and delete; this is the first step."""
        frame = self.lesson_frame() or gdb.selected_frame()
        rows = self.rows(frame.find_sal().symtab)
        if not rows:
            raise RuntimeError(
                "the program's debug information has no statements of %s: "
                "it was built from another source, or without -g" % self.source
            )
        for address in rows:
            self.statements.add(gdb.Breakpoint("*0x%x" % address, internal=True))
        self.heap_points = heap_breakpoints()
        # The standard streams, by name: a function that takes std::istream&
        # is shown reading from std::cin.
        self.streams = {}
        for name, linker, _ in toolchain.STREAMS:
            try:
                self.streams[int(gdb.parse_and_eval("(long)&'%s'" % linker))] = name
            except gdb.error:
                pass
        self.record()

    def disarm(self):
        for point in list(self.statements) + list(self.heap_points) + list(self.returns):
            point.delete()
        self.statements, self.heap_points, self.returns = set(), {}, {}

    # ------------------------------------------------------------ stops

    def stopped(self, points):
        """A stop at breakpoints, of which this stepper's own are handled."""
        for point in points:
            if point in self.heap_points:
                self.heap_call(self.heap_points[point])
            elif point in self.returns:
                size = self.returns.pop(point)
                address = int(gdb.selected_frame().read_register(self.result))
                self.blocks[address] = [size, len(self.steps), None]
                point.delete()
        if any(point in self.statements for point in points):
            self.record()

    def heap_call(self, name):
        frame = gdb.newest_frame()
        caller = frame.older()
        if caller is None or not self.is_lesson(caller.find_sal().symtab):
            return  # the library's own use of the free store
        argument = int(frame.read_register(self.args[0]))
        if name in NEW:
            back = gdb.Breakpoint("*0x%x" % caller.pc(), internal=True, temporary=False)
            self.returns[back] = argument
        elif argument in self.blocks and self.blocks[argument][2] is None:
            self.blocks[argument][2] = len(self.steps)

    # ------------------------------------------------------------ one step

    def frame_key(self, frame):
        block = function_block(frame.block())
        older = frame.older()
        return (block.start if block else frame.pc(), int(frame.read_register("sp")), older.pc() if older else 0)

    def record(self):
        if len(self.steps) >= LIMIT:
            self.cut = True
            self.disarm()
            return
        frames = []
        frame = gdb.newest_frame()
        while frame is not None:
            sal = frame.find_sal()
            if self.is_lesson(sal.symtab) and frame.name():
                frames.append((frame, sal.line))
            if frame.name() == "main":
                break
            frame = frame.older()
        if not frames:
            return
        key = self.frame_key(frames[0][0])
        line = frames[0][1]
        here = (key, line)
        if here == self.last and frames[0][0].pc() not in self.keep:
            return  # one statement, more than one row
        self.last = here
        keys = [self.frame_key(f) for f, _ in frames]
        # A frame not on the stack at the step before is a new call, even
        # of the same function from the same place.
        for k in keys:
            if k not in self.previous_keys:
                self.seen_lines[k] = 0
                self.frame_ids[k] = self.next_frame_id
                self.next_frame_id += 1
        self.previous_keys = set(keys)
        for k, (_, l) in zip(keys, frames):
            self.seen_lines[k] = max(self.seen_lines[k], l)
        self.lifetimes(frames)
        self.places = {}
        values = []
        for (frame, at), k in zip(frames, keys):
            values.append(self.variables(frame, at, k))
        self.frame_names = {}
        self.frame_calls = {}
        self.reached = set()  # the blocks a pointer of this step points into
        for ((frame, _), entries), k in zip(zip(frames, values), keys):
            self.frame_names[id(entries)] = display_name(frame.name())
            self.frame_calls[id(entries)] = self.frame_ids[k]
            for name, value in entries:
                self.register(value, name, entries, 0)
        out = []
        for (frame, at), k, entries in zip(frames, keys, values):
            self.here = entries
            shown = []
            for name, value in entries:
                node, flag = self.render(value, 0)
                item = {"name": name, "value": node}
                if flag:
                    item["state"] = flag
                shown.append(item)
            raw = frame.name()
            name = display_name(raw)
            entry = {"function": name, "line": at, "call": self.frame_ids[k], "variables": shown}
            if raw.replace("(anonymous namespace)::", "") != name:
                entry["full_name"] = raw.replace("(anonymous namespace)::", "")
            out.append(entry)
        step = {"line": line, "events": len(self.events), "frames": out}
        heap = self.heap()
        if heap:
            step["heap"] = heap
        self.steps.append(step)

    def lifetimes(self, frames):
        """Objects made and destroyed, by the constructors and destructors
        running now against those running at the step before."""
        building, dying = set(), set()
        for frame, _ in frames:
            kind = role(display_name(frame.name()))
            if kind:
                try:
                    this = int(frame.read_var("this"))
                except (ValueError, gdb.error):
                    continue
                (building if kind == "ctor" else dying).add(this)
        self.made_now = self.building - building
        self.gone_now = self.dying - dying
        self.gone = (self.gone | self.gone_now) - building
        self.building, self.dying = building, dying

    def variables(self, frame, line, key):
        """(name, value) of the frame's variables in scope: the
        arguments, then the locals whose definition has run."""
        arguments, locals_ = [], []
        seen = set()
        block = frame.block()
        while block is not None:
            for symbol in block:
                if not (symbol.is_variable or symbol.is_argument) or symbol.name in seen:
                    continue
                if symbol.name.startswith("__") or getattr(symbol, "is_artificial", False) and symbol.name != "this":
                    continue  # the compiler's own, such as a destructor's __in_chrg
                seen.add(symbol.name)
                if symbol.is_argument:
                    arguments.append(symbol)
                elif symbol.line < line or (symbol.line == line and self.seen_lines[key] > line):
                    locals_.append(symbol)
            if block.function is not None:
                break
            block = block.superblock
        locals_.sort(key=lambda s: s.line)
        out = []
        for symbol in arguments + locals_:
            try:
                value = symbol.value(frame)
            except (gdb.error, RuntimeError):
                continue
            out.append((symbol.name, value))
        return out

    # ------------------------------------------------------------ values

    def register(self, value, name, frame_entries, depth):
        """Notes where each variable, member and element lies, so that a
        pointer can name what it points to."""
        if depth > DEPTH:
            return
        t = value.type.strip_typedefs()
        if t.code in (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF) or name == "this":
            return
        try:
            address = int(value.address) if value.address is not None else None
        except gdb.error:
            return
        if address is None or value.is_optimized_out:
            return
        self.places.setdefault(address, []).append((type_key(t), name, id(frame_entries)))
        if t.code == gdb.TYPE_CODE_ARRAY and is_char(t.target()):
            # Drawn as its text: a pointer to its first character points to it.
            self.places[address].append((type_key(t.target()), name, id(frame_entries)))
        elif t.code == gdb.TYPE_CODE_ARRAY:
            low, high = t.range()
            for i in range(low, min(high, low + ELEMENTS - 1) + 1):
                self.register(value[i], "%s[%d]" % (name, i), frame_entries, depth + 1)
        elif t.code == gdb.TYPE_CODE_STRUCT and not std_name(t).startswith("std::"):
            for field in t.fields():
                if field.artificial or not hasattr(field, "bitpos"):
                    continue
                if field.is_base_class:
                    self.register(value[field], name, frame_entries, depth + 1)
                elif field.name:
                    self.register(value[field], "%s.%s" % (name, field.name), frame_entries, depth + 1)

    def place(self, address, target):
        """The name of the variable, member or element of this type at
        address, and where it is ({call, path}: its frame's call and its
        path there), or (None, None)."""
        if address in self.streams:
            return self.streams[address], None
        wanted = type_key(target)
        for kind, name, owner in reversed(self.places.get(address, [])):
            if kind == wanted or target.strip_typedefs().code == gdb.TYPE_CODE_VOID:
                where = {"call": self.frame_calls[owner], "path": name}
                if owner == id(self.here):
                    return name, where
                return "%s in %s" % (name, self.frame_names[owner]), where
        return None, None

    def flag(self, address):
        if address in self.made_now:
            return "new"
        if address in self.building:
            return "building"
        if address in self.dying:
            return "dying"
        if address in self.gone:
            return "gone"
        return None

    def render(self, value, depth):
        """A value in the step format (../steps.schema.json): a text for a
        number, a character or a truth value; an object with its "members",
        an array with its "elements", a "text" in the lesson's characters, a
        pointer or a reference by its "address" (and what it points "to",
        its "target"), or a "type" shown by its name. With it, a state for
        an object just made or destroyed."""
        t = value.type.strip_typedefs()
        code = t.code
        try:
            if code in (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF):
                return self.pointer(value.referenced_value().address, t.target(), depth, True), None
            if code == gdb.TYPE_CODE_PTR:
                return self.pointer(value, t.target(), depth, False), None
            if code == gdb.TYPE_CODE_BOOL:
                return ("true" if bool(value) else "false"), None
            if is_char(t):
                return char_text(int(value)), None
            if code in (gdb.TYPE_CODE_INT, gdb.TYPE_CODE_CHAR):
                return str(int(value)), None
            if code == gdb.TYPE_CODE_FLT:
                return repr(float(value)), None
            if code == gdb.TYPE_CODE_ENUM:
                return str(value).replace("(anonymous namespace)::", ""), None
            if code == gdb.TYPE_CODE_ARRAY:
                return self.array(value, t, depth), None
            if code in (gdb.TYPE_CODE_STRUCT, gdb.TYPE_CODE_UNION):
                address = int(value.address) if value.address is not None else None
                return self.object(value, t, depth), self.flag(address)
            if code in (gdb.TYPE_CODE_MEMBERPTR, gdb.TYPE_CODE_METHODPTR):
                return self.member_pointer(value), None
            return str(value), None
        except gdb.MemoryError:
            return "(cannot be read)", None
        except gdb.error as error:
            return "(%s)" % error, None

    def member_pointer(self, value):
        text = str(value)
        match = re.search(r"<([^<>]*(?:<[^<>]*>[^<>]*)*)>\s*$", text)
        if match:
            return "&" + re.sub(r"\(.*\)$", "", match.group(1))
        return text

    def array(self, value, t, depth):
        low, high = t.range()
        element = t.target()
        count = high - low + 1
        if is_char(element):
            if value.address is not None:
                data = bytes(gdb.selected_inferior().read_memory(value.address, count))
            else:  # a value gdb holds apart from the program's memory
                data = bytes(int(value[i]) & 0xFF for i in range(low, high + 1))
            end = data.find(b"\0")
            return {"text": text_of(data if end < 0 else data[:end])}
        shown = []
        for i in range(low, low + min(count, ELEMENTS)):
            node, flag = self.render(value[i], depth + 1)
            shown.append(node)
        out = {"elements": shown}
        if count > ELEMENTS:
            out["length"] = count
        return out

    def object(self, value, t, depth):
        viewer = gdb.default_visualizer(value)
        if viewer is not None:
            return self.visualized(viewer, value, depth)
        name = std_name(value.type)
        if std_name(t).startswith("std::") or depth > DEPTH:
            return {"type": name}
        members = []
        for field in t.fields():
            if field.artificial or not hasattr(field, "bitpos"):
                continue  # the vtable's pointer; static members
            if field.is_base_class:
                node, _ = self.render(value[field], depth + 1)
                members.append({"name": display_name(field.name), "value": node, "base": True})
            elif field.name:
                node, _ = self.render(value[field], depth + 1)
                members.append({"name": field.name, "value": node})
        return {"members": members}

    def visualized(self, viewer, value, depth):
        """A library type through its gdb pretty-printer: std::string as its
        text, std::optional and the like by what they hold."""
        shown = viewer.to_string() if hasattr(viewer, "to_string") else None
        if hasattr(shown, "length") and hasattr(shown, "address") and not isinstance(shown, gdb.Value):
            length = shown.length if shown.length >= 0 else TEXT
            data = bytes(gdb.selected_inferior().read_memory(shown.address, min(length, TEXT)))
            if shown.length < 0:
                data = data.split(b"\0")[0]
            return {"text": text_of(data)}
        if isinstance(shown, gdb.Value):
            return self.render(shown, depth + 1)[0]
        children = []
        if hasattr(viewer, "children") and depth <= DEPTH:
            for i, (name, child) in enumerate(viewer.children()):
                if i >= ELEMENTS:
                    break
                node = self.render(child, depth + 1)[0] if isinstance(child, gdb.Value) else str(child)
                children.append({"name": name, "value": node})
        label = str(shown) if shown is not None else std_name(value.type)
        if children:
            return {"type": label, "members": children}
        return {"type": label}

    def pointer(self, value, target, depth, reference):
        address = int(value)
        node = {"address": "0x%x" % address}
        if reference:
            node["reference"] = True
        if address == 0:
            node["address"] = "nullptr"
            return node
        target_type = target.strip_typedefs()
        if target_type.code == gdb.TYPE_CODE_FUNC:
            match = re.search(r"<(.+)>$", str(value))  # gdb names the function it points to
            if match:
                node["to"] = match.group(1)
            return node
        name, where = self.place(address, target)
        block = self.block(address)
        if block is not None and block[3] is not None:
            node["to"] = "a block given back with delete"
            node["released"] = True
            return node
        if name:
            node["to"] = name
        if where is not None and block is None:
            node["place"] = where
        if block is not None:
            self.reached.add(block[0])
            node["block"] = "0x%x" % block[0]
            if target_type.code != gdb.TYPE_CODE_VOID:
                self.block_types[block[0]] = target_type
        if is_char(target_type) and not reference:
            node["target"] = {"text": self.text_at(address)}
            if block is not None:
                node["heap"] = "%d bytes on the free store" % block[1]
            return node
        if block is not None:
            start, size, taken, _ = block
            width = max(1, target_type.sizeof)
            count = size // width
            first = gdb.Value(start).cast(target_type.pointer())
            elements = [self.render(first[i], depth + 1)[0] for i in range(min(count, ELEMENTS))]
            node["heap"] = "%s[%d] on the free store" % (std_name(target), count)
            node["target"] = {"elements": elements}
            if (address - start) % width == 0 and address != start:
                node["index"] = (address - start) // width
            if taken == len(self.steps):
                node["taken_now"] = True
            return node
        if depth < 2 and target_type.code != gdb.TYPE_CODE_VOID:
            node["target"], flag = self.render(value.dereference(), depth + 1)
            if flag:
                node["state"] = flag
        return node

    def heap(self):
        """The free store at this step: each block taken with new and not
        given back, in the order taken, with its cells (read as what the
        last pointer into it pointed to) and whether no pointer of the
        step reaches it any more (leaked)."""
        live = sorted(
            (taken, start, size) for start, (size, taken, released) in self.blocks.items() if released is None
        )
        out = []
        for taken, start, size in live:
            if start not in self.block_numbers:
                self.block_numbers[start] = len(self.block_numbers) + 1
            entry = {"address": "0x%x" % start, "size": size, "number": self.block_numbers[start]}
            element = self.block_types.get(start)
            try:
                if element is None:
                    entry["type"] = "%d bytes" % size
                elif is_char(element):
                    entry["type"] = "char[%d]" % size
                    entry["cells"] = {"text": self.text_at(start)}
                else:
                    width = max(1, element.sizeof)
                    count = size // width
                    entry["type"] = "%s[%d]" % (std_name(element), count)
                    first = gdb.Value(start).cast(element.pointer())
                    entry["cells"] = {"elements": [self.render(first[i], 1)[0] for i in range(min(count, ELEMENTS))]}
                    if count > ELEMENTS:
                        entry["cells"]["length"] = count
            except gdb.MemoryError:
                entry["cells"] = {"text": "(cannot be read)"}
            if taken == len(self.steps):
                entry["taken_now"] = True
            out.append(entry)
        # (A pointer held in a block reaches a block too: its cells are read above.)
        for entry in out:
            if int(entry["address"], 16) not in self.reached:
                entry["leaked"] = True
        self.last_heap = out
        return out

    def block(self, address):
        """(start, size, step taken, step released or None) of the block
        taken with new that holds address, or None."""
        for start, (size, taken, released) in self.blocks.items():
            if start <= address < start + max(size, 1):
                return start, size, taken, released
        return None

    def text_at(self, address):
        inferior = gdb.selected_inferior()
        data = b""
        try:
            while len(data) < TEXT:
                chunk = bytes(inferior.read_memory(address + len(data), 16))
                end = chunk.find(b"\0")
                if end >= 0:
                    return text_of(data + chunk[:end])
                data += chunk
        except gdb.MemoryError:
            pass
        return text_of(data)

    def fault(self):
        """A stop at a signal that a statement raised: that statement is a
        step (the last), where it is not the step before."""
        if self.statements:
            self.record()

    def end(self, status):
        """The last step: the program has ended, its whole transcript shown."""
        end = {"end": True, "events": len(self.events)}
        # What the program still held when it ended: leaked, as the last step drew it.
        held = [
            dict(entry, leaked=True) for entry in self.last_heap if self.blocks[int(entry["address"], 16)][2] is None
        ]
        for entry in held:
            entry.pop("taken_now", None)
        if held:
            end["heap"] = held
        self.steps.append(end)
