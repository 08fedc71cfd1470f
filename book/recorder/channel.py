"""The one channel between the recorder and gdb (or a wrapper that gdb runs
under): gdb's standard input is one end of a socket pair. The recorder
writes the request (run-request.schema.json) into it and ends its half;
the tracer reads the request to its end and writes the result
(run-result.schema.json) back through the same socket. A wrapper (the
workbench's sandbox) reads the request on its standard input, hands gdb a
socket of its own, and writes the result it was given back, with its own
additions. Each record is checked against its schema where it is written
and where it is read; what comes back is bounded in size before it is
decoded. Used by record.py, tracer.py (inside gdb) and such a wrapper.

The folder's files that a request asks to keep are read here with care,
since the program could have put anything there: no link followed, regular
files only, nothing that blocks, each bounded before it is read."""
import json
import os
import stat

HERE = os.path.dirname(os.path.abspath(__file__))
SCHEMAS = {name: os.path.join(HERE, "run-%s.schema.json" % name) for name in ("request", "result")}
REQUEST_BYTES = 4 << 20  # a request: paths, a few small files


class ChannelError(Exception):
    """A record that is not one the recorder writes, or that could not be
    passed; never carries the record's own text."""


_validators = {}


def _validator(name):
    if name not in _validators:
        import jsonschema

        with open(SCHEMAS[name], encoding="utf-8") as handle:
            _validators[name] = jsonschema.Draft202012Validator(json.load(handle))
    return _validators[name]


def check(name, record):
    """Raises ChannelError where record is not a valid request or result
    (name), saying where, not what it holds."""
    import jsonschema

    error = jsonschema.exceptions.best_match(_validator(name).iter_errors(record))
    if error is not None:
        where = "/".join(str(part) for part in error.absolute_path) or "its top"
        raise ChannelError("the run's %s is not one the recorder writes (at %s)" % (name, where[:200]))


def encode(name, record):
    """The record's bytes, checked first."""
    check(name, record)
    return json.dumps(record, ensure_ascii=True, separators=(",", ":")).encode("ascii")


def decode(name, data):
    """The record in data (bytes), checked."""
    try:
        record = json.loads(data.decode("ascii"))
    except (UnicodeDecodeError, ValueError):
        raise ChannelError("the run's %s is not one the recorder writes (not JSON)" % name)
    check(name, record)
    return record


def read_all(fd, most, name):
    """Reads fd (blocking) to its end, at most `most` bytes."""
    data = bytearray()
    while True:
        chunk = os.read(fd, 65536)
        if not chunk:
            return bytes(data)
        data += chunk
        if len(data) > most:
            raise ChannelError("the run's %s is larger than %d bytes" % (name, most))


def write_all(fd, data):
    view = memoryview(data)
    while view:
        view = view[os.write(fd, view) :]


# ------------------------------------------------------------ the folder's files


def put_files(folder, files):
    """Writes the request's files (name: hex) into folder, which is new."""
    for name, data in (files or {}).items():
        fd = os.open(os.path.join(folder, name), os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o644)
        try:
            write_all(fd, bytes.fromhex(data))
        finally:
            os.close(fd)


def read_regular(path, most):
    """The bytes of path, a regular file of at most `most` bytes, or None:
    a link is not followed, a FIFO or device not waited on, a larger file
    not read past its bound."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_NOCTTY)
    except OSError:
        return None
    try:
        info = os.fstat(fd)
        if not stat.S_ISREG(info.st_mode) or info.st_size > most:
            return None
        data = bytearray()
        while len(data) <= most:
            chunk = os.read(fd, most + 1 - len(data))
            if not chunk:
                return bytes(data)
            data += chunk
        return None
    except OSError:
        return None
    finally:
        os.close(fd)


def take_files(folder, keep):
    """The folder's files as keep asks ({files, bytes}): name: hex. Raises
    ChannelError (one sentence whatever was found) where the folder holds
    anything else: a link, a FIFO, a folder, a larger file, too many."""
    refusal = ChannelError(
        "it left in its folder something other than at most %d regular files of at most %d bytes each"
        % (keep["files"], keep["bytes"])
    )
    found = {}
    with os.scandir(folder) as entries:
        for entry in entries:
            if len(found) >= keep["files"]:
                raise refusal
            data = read_regular(entry.path, keep["bytes"])
            if data is None:
                raise refusal
            found[entry.name] = data.hex()
    return found
