"""The course's catalogue (course.json beside this file), read and checked
against its schema (course.schema.json) with Debian's python3-jsonschema.

    from catalogue import catalogue
    course = catalogue.load()           # or load(path)
    course.lessons                      # every Lesson, in course order
    course.lesson("budget02").sessions  # its recorded sessions
"""
import json
import os
from dataclasses import dataclass, field
from typing import List, Optional

HERE = os.path.dirname(os.path.abspath(__file__))
COURSE = os.path.join(HERE, "course.json")
SCHEMA = os.path.join(HERE, "course.schema.json")


class CatalogueError(Exception):
    pass


@dataclass(frozen=True)
class Session:
    caption: str
    typed: List[str]
    end_of_input: bool


# A lesson that names no session is run once with nothing typed, and its
# input ends at once if it reads.
NOTHING_TYPED = (Session("", [], True),)


@dataclass(frozen=True)
class Lesson:
    name: str
    topic: str
    topic_title: str
    sessions: tuple = NOTHING_TYPED
    sessions_share_a_folder: bool = False
    recording_note: Optional[str] = None
    page_note: Optional[str] = None


@dataclass(frozen=True)
class Course:
    lessons: List[Lesson] = field(default_factory=list)

    def names(self):
        return [lesson.name for lesson in self.lessons]

    def lesson(self, name):
        for lesson in self.lessons:
            if lesson.name == name:
                return lesson
        raise CatalogueError("%s: no lesson of that name in the catalogue" % name)


def check(data, schema_path=SCHEMA):
    """Raises CatalogueError, with where and what, unless data keeps the schema."""
    import jsonschema

    with open(schema_path, encoding="utf-8") as handle:
        schema = json.load(handle)
    validator = jsonschema.Draft202012Validator(schema)
    first = jsonschema.exceptions.best_match(validator.iter_errors(data))
    if first is not None:
        where = "/".join(str(p) for p in first.absolute_path) or "(the whole file)"
        raise CatalogueError("the catalogue does not keep its schema at %s: %s" % (where, first.message))
    names = [lesson["name"] for topic in data["topics"] for lesson in topic["lessons"]]
    twice = sorted({name for name in names if names.count(name) > 1})
    if twice:
        raise CatalogueError("the catalogue names %s more than once" % ", ".join(twice))
    folders = [topic["folder"] for topic in data["topics"]]
    if len(set(folders)) != len(folders):
        raise CatalogueError("the catalogue names a topic folder more than once")


def load(path=COURSE):
    try:
        with open(path, encoding="utf-8") as handle:
            data = json.load(handle)
    except (OSError, ValueError) as error:
        raise CatalogueError("cannot read the catalogue %s: %s" % (path, error))
    check(data)
    lessons = []
    for topic in data["topics"]:
        for entry in topic["lessons"]:
            notes = entry.get("notes", {})
            sessions = tuple(
                Session(s["caption"], list(s["typed"]), s["end_of_input"]) for s in entry.get("sessions", ())
            )
            lessons.append(
                Lesson(
                    entry["name"],
                    topic["folder"],
                    topic["title"],
                    sessions or NOTHING_TYPED,
                    entry.get("sessions_share_a_folder", False),
                    notes.get("recording"),
                    notes.get("in_the_page"),
                )
            )
    return Course(lessons)
