"""Compiler and linker messages as structured diagnostics: GCC's and
Clang's "file:line:column: severity: text" lines (the web build's refusal
of a character that CP932 lacks and the assembler's errors have no
column), and the linker's lines, which name no place in the source."""
import difflib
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


def in_characters(found, source_lines, copy_lines=None):
    """Columns counted in characters of the source's line, from 1. The
    compilers count bytes: of the source itself, or of the copy it was
    compiled from (the web build's, whose literals are escapes), whose
    column is taken back to the source's line by matching the two."""
    for entry in found:
        line, column = entry["line"], entry["column"]
        if not line or not column or line > len(source_lines):
            continue
        text = source_lines[line - 1]
        if copy_lines is not None and line <= len(copy_lines):
            copy = copy_lines[line - 1]
            at = len(copy.encode("utf-8")[: column - 1].decode("utf-8", "replace"))
            mapped = 0
            for a, b, size in difflib.SequenceMatcher(None, copy, text, autojunk=False).get_matching_blocks():
                if a <= at:
                    mapped = b + min(at - a, size)
            entry["column"] = min(mapped, len(text)) + 1
        else:
            entry["column"] = len(text.encode("utf-8")[: column - 1].decode("utf-8", "replace")) + 1
    return found
