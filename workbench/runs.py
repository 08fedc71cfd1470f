"""Runs of a lesson under gdb with the book's recorder (bookparts.py),
each in the sandbox through gdbbox.py, in a fresh folder that is removed
afterwards: the steps of a learner's own run, and the comparison of an
edited build's sessions with the recorded ones."""
import asyncio
import concurrent.futures
import difflib
import json
import os
import shutil
import sys
import tempfile
import time

from workbench import bookparts


class RunFailed(Exception):
    """A run that gave no recording: why, and the limit it reached, if one."""

    def __init__(self, message, limit=None):
        super().__init__(message)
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
    def __init__(self, gdb, scratch, limits, slots, ro):
        self.gdb = gdb
        self.scratch = scratch
        self.limits = limits
        self.ro = ro  # what every run shows read-only beside its program
        self.pool = concurrent.futures.ThreadPoolExecutor(max_workers=slots, thread_name_prefix="run")
        self.recordings = {}  # lesson: (stamp, sessions)
        self.recording_locks = {}

    # ------------------------------------------------------------ one run

    def _record(self, home, program, source, typed, eof, steps=True):
        """One session in home/work: {lines, exit (None when a signal ended
        it or it waits), signal, waiting, steps in the book's format}. Where
        the learner's input did not end and the program reads past it, the
        run is cut at that read: it waits for input."""
        with open(os.path.join(home, "run.json"), "w", encoding="utf-8") as handle:
            json.dump({"limits": self.limits, "ro": self.ro}, handle)
        limit_file = os.path.join(home, "limit.json")
        if os.path.exists(limit_file):
            os.unlink(limit_file)
        try:
            done = bookparts.record_run(
                program,
                source,
                os.path.join(home, "work"),
                typed,
                eof,
                self.gdb,
                scratch=home,
                wrapper=[sys.executable, "-m", "workbench.gdbbox"],
                seconds=self.limits["seconds"],
                output=self.limits["output"],
                steps=steps,
            )
        except (bookparts.RecordError, OSError) as error:
            if os.path.exists(limit_file):
                with open(limit_file, encoding="utf-8") as handle:
                    limit = json.load(handle)
                raise RunFailed("The run was stopped: %s." % limit["message"], limit["limit"])
            limit = getattr(error, "limit", None)
            if limit == "time":
                raise RunFailed("The run was stopped: it ran longer than %g s." % self.limits["seconds"], "time")
            if limit == "output":
                raise RunFailed("The run was stopped: it wrote more than %d bytes." % self.limits["output"], "output")
            raise RunFailed("The run gave no recording: %s." % error)
        lines = [segments(line) for line in bookparts.transcript_lines(done.events)]
        return {
            "lines": lines,
            "exit": done.status,
            "signal": done.signal,
            "waiting": done.waiting,
            "steps": done.steps,
        }

    def _home(self):
        home = tempfile.mkdtemp(prefix="run-", dir=os.path.join(self.scratch, "runs"))
        os.mkdir(os.path.join(home, "work"))
        return home

    def _one(self, program, source, typed, eof):
        home = self._home()
        try:
            return self._record(home, program, source, typed, eof)
        finally:
            shutil.rmtree(home, ignore_errors=True)

    def _sessions(self, program, source, sessions, shared):
        """Every session, one after another in one folder when they share
        it: [{lines, exit, signal, waiting, steps} or {error, limit}]."""
        home = self._home()
        try:
            return [self._outcome(home, program, source, s) for s in sessions]
        finally:
            shutil.rmtree(home, ignore_errors=True)

    def _outcome(self, home, program, source, session):
        try:
            # Compared by their lines alone: no steps, which take a stop at every statement.
            return self._record(home, program, source, session["typed"], session["eof"], steps=False)
        except RunFailed as failure:
            return {"error": str(failure), "limit": failure.limit}

    async def _all(self, program, source, sessions, shared):
        loop = asyncio.get_running_loop()
        if shared:
            return await loop.run_in_executor(self.pool, self._sessions, program, source, sessions, True)
        parts = [loop.run_in_executor(self.pool, self._sessions, program, source, [s], False) for s in sessions]
        return [found[0] for found in await asyncio.gather(*parts)]

    # ------------------------------------------------------------ answers

    async def steps(self, name, program, source, typed, eof):
        start = time.monotonic()
        loop = asyncio.get_running_loop()
        done = await loop.run_in_executor(self.pool, self._one, program, source, typed, eof)
        answer = {"lesson": name, "exit": done["exit"], "waiting": done["waiting"], "lines": done["lines"]}
        if done["signal"]:
            answer["signal"] = done["signal"]
        answer.update(steps=done["steps"], seconds=round(time.monotonic() - start, 3))
        return answer

    async def recording(self, name, program, source):
        """The lesson's sessions as the book records them, from the
        learner's build tree's program; kept while that program stays."""
        info = os.stat(program)
        stamp = (info.st_mtime_ns, info.st_size, os.stat(source).st_mtime_ns)
        lock = self.recording_locks.setdefault(name, asyncio.Lock())
        async with lock:
            if name not in self.recordings or self.recordings[name][0] != stamp:
                sessions, shared = bookparts.lesson_sessions(name)
                self.recordings[name] = (stamp, await self._all(program, source, sessions, shared))
        return self.recordings[name][1]

    async def compare(self, name, program, source, original, original_source):
        start = time.monotonic()
        sessions, shared = bookparts.lesson_sessions(name)
        recorded, edited = await asyncio.gather(
            self.recording(name, original, original_source), self._all(program, source, sessions, shared)
        )
        answers = []
        for session, was, now in zip(sessions, recorded, edited):
            answer = {
                "caption": session["caption"],
                "typed": session["typed"],
                "eof": session["eof"],
                "recorded_exit": was.get("exit"),
            }
            if "error" in was:
                answer.update(error="The recording itself failed: " + was["error"], lines=[], differs=0)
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
