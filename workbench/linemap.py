"""The line map of a CP932 copy: where each place of the copy that the web
build compiles came from in the edited source, as the escaper
(cmake/cp932/escape_literals.cmake, run with LINE_MAP) wrote it.

    places = LineMap.read(path)
    line, column = places.source_place(line, column)   # the copy's, in bytes -> the source's, in bytes

A record of the map is "same L C l c" (from the copy's line L, byte column C
on, up to the next record, the copy is the source's text from line l,
column c on) or "escape L C l c" (up to the next record, the copy is the
escapes of the one character at l c). Lines are the files' own, as line
feeds part them; the copy's first is its #line directive, which no record
covers.

A compiler names lines as #line directives number them: physical_line
finds the file's own line that a message names, in the copy as in the
source, following the directives (the copy's, and any of the source's)."""
import bisect
import functools
import os
import re
import stat

MOST = 8 << 20  # bytes of a map: a record for each character of a 64 KiB source, and more

# A #line directive on a line of its own, with its number and file name.
_DIRECTIVE = re.compile(r'^[ \t]*#[ \t]*line[ \t]+(\d+)(?:[ \t]+"((?:[^"\\]|\\.)*)")?[ \t]*(?://.*|/\*.*)?\r?$')


def physical_line(text, line, name):
    """The line of text (parted by line feeds, from 1) that a compiler's
    message about the file name calls line, following text's #line
    directives; None where no line of text is so called. A directive that
    names another file numbers that file's lines, until one names name (or
    its path escaped as a string literal) again. Directives are found on
    lines of their own, as the escaper and a learner write them."""
    for first, number, last in _numbered(text, name):
        if number <= line <= number + last - first:
            return first + line - number
    return None


@functools.lru_cache(maxsize=8)  # the messages of one build ask of the same two texts
def _numbered(text, name):
    """[(first line, its number, last line)] of text's runs of name's lines."""
    lines = text.split("\n")
    runs, first, number, own = [], 1, 1, True
    for at, one in enumerate(lines, 1):
        match = _DIRECTIVE.match(one)
        if match is None:
            continue
        if own:
            runs.append((first, number, at - 1))
        named = match.group(2)
        if named is not None:
            own = re.sub(r"\\(.)", r"\1", named) == name
        first, number = at + 1, int(match.group(1))
    if own:
        runs.append((first, number, len(lines)))
    return tuple(runs)


class LineMapError(Exception):
    pass


def read_written(path, most):
    """The text of a file a build wrote in its folder, with care: a regular
    file (no link followed, nothing that blocks) of at most most bytes;
    LineMapError where it is not one."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError as error:
        raise LineMapError("%s cannot be read: %s" % (path, error.strerror)) from None
    try:
        info = os.fstat(fd)
        if not stat.S_ISREG(info.st_mode):
            raise LineMapError("%s is not a regular file" % path)
        if info.st_size > most:
            raise LineMapError("%s is larger than %d bytes" % (path, most))
        data = os.read(fd, most + 1)
        if len(data) > most:
            raise LineMapError("%s is larger than %d bytes" % (path, most))
    finally:
        os.close(fd)
    return data.decode("utf-8", "surrogateescape")


class LineMap:
    def __init__(self, records):
        self.records = records  # [((copy line, column), kind, (source line, column))], in the copy's order
        self.keys = [place for place, _, _ in records]

    @classmethod
    def read(cls, path):
        return cls.parse(read_written(path, MOST), path)

    @classmethod
    def parse(cls, text, name="the line map"):
        records = []
        for number, line in enumerate(text.split("\n"), 1):
            if not line:
                continue
            words = line.split(" ")
            if len(words) != 5 or words[0] not in ("same", "escape") or not all(w.isdigit() for w in words[1:]):
                raise LineMapError("%s:%d: not a record of a line map: %r" % (name, number, line[:80]))
            copy, source = (int(words[1]), int(words[2])), (int(words[3]), int(words[4]))
            if min(copy + source) < 1 or records and copy < records[-1][0]:
                raise LineMapError("%s:%d: a place out of order" % (name, number))
            records.append((copy, words[0], source))
        if not records:
            raise LineMapError("%s has no record" % name)
        return cls(records)

    def source_place(self, line, column):
        """The source's (line, byte column) of the copy's, both from 1, or
        None where the copy's text is not the source's (its #line)."""
        at = bisect.bisect_right(self.keys, (line, column)) - 1
        if at < 0:
            return None
        (copy_line, copy_column), kind, (source_line, source_column) = self.records[at]
        if kind == "escape":
            return source_line, source_column
        if line == copy_line:
            return source_line, source_column + column - copy_column
        return source_line + line - copy_line, column
