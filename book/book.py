#!/usr/bin/env python3
"""The course book: an index of the lessons in course order and one page per
lesson with its description, its highlighted source and transcripts recorded
from the built program, each printed line tied to the source line that
wrote it.

    book.py lesson --course FILE --name NAME --program BIN --gdb GDB --out DIR
    book.py index  --course FILE --out DIR
    book.py assets --out DIR

FILE lists the lessons in course order, one "topic<TAB>name<TAB>source" a
line. Every page is written to a temporary file and renamed into place, so a
lesson that cannot be recorded leaves no page behind."""
import argparse
import html
import os
import re
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import live  # noqa: E402
import record  # noqa: E402
import sessions  # noqa: E402
import steps  # noqa: E402

TOPICS = {
    "budget": "Household account book",
    "calculators": "Interactive calculators",
    "input": "Console input",
    "output": "Stream output and formatting",
    "objects": "Classes and object lifetime",
    "vectors": "Operator overloading",
    "access": "Friend access",
    "derivation": "Inheritance",
    "generic": "Templates and type names",
}


class Refusal(Exception):
    pass


# ---------------------------------------------------------------- course

def read_course(path):
    lessons = []
    with open(path, encoding="utf-8") as handle:
        for line in handle:
            if line.strip():
                topic, name, source = line.rstrip("\n").split("\t")
                lessons.append({"topic": topic, "name": name, "source": source})
    return lessons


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
        words = words[len(prefix):].strip()
    if not words:
        raise Refusal("%s: its source has no opening comment to describe it" % name)
    return words


def first_sentence(words):
    match = re.match(r"(.+?[.;:])(\s|$)", words)
    sentence = match.group(1) if match else words
    return sentence[:-1] + "." if sentence[-1] in ";:" else sentence


# ---------------------------------------------------------------- files

def write_atomically(path, text):
    folder = os.path.dirname(path)
    handle, temporary = tempfile.mkstemp(dir=folder, prefix=".tmp-", suffix=".html")
    try:
        with os.fdopen(handle, "w", encoding="utf-8") as out:
            out.write(text)
        os.chmod(temporary, 0o644)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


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

def transcript_lines(events, name):
    """Splits a session into console lines. Each line is a list of segments
    (kind, text, source line) with kind "out", "err" or "kbd"."""
    lines = [[]]

    def add(kind, data, tie):
        try:
            text = data.decode("cp932")
        except UnicodeDecodeError:
            raise Refusal("%s: printed bytes that are not CP932: %r" % (name, data[:40]))
        for i, part in enumerate(text.split("\n")):
            if i > 0:
                lines.append([])
            if part:
                segments = lines[-1]
                if segments and segments[-1][0] == kind and segments[-1][2] == tie:
                    segments[-1] = (kind, segments[-1][1] + part, tie)
                else:
                    segments.append((kind, part, tie))
            elif i == 0 and kind != "kbd":
                # bytes with no text before a line end still tie the line
                lines[-1].append((kind, "", tie))

    for event in events:
        if event["kind"] == "write":
            add("err" if event["fd"] == 2 else "out", event["data"], event["line"])
        elif event["data"]:
            add("kbd", event["data"], None)
    if not lines[-1]:
        lines.pop()
    return lines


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


def record_lesson(lesson, program, gdb):
    """Runs every session of the lesson. Returns a list of
    (caption, lines, exit status, files left, steps for the page)."""
    name = lesson["name"]
    if not os.access(program, os.X_OK):
        raise Refusal("%s: there is no built program %s" % (name, program))
    plan = sessions.sessions_of(name)
    results = []
    shared = tempfile.mkdtemp(prefix="book-%s-" % name) if plan.get("one_folder") else None
    try:
        for number, session in enumerate(plan["sessions"], 1):
            folder = shared or tempfile.mkdtemp(prefix="book-%s-" % name)
            try:
                try:
                    events, status, _, recorded = record.run(gdb, program, lesson["source"], folder,
                                                             session["typed"], session["eof"])
                except (record.RecordError, OSError) as error:
                    raise Refusal("%s: cannot record session %d: %s" % (name, number, error))
                left = {}
                for entry in sorted(os.listdir(folder)):
                    with open(os.path.join(folder, entry), "rb") as handle:
                        left[entry] = handle.read().decode("cp932", "replace")
                results.append((session["caption"], transcript_lines(events, name), status, left,
                                steps.for_page(recorded, events)))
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
    return '<a class="%s" rel="%s" href="%s.html">%s <b>%s</b></a>' % (
        rel, rel, lesson["name"], label, lesson["name"])


def lesson_page(course, index, program, gdb):
    lesson = course[index]
    name = lesson["name"]
    words = description(lesson["source"], name)
    source_html = []
    for number, line in enumerate(highlighted_lines(lesson["source"]), 1):
        source_html.append('<span class="sl" id="L%d" data-n="%d">%s</span>' % (number, number, line))
    runs = record_lesson(lesson, program, gdb)
    parts = []
    untied = 0
    for number, (caption, lines, status, left, stepping) in enumerate(runs, 1):
        parts.append('<section class="session" aria-labelledby="s%d">' % number)
        title = "Run %d" % number if len(runs) > 1 else "Run"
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
            parts.append('<p class="files">Left in the folder: <code>%s</code> holding <code lang="ja">%s</code></p>'
                         % (html.escape(entry), html.escape(content)))
        parts.append(steps.markup(number, stepping))
        parts.append("</section>")
    note = sessions.RUNTIME_NOTES.get(name)
    values = {
        "name": name,
        "topic": html.escape(TOPICS.get(lesson["topic"], lesson["topic"])),
        "description": html.escape(words),
        "source_name": html.escape(os.path.relpath(lesson["source"], os.path.dirname(os.path.dirname(lesson["source"])))),
        "source": "".join(source_html),
        "sessions": "\n".join(parts),
        "note": '<p class="note">%s</p>' % html.escape(note) if note else "",
        "prev": link(course[index - 1] if index > 0 else None, "prev", "Previous"),
        "next": link(course[index + 1] if index + 1 < len(course) else None, "next", "Next"),
        "untied": str(untied),
        "live": live.pane(name),
    }
    return whole_page("lesson.html", name + " · the course book", values), untied


def index_page(course):
    groups = []
    current = None
    for lesson in course:
        if lesson["topic"] != current:
            if current is not None:
                groups.append("</ol></section>")
            current = lesson["topic"]
            groups.append('<section class="lessons"><h2>%s <small>%s/</small></h2><ol>'
                          % (html.escape(TOPICS.get(current, current)), html.escape(current)))
        sentence = first_sentence(description(lesson["source"], lesson["name"]))
        groups.append('<li><a href="%s.html">%s</a> <span>%s</span></li>'
                      % (lesson["name"], lesson["name"], html.escape(sentence)))
    groups.append("</ol></section>")
    values = {"topics": "\n".join(groups), "count": str(len(course))}
    return whole_page("index.html", "The course book", values)


def assets(out):
    from pygments.formatters import HtmlFormatter
    light = HtmlFormatter(style="default").get_style_defs(".src")
    dark = HtmlFormatter(style="github-dark").get_style_defs(".src")
    # Only the token colours: the page sets the background itself.
    keep = lambda css: "\n".join(l for l in css.splitlines()
                                 if re.match(r"^\.src \.\w+ \{", l) and "background" not in l)
    css = template("book.css") + "\n/* Source colours, from Pygments */\n" + keep(light) + \
        "\n@media (prefers-color-scheme: dark) {\n" + keep(dark) + "\n}\n" + \
        "@media print {\n" + keep(light) + "\n}\n"
    write_atomically(os.path.join(out, "book.css"), css)
    write_atomically(os.path.join(out, "book.js"), template("book.js"))
    write_atomically(os.path.join(out, "steps.js"), template("steps.js"))


def main():
    parser = argparse.ArgumentParser(description="Builds the course book.")
    parser.add_argument("what", choices=["lesson", "index", "assets"])
    parser.add_argument("--course")
    parser.add_argument("--name")
    parser.add_argument("--program")
    parser.add_argument("--gdb", default="gdb")
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    try:
        if args.what == "assets":
            assets(args.out)
            return 0
        course = read_course(args.course)
        if args.what == "index":
            write_atomically(os.path.join(args.out, "index.html"), index_page(course))
            return 0
        names = [lesson["name"] for lesson in course]
        if args.name not in names:
            raise Refusal("%s: no lesson of that name in %s" % (args.name, args.course))
        target = os.path.join(args.out, args.name + ".html")
        try:
            page, untied = lesson_page(course, names.index(args.name), args.program, args.gdb)
        except BaseException:
            if os.path.exists(target):
                os.unlink(target)  # an old page would no longer show this source
            raise
        write_atomically(target, page)
        if untied:
            print("book: %s: %d printed line(s) with no source line" % (args.name, untied))
    except Refusal as refusal:
        print("book: refused %s" % refusal, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
