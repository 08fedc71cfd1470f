"""Compiler and linker messages as structured diagnostics: GCC's and
Clang's "file:line:column: severity: text" lines (the web build's refusal
of a character that CP932 lacks and the assembler's errors have no
column), and the linker's lines, which name no place in the source."""
import re

from workbench import linemap

MOST = 200  # diagnostics of one build; a long template error says enough before that

_LOCATED = re.compile(
    r"^(?P<file>[^\s:][^:]*):(?P<line>\d+):(?:(?P<column>\d+):)? "
    r"(?P<severity>fatal error|error|warning|note|Error|Warning): (?P<text>.*)$"
)
_TOOL = re.compile(r"^\S+: (?P<severity>fatal error|error|warning): ")


def _severity(word):
    word = word.lower()
    return "error" if word == "fatal error" else word


def parse(output, source):
    """[{line, column, severity, text, file?}] from a compile's output;
    line and column are null where the message names no place in the
    source, and file names the other file (a header) where there is one."""
    found = []
    for raw in output.splitlines():
        match = _LOCATED.match(raw)
        if match:
            entry = {
                "severity": _severity(match.group("severity")),
                "text": match.group("text").strip(),
                "line": None,
                "column": None,
            }
            if match.group("file") == source:
                entry["line"] = int(match.group("line"))
                entry["column"] = int(match.group("column")) if match.group("column") else None
            else:
                entry["file"] = match.group("file")
            found.append(entry)
        elif _TOOL.match(raw) or "undefined reference" in raw:
            tool = _TOOL.match(raw)
            found.append(
                {
                    "severity": _severity(tool.group("severity")) if tool else "error",
                    "text": raw.strip(),
                    "line": None,
                    "column": None,
                }
            )
        if len(found) >= MOST:
            break
    return found


def in_source(found, source_text, source, copy=None, numbered=True):
    """The places of messages about source (whose text is source_text) as
    the lines of its text and the characters of their lines, from 1: the
    compilers name the lines that #line directives number, and count
    columns in bytes. copy: (its text, its linemap.LineMap) where the
    messages are about the web build's CP932 copy, whose #line names the
    source; its places are taken back to the source's through the map.
    numbered=False: the lines are the text's own already (the escaper's). A
    place that is none of the source's becomes none (null)."""
    lines = source_text.split("\n")
    for entry in found:
        if not entry["line"]:
            continue
        if not numbered:
            place = (entry["line"], entry["column"])
        elif copy is None:
            line = linemap.physical_line(source_text, entry["line"], source)
            place = None if line is None else (line, entry["column"])
        else:
            line = linemap.physical_line(copy[0], entry["line"], source)
            place = None if line is None else copy[1].source_place(line, entry["column"] or 1)
            if place is not None and not entry["column"]:
                place = (place[0], None)
        if place is None or place[0] > len(lines):
            entry["line"] = entry["column"] = None
            continue
        entry["line"], column = place
        if column:
            text = lines[entry["line"] - 1]
            # The compilers count no byte order mark; the editor shows it.
            mark = 1 if entry["line"] == 1 and text.startswith("\ufeff") else 0
            encoded = text[mark:].encode("utf-8", "surrogateescape")
            # A byte inside a character counts as that character.
            entry["column"] = mark + len(encoded[: column - 1].decode("utf-8", "ignore")) + 1
    return found
