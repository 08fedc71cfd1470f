#!/usr/bin/env python3
"""The "Run it here" pane of each lesson's page, where the lesson itself,
compiled to WebAssembly by the web build, runs with what the learner types.

book.py puts pane(name) into each page. Run as a script, it writes the
files the panes load:

    live.py module --name NAME --module WASM --out DIR
    live.py module --name NAME --missing PACKAGES --out DIR
    live.py assets --out DIR

NAME.live.js holds the lesson's module, compressed (gzip) and in base64,
since a page opened from disk may not fetch a file beside it; without the
web build it names the Debian packages the build needs. The assets are the
scripts that every pane shares: live.js, wasi.js and cp932.js."""
import argparse
import base64
import gzip
import html
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

ASSETS = ("live.js", "wasi.js", "cp932.js")

# Where the page's run differs from the recorded one, and why.
CALCULATOR_NOTE = ("This page runs the lesson built with libc++, which reads a number followed by letters "
                   "its own way: 10cm typed for a length fails here, where the recorded build "
                   "(GCC's libstdc++) reads 10 and leaves cm unread.")
NOTES = {
    "print06": "The addresses here are the ones of this page's memory, where a pointer has 32 bits: "
               "short numbers such as 0x25f04, not the 0x7ffc... of the recorded runs.",
    "area01": CALCULATOR_NOTE,
    "bodystats01": CALCULATOR_NOTE,
}


def pane(name):
    """The pane of the lesson's page, with the scripts that run it."""
    note = NOTES.get(name)
    return "\n".join([
        '<section class="live" data-live data-lesson="%s" aria-labelledby="live-title">' % html.escape(name),
        '<h2 id="live-title">Run it here</h2>',
        '<p class="hint">The lesson itself, compiled to WebAssembly, runs in this page; nothing leaves it. '
        'Type a line and press Enter. Ctrl-D or <i>End of input</i> ends the input, '
        '<i>Stop</i> ends the program as Ctrl-C does, <i>Run</i> starts it again.</p>',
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
        '<div class="live-files" hidden><p>In its folder, kept by this browser for this page '
        '<button type="button" class="live-clear">Clear the folder</button></p>'
        '<ul class="live-file-list"></ul><p class="live-kept"></p></div>',
        '</section>',
        '<script src="cp932.js" defer></script>',
        '<script src="wasi.js" defer></script>',
        '<script src="%s.live.js" defer></script>' % html.escape(name),
        '<script src="live.js" defer></script>',
    ])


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
    return comment + "window.courseLiveModule = " + json.dumps(given) + ";\n"


def main():
    parser = argparse.ArgumentParser(description="Writes the files of the book's Run it here panes.")
    parser.add_argument("what", choices=["module", "assets"])
    parser.add_argument("--name")
    parser.add_argument("--module")
    parser.add_argument("--missing")
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    from book import write_atomically  # the generator's own, which imports this file
    os.makedirs(args.out, exist_ok=True)
    if args.what == "assets":
        for asset in ASSETS:
            with open(os.path.join(HERE, asset), encoding="utf-8") as handle:
                write_atomically(os.path.join(args.out, asset), handle.read())
        return 0
    if not args.name or not (args.module or args.missing):
        parser.error("module needs --name and --module or --missing")
    try:
        script = module_script(args.name, args.module, args.missing)
    except (OSError, ValueError) as error:
        print("live: %s: %s" % (args.name, error), file=sys.stderr)
        return 1
    write_atomically(os.path.join(args.out, args.name + ".live.js"), script)
    return 0


if __name__ == "__main__":
    sys.exit(main())
