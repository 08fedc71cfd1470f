"""The "Run it here" pane of each lesson's page, where the lesson itself,
compiled to WebAssembly by the web build (../wasm/), runs with what the
learner types (browser/pane.js draws it).

build.py puts pane(name, note) into each page, and writes NAME.live.js with
module_script: the lesson's module, compressed (gzip) and in base64, since
a page opened from disk may not fetch a file beside it; without the web
build it names the Debian packages the build needs."""
import base64
import gzip
import html
import json
import os

MODULE_LEAD = "window.Course.lessonModule = "


def pane(name, note=None, keeps_files=False):
    """The pane of the lesson's page, with the scripts that run it; note: where
    the page's run differs from the recorded one (the catalogue's);
    keeps_files: the lesson leaves files in its folder, whose list then has
    its room in the pane from the start."""
    return "\n".join(
        [
            '<section class="live" data-live data-lesson="%s" aria-labelledby="live-title">' % html.escape(name),
            '<h2 id="live-title">Run it here</h2>',
            '<p class="hint">The program, compiled to WebAssembly, runs in this page; nothing leaves it. '
            "Type a line and press Enter. Ctrl-D or <i>End of input</i> ends the input, "
            "<i>Stop</i> ends the program as Ctrl-C does, <i>Run</i> starts it again.</p>",
            '<p class="note">%s</p>' % html.escape(note) if note else "",
            '<p class="live-unavailable" role="alert"></p>',
            '<div class="live-controls">'
            '<button type="button" class="live-run">Run</button> '
            '<button type="button" class="live-eof">End of input</button> '
            '<button type="button" class="live-stop">Stop</button> '
            '<span class="live-status" role="status"></span></div>',
            '<pre class="live-console" lang="ja" aria-label="What the program writes" aria-live="polite"></pre>',
            '<form class="live-line"><input class="live-input" lang="ja" type="text" autocomplete="off" '
            'autocapitalize="off" autocorrect="off" spellcheck="false" enterkeyhint="send" '
            'aria-label="A line to the program"></form>',
            '<div class="live-files%s" hidden><p>In its folder, kept by this browser for this page '
            % (" live-files-kept" if keeps_files else "")
            + '<button type="button" class="live-clear">Clear the folder</button></p>'
            '<ul class="live-file-list"></ul><p class="live-kept"></p></div>',
            "</section>",
            '<script src="cp932.js" defer></script>',
            '<script src="wasi.js" defer></script>',
            '<script src="%s.live.js" defer></script>' % html.escape(name),
            '<script src="pane.js" defer></script>',
        ]
    )


def module_script(name, wasm=None, missing=None):
    """The text of NAME.live.js."""
    if missing:
        given = {"name": name, "missing": missing}
        comment = "// %s cannot run in its page: the book was built without the web build.\n" % name
    else:
        with open(wasm, "rb") as handle:
            code = handle.read()
        if code[:4] != b"\0asm":
            raise ValueError("%s is not a WebAssembly module" % wasm)
        # mtime 0: the same module gives the same script.
        packed = gzip.compress(code, compresslevel=9, mtime=0)
        given = {"name": name, "gzip": base64.b64encode(packed).decode("ascii")}
        comment = "// %s compiled to WebAssembly (WASI): %d bytes, gzip, base64.\n" % (name, len(code))
    check(given)
    return comment + MODULE_LEAD + json.dumps(given) + ";\n"


SCHEMA = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "module.schema.json")


def check(given):
    """Raises ValueError unless given keeps module.schema.json."""
    import jsonschema

    with open(SCHEMA, encoding="utf-8") as handle:
        schema = json.load(handle)
    error = jsonschema.exceptions.best_match(jsonschema.Draft202012Validator(schema).iter_errors(given))
    if error is not None:
        raise ValueError("the module's script would not keep module.schema.json: %s" % error.message[:200])


def read_module_script(text):
    """What module_script wrote: {name, gzip} or {name, missing}. Raises
    ValueError when text is no such script."""
    _, lead, given = text.partition(MODULE_LEAD)
    if not lead:
        raise ValueError("no lesson's module in the script")
    given = json.loads(given.strip().rstrip(";"))
    check(given)
    return given
