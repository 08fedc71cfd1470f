"""The workbench's controls in each lesson's page (browser/workbench.js
drives them): Edit, Build and run, Step through, Compare with the lesson,
Reset, above the listing, and below the "Run it here" pane the room for a
comparison and for the steps of the learner's own run.

They work where the page is served by the workbench (./run book, the
server in workbench/). A page opened from disk keeps them, disabled, with
the sentence that says how to start it.

build.py puts controls(name) over the listing, results() after the pane and
scripts() at the end of the page (SCRIPTS, the parts of workbench.js, copied
into the book with the browser's other files), and adds to the style sheet
the editor's colours (editor_colours), those of the listing, from the same
Pygments styles."""
import html
import re

HOW_TO_START = (
    "To change this lesson and run your change here, serve the book's folder: "
    "<code>python3 -m http.server --directory build/book</code> in the course's folder, then open "
    "http://localhost:8000/; or start the workbench, <code>./run book</code>, which also steps through your change."
)

# The workbench's scripts (browser/), in the order the page loads them: its
# parts, then the controls that drive them.
SCRIPTS = (
    "cp932-literals.js",
    "bench-inpage.js",
    "bench-api.js",
    "bench-editor.js",
    "bench-build.js",
    "bench-steps.js",
    "bench-compare.js",
    "workbench.js",
)

# CodeMirror's token classes (its C++ mode) and the Pygments token classes
# that the listing colours them as.
EDITOR_TOKENS = (
    ("keyword", "k"),
    ("type", "kt"),
    ("atom", "kc"),
    ("builtin", "nb"),
    ("def", "nf"),
    ("string", "s"),
    ("string-2", "s"),
    ("number", "m"),
    ("comment", "c"),
    ("meta", "cp"),
    ("operator", "o"),
)


def controls(name):
    """The controls over the lesson's listing."""
    buttons = [
        ("bench-edit", "Edit"),
        ("bench-build", "Build and run"),
        ("bench-step", "Step through this run"),
        ("bench-compare", "Compare with the lesson"),
        ("bench-reset", "Reset to the lesson"),
    ]
    return "\n".join(
        [
            '<div class="bench" data-bench data-lesson="%s">' % html.escape(name),
            '<div class="bench-controls" role="group" aria-label="Workbench">'
            + " ".join('<button type="button" class="%s" disabled>%s</button>' % b for b in buttons)
            + "</div>",
            '<p class="bench-message" role="status">%s</p>' % HOW_TO_START,
            '<ul class="bench-diagnostics" data-diagnostics aria-label="What the compiler said" hidden></ul>',
            "</div>",
        ]
    )


def results():
    """The room for what the workbench shows beside the transcripts."""
    return "\n".join(
        [
            '<section class="bench-compare-view" data-compare aria-labelledby="compare-title" hidden>',
            '<h2 id="compare-title">Your change against the recorded sessions</h2>',
            '<p class="hint">Each recorded session typed again into your build. Lines that differ are marked: '
            '<span class="diff-sample" data-diff-sample="changed">changed</span>, '
            '<span class="diff-sample" data-diff-sample="added">added</span>, '
            '<span class="diff-sample" data-diff-sample="removed">removed</span>. '
            "Point at or tap a line to see the statement that wrote it.</p>",
            '<div class="bench-compared"></div>',
            "</section>",
            '<section class="bench-run" data-bench-run aria-labelledby="bench-run-title" hidden>',
            '<h3 id="bench-run-title">Your run, step by step</h3>',
            "</section>",
        ]
    )


def scripts():
    """The script elements of the workbench, after the step-through's."""
    return "\n".join('<script src="%s" defer></script>' % name for name in SCRIPTS)


def editor_colours(light_rules, dark_rules):
    """CSS for the editor's tokens, from the listing's Pygments rules
    (".src .k { color: ... }" lines) for the light and the dark scheme."""

    def rules(lines):
        found = {}
        for line in lines.splitlines():
            match = re.match(r"^\.src \.(\w+) \{([^}]*)\}", line)
            if match:
                found[match.group(1)] = match.group(2).strip()
        out = []
        for editor, listing in EDITOR_TOKENS:
            if listing in found:
                out.append(".cm-s-book .cm-%s { %s }" % (editor, found[listing]))
        return "\n".join(out)

    return (
        "/* The editor's colours: the listing's, from Pygments */\n"
        + rules(light_rules)
        + "\n@media (prefers-color-scheme: dark) {\n"
        + rules(dark_rules)
        + "\n}\n"
    )
