"""Runs of a lesson under gdb with the book's recorder (bookparts.py),
each in the sandbox through gdbbox.py, in a fresh folder bounded by the
kernel that goes with the sandbox: the steps of a learner's own run, and
the comparison of an edited build's sessions with the recorded ones, where
the sessions of a lesson that shares one folder are given the files the
session before left."""
import asyncio
import concurrent.futures
import difflib
import os
import shutil
import tempfile
import time

from workbench import bookparts
from workbench import gdbbox
from workbench import sandbox

# What a run's folder may hold when it ends, taken back for the next session
# that shares it (budget02's kakei.txt): a few small regular files.
KEEP = {"files": 4, "bytes": 64 << 10}


class RunFailed(Exception):
    """A run that gave no recording: why, and the limit it reached, if one."""

    def __init__(self, message, limit=None):
        super().__init__(" ".join(message.split()))  # one line, whatever gdb's words held
        self.limit = limit


def segments(line):
    return [{"kind": kind, "text": text, "src": tie} for kind, text, tie in line]


def text_of(line):
    return "".join(segment["text"] for segment in line)


def compare_lines(recorded, edited):
    """The edited run's lines against the recording's, each marked same,
    changed, added or removed."""
    matcher = difflib.SequenceMatcher(
        None, [text_of(line) for line in recorded], [text_of(line) for line in edited], autojunk=False
    )
    out = []
    for op, a1, a2, b1, b2 in matcher.get_opcodes():
        if op == "equal":
            out += [{"mark": "same", "line": edited[b1 + i], "was": recorded[a1 + i]} for i in range(a2 - a1)]
            continue
        pairs = min(a2 - a1, b2 - b1) if op == "replace" else 0
        out += [{"mark": "changed", "line": edited[b1 + i], "was": recorded[a1 + i]} for i in range(pairs)]
        out += [{"mark": "removed", "was": recorded[i]} for i in range(a1 + pairs, a2)]
        out += [{"mark": "added", "line": edited[i]} for i in range(b1 + pairs, b2)]
    return out


class Runs:
    def __init__(self, gdb, scratch, limits, slots, ro, book=None):
        self.gdb = gdb
        self.scratch = scratch
        self.limits = limits
        self.ro = ro  # what every run shows read-only beside its program
        self.book = book  # the built book, whose recordings a comparison is against
        self.pool = concurrent.futures.ThreadPoolExecutor(max_workers=slots, thread_name_prefix="run")

    # ------------------------------------------------------------ one run

    def _record(self, home, program, source, typed, eof, steps=True, files=None):
        """One session in home/work: {lines, exit (None when a signal ended
        it or it waits), signal, waiting, steps in the book's format, files
        (the folder's, name: hex)}. Where the learner's input did not end
        and the program reads past it, the run is cut at that read: it waits
        for input. files: the folder's files when it starts."""
        # The run's own cgroup holds gdb, the sandbox and the program: their
        # processes and their memory (the folder's tmpfs too) as a whole.
        with sandbox.Group(self.limits) as group:
            try:
                done = bookparts.record_run(
                    program,
                    source,
                    os.path.join(home, "work"),
                    typed,
                    eof,
                    self.gdb,
                    scratch=home,
                    wrapper=group.launcher() + gdbbox.WRAPPER,
                    seconds=self.limits["seconds"],
                    output=self.limits["output"],
                    steps=steps,
                    files=files,
                    keep=KEEP,
                    box={"limits": self.limits, "ro": self.ro, "scratch": os.path.join(home, "tmp")},
                    result_bytes=self.limits["log"] + 2 * KEEP["files"] * KEEP["bytes"] + (64 << 10),
                )
            except (bookparts.RecordError, OSError) as error:
                reached = group.reached()
                if reached:
                    raise RunFailed("The run was stopped: %s." % reached[1], reached[0])
                limit = getattr(error, "limit", None)
                # The page's sentence names the limit from this side's own
                # figures; a run's own words are never what it is told.
                said = {
                    "time": "The run was stopped: it ran longer than %g s." % self.limits["seconds"],
                    "output": "The run was stopped: it wrote more than %d bytes." % self.limits["output"],
                    "log": "The run was stopped: its recording is larger than %d bytes." % self.limits["log"],
                    "folder": "The run was stopped: its folder reached its bound of %d bytes or %d entries."
                    % (self.limits["folder"], self.limits["entries"]),
                    "files": "The run was refused: it left in its folder something other than at most %d regular "
                    "files of at most %d bytes each." % (KEEP["files"], KEEP["bytes"]),
                }
                if limit in said:
                    raise RunFailed(said[limit], limit)
                raise RunFailed("The run gave no recording: %s." % str(error).rstrip("."))
            reached = group.reached()
        if reached:
            raise RunFailed("The run was stopped: %s." % reached[1], reached[0])
        lines = [segments(line) for line in bookparts.transcript_lines(done.events)]
        return {
            "lines": lines,
            "exit": done.status,
            "signal": done.signal,
            "waiting": done.waiting,
            "steps": done.steps,
            "files": {name: data.hex() for name, data in done.files.items()},
        }

    def _home(self):
        home = tempfile.mkdtemp(prefix="run-", dir=os.path.join(self.scratch, "runs"))
        # Mount points: the run's folder and gdb's scratch are tmpfs mounts
        # in the sandbox's namespace (gdbbox.py), so these stay empty.
        os.mkdir(os.path.join(home, "work"))
        os.mkdir(os.path.join(home, "tmp"))
        return home

    def _one(self, program, source, typed, eof, files):
        home = self._home()
        try:
            done = self._record(home, program, source, typed, eof, files=files)
            del done["files"]
            return done
        finally:
            shutil.rmtree(home, ignore_errors=True)

    def _sessions(self, program, source, sessions, shared):
        """Every session, one after another, each in a fresh folder with the
        files that the one before left (they share one folder, as the book
        records them): [{lines, exit, signal, waiting, steps} or {error,
        limit}]."""
        home = self._home()
        files = None
        out = []
        try:
            for session in sessions:
                try:
                    # Compared by their lines alone: no steps, which take a stop at every statement.
                    done = self._record(home, program, source, session["typed"], session["eof"], False, files)
                    files = done.pop("files")
                    out.append(done)
                except RunFailed as failure:
                    out.append({"error": str(failure), "limit": failure.limit})
            return out
        finally:
            shutil.rmtree(home, ignore_errors=True)

    async def _all(self, program, source, sessions, shared):
        loop = asyncio.get_running_loop()
        if shared:
            return await loop.run_in_executor(self.pool, self._sessions, program, source, sessions, True)
        parts = [loop.run_in_executor(self.pool, self._sessions, program, source, [s], False) for s in sessions]
        return [found[0] for found in await asyncio.gather(*parts)]

    # ------------------------------------------------------------ answers

    async def steps(self, name, program, source, typed, eof, files=None):
        """A learner's run, stepped through; files (name: bytes) are in its
        folder when it starts (a kakei.txt of the learner's)."""
        start = time.monotonic()
        if files and (len(files) > KEEP["files"] or any(len(data) > KEEP["bytes"] for data in files.values())):
            raise RunFailed(
                "A run starts with at most %d files of at most %d bytes each." % (KEEP["files"], KEEP["bytes"]), "files"
            )
        loop = asyncio.get_running_loop()
        given = {key: data.hex() for key, data in files.items()} if files else None
        done = await loop.run_in_executor(self.pool, self._one, program, source, typed, eof, given)
        answer = {"lesson": name, "exit": done["exit"], "waiting": done["waiting"], "lines": done["lines"]}
        if done["signal"]:
            answer["signal"] = done["signal"]
        answer.update(steps=done["steps"], seconds=round(time.monotonic() - start, 3))
        return answer

    async def compare(self, name, program, source, lesson_source):
        """The edited build's sessions against the book's own recordings of
        the lesson (lesson_source, its file): the lesson is not run again."""
        start = time.monotonic()
        sessions, shared = bookparts.lesson_sessions(name)
        try:
            recorded = bookparts.recorded_sessions(self.book, name, lesson_source)
            edited = await self._all(program, source, sessions, shared)
        except bookparts.NoRecording as missing:
            # Nothing to hold the edit against: it is not run either.
            recorded = edited = [{"error": str(missing)[0].upper() + str(missing)[1:] + "."}] * len(sessions)
        answers = []
        for session, was, now in zip(sessions, recorded, edited):
            answer = {
                "caption": session["caption"],
                "typed": session["typed"],
                "eof": session["eof"],
                "recorded_exit": was.get("exit"),
            }
            if "error" in was:
                answer.update(error=was["error"], lines=[], differs=0)
            elif "error" in now:
                answer.update(error=now["error"], lines=[], differs=0)
                if now.get("limit"):
                    answer["limit"] = now["limit"]
            else:
                lines = compare_lines(was["lines"], now["lines"])
                answer.update(
                    exit=now["exit"],
                    waiting=now["waiting"],
                    lines=lines,
                    differs=sum(1 for line in lines if line["mark"] != "same"),
                )
                if now["signal"]:
                    answer["signal"] = now["signal"]
            answers.append(answer)
        return {"lesson": name, "sessions": answers, "seconds": round(time.monotonic() - start, 3)}

    def close(self):
        self.pool.shutdown(wait=False, cancel_futures=True)
