"""The line map of a CP932 copy: where each place of the copy that the web
build compiles came from in the edited source, as the escaper
(cmake/cp932/escape_literals.cmake, run with LINE_MAP) wrote it.

    places = LineMap.read(path)
    line, column = places.source_place(line, column)   # the copy's, in bytes -> the source's, in bytes

A record of the map is "same L C l c" (from the copy's line L, byte column C
on, up to the next record, the copy is the source's text from line l,
column c on) or "escape L C l c" (up to the next record, the copy is the
escapes of the one character at l c). The copy's lines are numbered as the
compiler numbers them in its messages about the source (the copy's own
#line directive makes its first line of the source's text line 1), so a
message's place is looked up as the compiler gives it."""
import bisect
import os
import stat

MOST = 8 << 20  # bytes of a map: a record for each character of a 64 KiB source, and more


class LineMapError(Exception):
    pass


def read_written(path, most):
    """The text of a file a build wrote in its folder, with care: a regular
    file (no link followed, nothing that blocks) of at most most bytes."""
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
        if not records or records[0][0] != (1, 1):
            raise LineMapError("%s does not begin at the copy's first line" % name)
        return cls(records)

    def source_place(self, line, column):
        """The source's (line, byte column) of the copy's, both from 1."""
        at = bisect.bisect_right(self.keys, (line, column)) - 1
        (copy_line, copy_column), kind, (source_line, source_column) = self.records[max(at, 0)]
        if kind == "escape":
            return source_line, source_column
        if line == copy_line:
            return source_line, source_column + column - copy_column
        return source_line + line - copy_line, column
