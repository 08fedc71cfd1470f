"""Compiler and linker messages as structured diagnostics: GCC's and
Clang's "file:line:column: severity: text" lines (the web build's refusal
of a character that CP932 lacks and the assembler's errors have no
column), and the linker's lines, which name no place in the source."""
import re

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


def from_copy(found, places):
    """The places of messages about a copy (the web build's CP932 copy,
    whose #line names the source) taken back to the source's, through the
    copy's line map (linemap.LineMap); columns stay in bytes. A message
    without a column keeps none."""
    for entry in found:
        if entry["line"]:
            entry["line"], column = places.source_place(entry["line"], entry["column"] or 1)
            if entry["column"]:
                entry["column"] = column
    return found


def in_characters(found, source_text):
    """Columns counted in characters of the source's line, from 1, as the
    compilers' are counted in bytes. Lines are the compilers': parted by
    line feeds alone."""
    lines = source_text.split("\n")
    for entry in found:
        line, column = entry["line"], entry["column"]
        if line and column and line <= len(lines):
            encoded = lines[line - 1].encode("utf-8", "surrogateescape")
            # A byte inside a character counts as that character.
            entry["column"] = len(encoded[: column - 1].decode("utf-8", "ignore")) + 1
    return found
