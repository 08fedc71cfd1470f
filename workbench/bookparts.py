"""The course book's recorder and transcript code, as the workbench uses
them. This is the one place that knows where they live in the checkout, so
that a move of the book's files touches only this module."""
import os
import sys

CHECKOUT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(CHECKOUT, "book"))

import book  # noqa: E402
import record  # noqa: E402
import sessions  # noqa: E402
import steps  # noqa: E402

RecordError = record.RecordError
Refusal = book.Refusal

# The folder of the recorder's scripts, which gdb runs (tracer.py, stepper.py).
RECORDER = os.path.dirname(os.path.abspath(record.__file__))


def record_run(gdb, program, source, folder, typed, eof):
    """One session under gdb: (events, exit status, screen bytes, steps)."""
    return record.run(gdb, program, source, folder, typed, eof)


def transcript_lines(events, name):
    """The console lines of a session, each a list of (kind, text, source line)."""
    return book.transcript_lines(events, name)


def page_steps(recorded, events):
    """A session's steps in the book's step format."""
    return steps.for_page(recorded, events)


def read_course(path):
    """The lessons in course order: dicts of topic, name and source."""
    return book.read_course(path)


def lesson_sessions(name):
    """(the recorded sessions of a lesson, whether they share one folder)."""
    plan = sessions.sessions_of(name)
    return plan["sessions"], bool(plan.get("one_folder"))
