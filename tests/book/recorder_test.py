#!/usr/bin/env python3
"""The recorder (book/recorder/) as a library, as another Python program
calls it: a session recorded from a source named by a relative path has
its steps, and a program recorded against a source it was not built from
is refused, rather than recorded with no steps; bytes that are no text,
read through a pointer not yet set, show as escapes.

Then its channel without gdb: a stand-in for gdb reads the request the
recorder wrote on its standard input and writes a result back through it;
the recorder reads that result, and refuses a malformed one, a result past
its bound, and a request that is not one it writes.

    recorder_test.py --gdb GDB --bin DIR --source-dir DIR"""
import argparse
import os
import re
import stat
import sys
import tempfile
import unicodedata

from book.recorder import channel
from book.recorder import record
from book.recorder import transcript
from tests.book import outcome


HERE = os.path.dirname(os.path.abspath(__file__))

# Stands in for gdb: says on the terminal what the request asked, and gives
# back the result that writing it makes, or, as its name says, a malformed
# one or one without end.
STAND_IN = """#!/usr/bin/python3
import json, os, sys
from book.recorder import channel
request = channel.decode("request", channel.read_all(0, channel.REQUEST_BYTES, "request"))
said = json.dumps([request["input"], request["step_limit"], request["steps"], request.get("files"),
                   request["environment"]["BOOK_INPUT_BYTES"]]).encode()
terminal = os.open(request["terminal"], os.O_WRONLY | os.O_NOCTTY)
os.write(terminal, said)
result = {"events": [{"kind": "write", "fd": 1, "data": said.hex(), "line": None}], "exit": 3, "signal": None,
          "waiting": False, "steps": {"steps": [], "status": 3, "cut": False, "limit": 5, "waiting": False}}
how = os.path.basename(sys.argv[0])
if how == "malformed":
    result["events"][0]["fd"] = 7
    data = json.dumps(result).encode()
elif how == "endless":
    data = b"[" * (4 << 20)
else:
    data = channel.encode("result", result)
channel.write_all(0, data)
"""


def channel_failures(folder):
    failures = []
    for how in ("good", "malformed", "endless"):
        with open(os.path.join(folder, how), "w") as handle:
            handle.write(STAND_IN)
        os.chmod(os.path.join(folder, how), stat.S_IRWXU)
    kakei = {"kakei.txt": b"1500".hex()}

    def stand_in(how, **keywords):
        run = tempfile.mkdtemp(dir=folder)
        return record.record("/bin/true", "/dev/null", ["12", "30"], True, run, os.path.join(folder, how), **keywords)

    session = stand_in("good", steps=False, step_limit=5, files=kakei, keep={"files": 2, "bytes": 16})
    said = '[{"bytes": 6, "ends": true}, 5, false, {"kakei.txt": "31353030"}, "6"]'
    if session.screen.decode() != said or session.status != 3 or session.files != {"kakei.txt": b"1500"}:
        failures.append(
            "the stand-in was asked %s and gave back %s, status %s, files %s, not %s"
            % (session.screen, session.events, session.status, session.files, said)
        )
    for how, keywords, wanted in (
        ("malformed", {}, "not one the recorder writes"),
        ("endless", {"result_bytes": 1 << 20}, "larger than"),
        ("good", {"files": kakei, "keep": {"files": 0, "bytes": 16}}, "left in its folder"),
        ("good", {"files": kakei, "keep": {"files": 1, "bytes": 3}}, "left in its folder"),
        ("good", {"files": {"../up": "00"}}, "not one the recorder writes"),
        ("good", {"step_limit": 0}, "not one the recorder writes"),
    ):
        try:
            stand_in(how, **keywords)
            failures.append("a run given %s and %s is not refused" % (how, keywords))
        except record.RecordError as error:
            if wanted not in str(error):
                failures.append("a run given %s and %s is refused for another reason: %s" % (how, keywords, error))
    try:
        channel.decode("result", b'{"error": "x", "limit": "the moon"}')
        failures.append("a result that names no limit of the recorder's is read")
    except channel.ChannelError:
        pass
    return failures


def texts_in(node):
    if isinstance(node, dict):
        return ([node["text"]] if "text" in node else []) + [t for value in node.values() for t in texts_in(value)]
    if isinstance(node, list):
        return [t for value in node for t in texts_in(value)]
    return []


def uninitialised_bytes(args, folder):
    """namelist01's pointers before they are set point at bytes that are no
    text: each such byte is shown as \\xNN, never as a character that a
    console shows as a box (a control, CP932's user-defined codes)."""
    names = ["山田", "鈴木", "佐藤", "田中"]
    run = tempfile.mkdtemp(dir=folder)
    session = record.record(
        os.path.join(args.bin, "namelist01"), os.path.join("objects", "namelist01.cpp"), names, False, run, args.gdb
    )
    texts = set(texts_in(session.steps))
    boxes = sorted(t for t in texts if any(unicodedata.category(c) in ("Cc", "Cf", "Co", "Cn") for c in t))
    failures = []
    if boxes:
        failures.append("namelist01's steps show characters that are no text: %s" % [ascii(t) for t in boxes[:3]])
    if not set(names) <= texts or not any(re.search(r"\\x[0-9a-f]{2}", t) for t in texts):
        failures.append("namelist01's steps show neither its names and some bytes as \\xNN: %s" % sorted(texts))
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--gdb", required=True)
    parser.add_argument("--bin", required=True)
    parser.add_argument("--source-dir", required=True)
    args = parser.parse_args()
    failures = []
    program = os.path.join(args.bin, "input01")
    os.chdir(args.source_dir)
    with tempfile.TemporaryDirectory() as folder:
        session = record.record(program, os.path.join("input", "input01.cpp"), ["12", "30"], False, folder, args.gdb)
        lines = ["".join(text for _, text, _ in line) for line in transcript.transcript_lines(session.events)]
        statements = [step for step in session.steps["steps"] if "line" in step]
        if session.status != 0 or not lines or "42" not in lines[-1]:
            failures.append("input01 typed 12 and 30 ends with %d, printing %s" % (session.status, lines))
        if not statements or statements[0]["frames"][0]["function"] != "main":
            failures.append(
                "input01 recorded from a relative path has no steps in main: %s" % session.steps["steps"][:2]
            )
        try:
            record.record(program, os.path.join("input", "input02.cpp"), ["1", "2"], False, folder, args.gdb)
            failures.append("input01 recorded against input02.cpp, the source it was not built from")
        except record.RecordError as error:
            if "no statements of" not in str(error):
                failures.append("input01 against input02.cpp is refused for another reason: %s" % error)
        failures += uninitialised_bytes(args, folder)
        failures += channel_failures(folder)
    return outcome.report(
        failures,
        "the recorder records from a relative path, refuses a source the program was not built from, "
        "and passes its records through its channel",
    )


if __name__ == "__main__":
    sys.exit(main())
