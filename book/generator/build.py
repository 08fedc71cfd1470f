#!/usr/bin/env python3
"""The course book's pages: an index of the lessons in course order and one
page per lesson with its description, its highlighted source and
transcripts recorded from the built program (by the recorder, ../recorder/),
each printed line tied to the source line that wrote it.

    build.py lesson --name NAME --source FILE --program BIN --gdb GDB --out DIR
    build.py index  --source-dir DIR --out DIR
    build.py assets --out DIR
    build.py module --name NAME (--module WASM | --missing PACKAGES) --out DIR

The lessons, their order and what is typed in their sessions come from the
course's catalogue (catalogue/course.json, or --catalogue FILE). Every file
is written to a temporary file and renamed into place, so a lesson that
cannot be recorded leaves no page behind."""
import argparse
import hashlib
import html
import json
import os
import re
import shutil
import sys
import tempfile

from book.generator import bench
from book.generator import pane
from book.generator import stepdata
from book.generator.files import write_atomically
from book.recorder import record
from book.recorder import transcript
from catalogue import catalogue

HERE = os.path.dirname(os.path.abspath(__file__))
BOOK = os.path.dirname(HERE)
SOURCE_ROOT = os.path.dirname(BOOK)
BROWSER = os.path.join(BOOK, "browser")


# The files of browser/ that every page loads.
BROWSER_FILES = (
    "book.css",
    "course.js",
    "ties.js",
    "stepthrough.js",
    "pane.js",
    "wasi.js",
    "cp932.js",
    "workbench.css",
    "door.js",
) + bench.SCRIPTS


class Refusal(Exception):
    pass


# ---------------------------------------------------------------- course


def description(source, name):
    """The opening comment of the source, without its "name:" lead."""
    text = []
    with open(source, encoding="utf-8") as handle:
        for line in handle:
            if not line.startswith("//"):
                break
            text.append(line[2:].strip())
    words = " ".join(text).strip()
    prefix = name + ":"
    if words.startswith(prefix):
        words = words[len(prefix) :].strip()
    if not words:
        raise Refusal("%s: its source has no opening comment to describe it" % name)
    return words


def first_sentence(words):
    match = re.match(r"(.+?[.;:])(\s|$)", words)
    sentence = match.group(1) if match else words
    return sentence[:-1] + "." if sentence[-1] in ";:" else sentence


# ---------------------------------------------------------------- files


def template(name):
    with open(os.path.join(HERE, name), encoding="utf-8") as handle:
        return handle.read()


def fill(text, values):
    return re.sub(r"\{\{(\w+)\}\}", lambda m: values[m.group(1)], text)


def whole_page(body, title, values):
    """A page from its body template, under the head that every page shares."""
    values = dict(values, head=fill(template("head.html"), {"title": title}))
    return fill(template(body), values)


# ---------------------------------------------------------------- source


def highlighted_lines(source):
    """The source as a list of lines of HTML, one per source line."""
    from pygments import lex
    from pygments.lexers import CppLexer
    from pygments.token import STANDARD_TYPES

    def css_class(ttype):
        while ttype not in STANDARD_TYPES:
            ttype = ttype.parent
        return STANDARD_TYPES[ttype]

    with open(source, encoding="utf-8") as handle:
        code = handle.read()
    lines = [[]]
    for ttype, value in lex(code, CppLexer(stripnl=False, ensurenl=False)):
        cls = css_class(ttype)
        for i, part in enumerate(value.split("\n")):
            if i > 0:
                lines.append([])
            if part:
                escaped = html.escape(part, quote=False)
                lines[-1].append('<span class="%s">%s</span>' % (cls, escaped) if cls else escaped)
    if lines and not lines[-1]:
        lines.pop()
    return ["".join(parts) for parts in lines]


# ---------------------------------------------------------------- transcript


def render_line(segments, ident):
    printed = [s for s in segments if s[0] != "kbd"]
    ties = sorted({s[2] for s in printed if s[2] is not None})
    attrs = ['class="tl"', 'id="%s"' % ident]
    if printed and all(s[0] == "err" for s in printed):
        attrs.append('data-stream="stderr"')
        mixed = False
    else:
        mixed = True
    if ties:
        attrs.append('data-src="%s"' % " ".join(map(str, ties)))
        attrs.append('tabindex="0"')
    body = []
    for kind, text, _ in segments:
        if not text:
            continue
        escaped = html.escape(text, quote=False)
        if kind == "kbd":
            body.append("<kbd>%s</kbd>" % escaped)
        elif kind == "err" and mixed:
            body.append('<span data-stream="stderr">%s</span>' % escaped)
        else:
            body.append(escaped)
    untied = any(s[1] for s in printed) and not ties
    return "<span %s>%s</span>" % (" ".join(attrs), "".join(body)), untied


def record_lesson(lesson, source, program, gdb):
    """Runs every session of the lesson. Returns a list of
    (caption, lines, exit status, files left, steps for the page)."""
    name = lesson.name
    if not os.access(program, os.X_OK):
        raise Refusal("%s: there is no built program %s" % (name, program))
    results = []
    shared = tempfile.mkdtemp(prefix="book-%s-" % name) if lesson.sessions_share_a_folder else None
    try:
        for number, session in enumerate(lesson.sessions, 1):
            folder = shared or tempfile.mkdtemp(prefix="book-%s-" % name)
            try:
                try:
                    done = record.record(program, source, session.typed, session.end_of_input, folder, gdb)
                    lines = transcript.transcript_lines(done.events)
                except (record.RecordError, transcript.TranscriptError, OSError) as error:
                    raise Refusal("%s: cannot record session %d: %s" % (name, number, error))
                if done.signal:
                    raise Refusal("%s: session %d: the program was ended by %s" % (name, number, done.signal))
                left = {}
                for entry in sorted(os.listdir(folder)):
                    with open(os.path.join(folder, entry), "rb") as handle:
                        left[entry] = handle.read().decode("cp932", "replace")
                results.append((session.caption, lines, done.status, left, done.steps))
            finally:
                if not shared:
                    shutil.rmtree(folder, ignore_errors=True)
    finally:
        if shared:
            shutil.rmtree(shared, ignore_errors=True)
    return results


# ---------------------------------------------------------------- pages


def link(lesson, rel, label):
    if lesson is None:
        return '<span class="%s none">%s</span>' % (rel, label)
    return '<a class="%s" rel="%s" href="%s.html">%s <b>%s</b></a>' % (rel, rel, lesson.name, label, lesson.name)


def lesson_page(course, index, source, program, gdb):
    lesson = course.lessons[index]
    name = lesson.name
    words = description(source, name)
    source_html = []
    for number, line in enumerate(highlighted_lines(source), 1):
        source_html.append('<span class="sl" id="L%d" data-n="%d">%s</span>' % (number, number, line))
    runs = record_lesson(lesson, source, program, gdb)
    parts = []
    untied = 0
    for number, (caption, lines, status, left, stepping) in enumerate(runs, 1):
        parts.append('<section class="session" aria-labelledby="s%d">' % number)
        title = "Recorded session %d" % number if len(runs) > 1 else "Recorded session"
        parts.append('<h3 id="s%d">%s</h3>' % (number, title))
        if caption:
            parts.append('<p class="caption">%s</p>' % html.escape(caption))
        rendered = []
        for i, segments in enumerate(lines, 1):
            text, missing = render_line(segments, "t%d-%d" % (number, i))
            rendered.append(text)
            untied += missing
        parts.append('<pre class="console" lang="ja">%s</pre>' % "".join(rendered))
        if status != 0:
            parts.append('<p class="status">Exit status %d</p>' % status)
        for entry, content in left.items():
            parts.append(
                '<p class="files">Left in the folder: <code>%s</code> holding <code lang="ja">%s</code></p>'
                % (html.escape(entry), html.escape(content))
            )
        try:
            parts.append(stepdata.markup(number, stepping))
        except stepdata.StepFormatError as error:
            raise Refusal("%s: session %d: %s" % (name, number, error))
        parts.append("</section>")
    note = lesson.recording_note
    lessons = course.lessons
    values = {
        "name": name,
        "topic": html.escape(lesson.topic_title),
        "description": html.escape(words),
        "source_name": html.escape("%s/%s" % (os.path.basename(os.path.dirname(source)), os.path.basename(source))),
        "source": "".join(source_html),
        "sessions": "\n".join(parts),
        "note": '<p class="note">%s</p>' % html.escape(note) if note else "",
        "prev": link(lessons[index - 1] if index > 0 else None, "prev", "Previous"),
        "next": link(lessons[index + 1] if index + 1 < len(lessons) else None, "next", "Next"),
        "untied": str(untied),
        "live": pane.pane(name, lesson.page_note, keeps_files=any(left for _, _, _, left, _ in runs)),
        "bench": bench.controls(name),
        "bench_results": bench.results(),
        "bench_scripts": bench.scripts(),
    }
    return whole_page("lesson.html", name + " · the course book", values), untied, sessions_data(lesson, source, runs)


def sessions_data(lesson, source, runs):
    """NAME.sessions.json (../sessions.schema.json): the sessions as the page
    shows them, for the workbench's comparisons, which need not record them
    again."""
    import jsonschema

    with open(source, "rb") as handle:
        digest = hashlib.sha256(handle.read()).hexdigest()
    data = {
        "lesson": lesson.name,
        "source_sha256": digest,
        "sessions": [
            {
                "caption": session.caption,
                "typed": list(session.typed),
                "eof": session.end_of_input,
                "exit": status,
                "lines": [[{"kind": k, "text": t, "src": s} for k, t, s in line] for line in lines],
            }
            for session, (_, lines, status, _, _) in zip(lesson.sessions, runs)
        ],
    }
    with open(os.path.join(BOOK, "sessions.schema.json"), encoding="utf-8") as handle:
        wrong = list(jsonschema.Draft202012Validator(json.load(handle)).iter_errors(data))
    if wrong:
        raise Refusal("%s: its sessions do not fit sessions.schema.json: %s" % (lesson.name, wrong[0].message))
    return json.dumps(data, ensure_ascii=False, separators=(",", ":"))


def index_page(course, source_dir):
    groups = []
    current = None
    for lesson in course.lessons:
        if lesson.topic != current:
            if current is not None:
                groups.append("</ol></section>")
            current = lesson.topic
            groups.append(
                '<section class="lessons"><h2>%s <small>%s/</small></h2><ol>'
                % (html.escape(lesson.topic_title), html.escape(current))
            )
        source = os.path.join(source_dir, lesson.topic, lesson.name + ".cpp")
        sentence = first_sentence(description(source, lesson.name))
        groups.append(
            '<li><a href="%s.html">%s</a> <span>%s</span></li>' % (lesson.name, lesson.name, html.escape(sentence))
        )
    groups.append("</ol></section>")
    values = {"topics": "\n".join(groups), "count": str(len(course.lessons))}
    return whole_page("index.html", "The course book", values)


def assets(out):
    from pygments.formatters import HtmlFormatter

    light = HtmlFormatter(style="default").get_style_defs(".src")
    dark = HtmlFormatter(style="github-dark").get_style_defs(".src")

    # Only the token colours: the page sets the background itself.
    def keep(css):
        return "\n".join(
            line for line in css.splitlines() if re.match(r"^\.src \.\w+ \{", line) and "background" not in line
        )

    with open(os.path.join(BROWSER, "book.css"), encoding="utf-8") as handle:
        css = handle.read()
    css = (
        css
        + "\n/* Source colours, from Pygments */\n"
        + keep(light)
        + "\n@media (prefers-color-scheme: dark) {\n"
        + keep(dark)
        + "\n}\n"
        + "@media print {\n"
        + keep(light)
        + "\n}\n"
    )
    for name in BROWSER_FILES:
        if name == "book.css":
            continue
        with open(os.path.join(BROWSER, name), encoding="utf-8") as handle:
            text = handle.read()
        if name == "workbench.css":
            text += "\n" + bench.editor_colours(light, dark)
        write_atomically(os.path.join(out, name), text)
    write_atomically(os.path.join(out, "book.css"), css)
    write_atomically(os.path.join(out, "schemas.js"), schemas_script())


# The schemas of the data that the page reads, by their name in Course.schemas.
SCHEMAS = {"steps": "steps.schema.json", "module": "module.schema.json"}


def schemas_script():
    """schemas.js: the schemas for the page's checks, since a page from file://
    may not fetch a file."""
    schemas = {}
    for name, file in SCHEMAS.items():
        with open(os.path.join(BOOK, file), encoding="utf-8") as handle:
            schemas[name] = json.load(handle)
    return (
        "// The schemas of the data the page reads (book/*.schema.json), for its checks.\n"
        + "window.Course.schemas = %s;\n" % json.dumps(schemas, ensure_ascii=False)
    )


def main():
    parser = argparse.ArgumentParser(description="Builds the course book.")
    parser.add_argument("what", choices=["lesson", "index", "assets", "module"])
    parser.add_argument("--catalogue", default=catalogue.COURSE)
    parser.add_argument("--name")
    parser.add_argument("--source")
    parser.add_argument("--source-dir", default=SOURCE_ROOT)
    parser.add_argument("--program")
    parser.add_argument("--module")
    parser.add_argument("--missing")
    parser.add_argument("--gdb", default="gdb")
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    try:
        if args.what == "assets":
            assets(args.out)
            return 0
        if args.what == "module":
            if not args.name or not (args.module or args.missing):
                parser.error("module needs --name and --module or --missing")
            try:
                script = pane.module_script(args.name, args.module, args.missing)
            except (OSError, ValueError) as error:
                raise Refusal("%s: %s" % (args.name, error))
            write_atomically(os.path.join(args.out, args.name + ".live.js"), script)
            return 0
        course = catalogue.load(args.catalogue)
        if args.what == "index":
            write_atomically(os.path.join(args.out, "index.html"), index_page(course, args.source_dir))
            return 0
        names = course.names()
        if args.name not in names:
            raise Refusal("%s: no lesson of that name in %s" % (args.name, args.catalogue))
        source = args.source or os.path.join(args.source_dir, course.lesson(args.name).topic, args.name + ".cpp")
        target = os.path.join(args.out, args.name + ".html")
        recorded = os.path.join(args.out, args.name + ".sessions.json")
        try:
            page, untied, data = lesson_page(course, names.index(args.name), source, args.program, args.gdb)
        except BaseException:
            for old in (target, recorded):
                if os.path.exists(old):
                    os.unlink(old)  # an old page would no longer show this source
            raise
        write_atomically(recorded, data)
        write_atomically(target, page)
        if untied:
            print("book: %s: %d printed line(s) with no source line" % (args.name, untied))
    except catalogue.CatalogueError as error:
        print("book: %s" % error, file=sys.stderr)
        return 1
    except Refusal as refusal:
        print("book: refused %s" % refusal, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
