"""Compiler and linker messages as structured diagnostics: GCC's and
Clang's "file:line:column: severity: text" lines (the web build's refusal
of a character that CP932 lacks and the assembler's errors have no
column), and the linker's lines, which name no place in the source.

A learner reads them by their own lines. Each error or warning is an
entry, with its notes under it: GCC's context before it ("In instantiation
of ..." and each "required from ...", lines without a severity word) and
the notes after it, Clang's "in instantiation of ... requested here"
among them. A note about the lesson's own source is listed; one about
another file (the standard library's headers) is counted, folded, and
kept in the compiler's text (raw)."""
import re

from workbench import linemap

MOST = 200  # entries of one build; a long template error says enough before that
NOTES_MOST = 20  # notes listed under one entry; the rest are counted with the folded ones
RAW_MOST = 64 << 10  # characters of the compiler's text kept for the page

_PLACE = r"^(?P<file>[^\s:][^:]*):(?P<line>\d+):(?:(?P<column>\d+):)?"
_LOCATED = re.compile(_PLACE + r" (?P<severity>fatal error|error|warning|note|Error|Warning): (?P<text>.*)$")
# GCC's context of a message, its place and no severity word: "required from here",
# "required from 'X'", "recursively required by substitution of ...", "in 'constexpr' expansion of ...".
_CONTEXT = re.compile(_PLACE + r" {2,}(?P<text>\S.*)$")
# GCC's heading of a context, about a file and no line: "F: In instantiation of 'X':".
_HEADING = re.compile(r"^(?P<file>[^\s:][^:]*): (?P<text>In (?:instantiation|substitution) of .*):$")
# What else a compiler writes that is a message of its own, not a quoted line.
_OTHER = re.compile(r"^(?:In file included from |\s+from \S+:\d+[,:]$|[^\s:][^:]*: (?:In |At )|\d+ errors? generated)")
_TOOL = re.compile(r"^\S+: (?P<severity>fatal error|error|warning): ")


def _severity(word):
    word = word.lower()
    return "error" if word == "fatal error" else word


def _entry(match, severity, source, text=None):
    entry = {"severity": severity, "text": (text or match.group("text")).strip(), "line": None, "column": None}
    if match.group("file") == source:
        entry["line"] = int(match.group("line"))
        entry["column"] = int(match.group("column")) if match.group("column") else None
    else:
        entry["file"] = match.group("file")
    return entry


def _add_note(entry, note, fold=False):
    """Lists note under entry where it is about the source, else counts it."""
    if fold or "file" in note or len(entry["notes"]) >= NOTES_MOST:
        entry["folded"] = entry.get("folded", 0) + 1
    else:
        entry["notes"].append(note)


def parse(output, source):
    """[{line, column, severity, text, file?, notes, folded?}] from a
    compile's output, each an error or a warning (or a note or a linker's
    line with nothing before it to be under); line and column are null where
    the message names no place in the source, and file names the other file
    (a header) where there is one. notes: the notes under it that are about
    the source, each of the same form without notes; folded: how many more
    it has, unlisted (about other files, or past NOTES_MOST). GCC's details
    of a note (indented, "template argument deduction/substitution failed:"
    and what failed, even where it names the source's line or says "error")
    go with that note: under a folded one, they are folded."""
    found = []
    current = None  # the entry that the notes which follow are under
    context = []  # GCC's context lines, for the message that follows them
    heading = None  # GCC's "In instantiation of ...", for the context line that follows it
    substituting = False  # that heading was GCC's "In substitution of ...", a note's detail
    detail_folded = False  # the last note's details are folded with it
    for raw in output.splitlines():
        match = _LOCATED.match(raw)
        if match and _severity(match.group("severity")) != "note":
            if current is not None and substituting and detail_folded:
                # Why a folded candidate failed, which GCC says as an error of the header's.
                current["folded"] = current.get("folded", 0) + len(context) + 1
                context, heading, substituting = [], None, False
                continue
            if len(found) >= MOST:
                break
            current = _entry(match, _severity(match.group("severity")), source)
            current["notes"] = []
            for note in context:
                _add_note(current, note)
            context, heading, substituting, detail_folded = [], None, False, False
            found.append(current)
        elif match:
            note = _entry(match, "note", source)
            detail = match.group("text").startswith("  ")
            if current is None:
                # A note with no message before it to be under (the escaper's), an entry of its own.
                if len(found) >= MOST:
                    break
                note["notes"] = []
                found.append(note)
                under = note
            else:
                fold = detail and detail_folded
                if not detail:
                    detail_folded = "file" in note or len(current["notes"]) >= NOTES_MOST
                _add_note(current, note, fold)
                under = current
            for one in context:
                _add_note(under, one)
            context = []
        elif _CONTEXT.match(raw):
            match = _CONTEXT.match(raw)
            text = match.group("text") if heading is None else "%s, %s" % (heading, match.group("text"))
            context.append(_entry(match, "note", source, text))
            heading = None
        elif _HEADING.match(raw):
            heading = _HEADING.match(raw).group("text")
            substituting = heading.startswith("In substitution of")
        elif _TOOL.match(raw) or "undefined reference" in raw:
            if len(found) >= MOST:
                break
            tool = _TOOL.match(raw)
            current = {
                "severity": _severity(tool.group("severity")) if tool else "error",
                "text": raw.strip(),
                "line": None,
                "column": None,
                "notes": [],
            }
            found.append(current)
    return found


def raw_text(outputs, source, name):
    """The compilers' text for the page, at most RAW_MOST characters, from
    outputs, [(a step's output, whether its quoted lines are the source's)]:
    their messages, each place in source named as the file name, and the
    lines they quote of source, but none they quote of any other file
    (whatever file a learner's #include named, nothing of it but what the
    messages say), nor of the web build's copy (its escapes, not the
    source's text)."""
    kept = []
    for output, quotes in outputs:
        keep = quotes
        for line in output.splitlines():
            located = _LOCATED.match(line) or _CONTEXT.match(line)
            if located or _HEADING.match(line) or _OTHER.match(line) or _TOOL.match(line):
                keep = quotes and (not located or located.group("file") == source)
            elif not keep:
                continue
            kept.append(line.replace(source, name))
    text = "\n".join(kept)
    if len(text) > RAW_MOST:
        cut = text.rfind("\n", 0, RAW_MOST)
        cut = cut if cut > 0 else RAW_MOST
        text = text[:cut] + "\n[... %d more characters of the compiler's text]" % (len(text) - cut)
    return text


def _each(found):
    for entry in found:
        yield entry
        yield from entry.get("notes", ())


def in_source(found, source_text, source, copy=None, numbered=True):
    """The places of messages about source (whose text is source_text), the
    notes' too, as the lines of its text and the characters of their lines,
    from 1: the compilers name the lines that #line directives number, and
    count columns in bytes. copy: (its text, its linemap.LineMap) where the
    messages are about the web build's CP932 copy, whose #line names the
    source; its places are taken back to the source's through the map.
    numbered=False: the lines are the text's own already (the escaper's). A
    place that is none of the source's becomes none (null)."""
    lines = source_text.split("\n")
    for entry in _each(found):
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


def learners_first(found):
    """found with the entries tied to a line of the source (their own, or a
    note's) before those that are not, each kind in the compiler's order;
    and each entry's notes so."""
    for entry in found:
        entry.get("notes", []).sort(key=lambda note: note["line"] is None)
    return sorted(found, key=lambda entry: not any(one["line"] for one in [entry] + entry.get("notes", [])))
