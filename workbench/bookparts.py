"""The course book's parts that the workbench uses: the recorder
(book/recorder/), which runs a lesson under gdb, and the catalogue of
lessons (catalogue/). This is the one place that knows where they live in
the checkout, so that a move of the book's files touches only this module."""
import hashlib
import json
import os
import threading

from book.generator import pane
from book.recorder import record
from book.recorder import transcript
from catalogue import catalogue

CHECKOUT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The folder of the recorder's scripts, which gdb runs (tracer.py, stepper.py).
RECORDER = os.path.join(CHECKOUT, "book", "recorder")
# What gdb's Python must see of the checkout to import the tracer as book.recorder.tracer.
RECORDER_PACKAGE = [os.path.join(CHECKOUT, "book", "__init__.py"), RECORDER]
STEPS_SCHEMA = os.path.join(CHECKOUT, "book", "steps.schema.json")
SESSIONS_SCHEMA = os.path.join(CHECKOUT, "book", "sessions.schema.json")


_course = {}  # the catalogue as last read, by its file's time
_course_lock = threading.Lock()


def _catalogue():
    """The catalogue, read again when its file has changed."""
    stamp = os.stat(catalogue.COURSE).st_mtime_ns
    with _course_lock:
        if _course.get("stamp") != stamp:
            _course.update(stamp=stamp, course=catalogue.load())
        return _course["course"]


RecordError = record.RecordError
TranscriptError = transcript.TranscriptError


def record_run(program, source, folder, typed, eof, gdb, scratch, wrapper, seconds, output, steps=True, **passed):
    """One session under gdb in folder, stopped where it reads past the
    typed lines; bytes that are no CP932 are shown as U+FFFD; its steps
    where steps is true. passed: the recorder's files, keep, box and
    result_bytes. Returns the recorder's Recording (events, status, steps,
    signal, waiting, files)."""
    return record.record(
        program,
        source,
        typed,
        eof,
        folder,
        gdb,
        scratch=scratch,
        wrapper=wrapper,
        timeout=seconds,
        output=output,
        until_waiting=True,
        errors="replace",
        steps=steps,
        **passed,
    )


def transcript_lines(events):
    """The console lines of a session, each a list of (kind, text, source line)."""
    return transcript.transcript_lines(events, errors="replace")


def read_course(source_dir):
    """The lessons in course order: dicts of topic, name and source (the
    lesson's file in source_dir)."""
    course = _catalogue()
    return [
        {
            "topic": lesson.topic,
            "name": lesson.name,
            "source": os.path.join(source_dir, lesson.topic, lesson.name + ".cpp"),
        }
        for lesson in course.lessons
    ]


def lesson_sessions(name):
    """(the recorded sessions of a lesson, each {caption, typed, eof},
    whether they share one folder)."""
    lesson = _catalogue().lesson(name)
    sessions = [{"caption": s.caption, "typed": list(s.typed), "eof": s.end_of_input} for s in lesson.sessions]
    return sessions, lesson.sessions_share_a_folder


def web_missing(book, name):
    """The Debian packages the page's build of the lesson needs, as the book
    found them missing when it was built (its NAME.live.js), or None."""
    try:
        with open(os.path.join(book, name + ".live.js"), encoding="utf-8") as handle:
            given = pane.read_module_script(handle.read())
    except (OSError, ValueError):
        return None
    return given.get("missing")


class NoRecording(Exception):
    """The book holds no recording of the lesson as it is: why."""


def recorded_sessions(book, name, source):
    """The lesson's sessions as the book recorded them (NAME.sessions.json,
    book/sessions.schema.json, written beside its page): [{lines, exit}],
    each line a list of {kind, text, src}. Raises NoRecording where the book
    has none, or one of another source or other sessions than the lesson's."""
    import jsonschema

    again = "build the book again (cmake --build build --target book)"
    try:
        with open(os.path.join(book, name + ".sessions.json"), encoding="utf-8") as handle:
            data = json.load(handle)
        with open(SESSIONS_SCHEMA, encoding="utf-8") as handle:
            wrong = jsonschema.exceptions.best_match(
                jsonschema.Draft202012Validator(json.load(handle)).iter_errors(data)
            )
        with open(source, "rb") as handle:
            digest = hashlib.sha256(handle.read()).hexdigest()
    except (OSError, ValueError) as error:
        raise NoRecording("the book has no recording of %s (%s): %s" % (name, error, again))
    if wrong is not None:
        raise NoRecording(
            "the book's recording of %s is not as the book writes it (%s): %s" % (name, wrong.message, again)
        )
    sessions, _ = lesson_sessions(name)
    asked = [(s["typed"], s["eof"]) for s in sessions]
    if (
        data["lesson"] != name
        or data["source_sha256"] != digest
        or asked != [(s["typed"], s["eof"]) for s in data["sessions"]]
    ):
        raise NoRecording("the book recorded %s from another source or other sessions than its own: %s" % (name, again))
    return [{"lines": s["lines"], "exit": s["exit"]} for s in data["sessions"]]
