"""The compiler a page builds a learner's edit with, when the book is served
(book/compiler/: Clang and LLD as WebAssembly, from npm, pinned by its
lockfile), laid out in the book's compiler/ folder:

- each of its files under a name that changes with its content, the large
  ones compressed (NAME.HASH.gz), so that a browser keeps them and a plain
  static server that compresses nothing sends a third of the bytes;
- the page's worker that runs it (browser/compiler-worker.js), also named
  by its content;
- compiler.json (book/compiler/compiler.schema.json), the one file of fixed
  name: what to fetch, or why the book has no compiler.

    python3 -m book.generator.compiler --package DIR --work DIR --out BOOK [--npm NPM]
    python3 -m book.generator.compiler --missing "nodejs npm" --out BOOK

npm ci installs the lockfile's packages into --work, from the registry npm
is set to use; nothing else is fetched. Where npm is missing or fails, the
book is written without the compiler and says why (the pages then name the
Debian packages), unless COURSE_BOOK_REQUIRED is set."""
import argparse
import gzip
import hashlib
import json
import os
import shutil
import subprocess
import sys

from book.generator.files import write_atomically

BOOK = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WORKER = os.path.join(BOOK, "browser", "compiler-worker.js")
SCHEMA = os.path.join(BOOK, "compiler", "compiler.schema.json")
PACKAGE = "@yowasp/clang"
PACKAGES = "nodejs npm"  # Debian's, for npm ci
# The package's files the page fetches, as its bundle names them; the
# large ones go compressed.
COMPRESSED = ("llvm.core.wasm", "llvm.core2.wasm", "llvm.core3.wasm", "llvm.core4.wasm", "llvm-resources.tar")
# The compiler's memory, at most: the workbench's bound of a build (1 GiB),
# set as its module's own maximum, so that a compile that grows without end
# fails in it (the browser would let it have 4 GiB).
MEMORY_BYTES = 1 << 30
PAGE = 1 << 16


def leb128(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        out.append(byte | (0x80 if value else 0))
        if not value:
            return bytes(out)


def read_leb128(data, at):
    value = shift = 0
    while True:
        byte = data[at]
        at += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            return value, at


def bounded_memory(module, most):
    """module (a WebAssembly binary) with the maximum of each memory it
    defines lowered to most bytes; any other module as it is."""
    if module[:4] != b"\0asm":
        return module
    out = bytearray(module[:8])
    at = 8
    while at < len(module):
        section = module[at]
        size, body = read_leb128(module, at + 1)
        end = body + size
        if section == 5:  # memories: a vector of limits (flags, min[, max])
            count, cursor = read_leb128(module, body)
            rewritten = bytearray(leb128(count))
            for _ in range(count):
                flags = module[cursor]
                least, cursor = read_leb128(module, cursor + 1)
                most_now = None
                if flags & 1:
                    most_now, cursor = read_leb128(module, cursor)
                pages = most // PAGE if most_now is None else min(most_now, most // PAGE)
                rewritten += bytes([flags | 1]) + leb128(least) + leb128(max(least, pages))
            if cursor != end:
                raise ValueError("the compiler's memory section is not as expected")
            out += bytes([5]) + leb128(len(rewritten)) + rewritten
        else:
            out += module[at:end]
        at = end
    return bytes(out)


def digest(data):
    return hashlib.sha256(data).hexdigest()[:16]


def check(manifest):
    """Fails unless manifest fits compiler.schema.json (where jsonschema is)."""
    try:
        import jsonschema
    except ImportError:
        return
    with open(SCHEMA, encoding="utf-8") as handle:
        jsonschema.validate(manifest, json.load(handle))


def write_manifest(out, manifest):
    check(manifest)
    write_atomically(os.path.join(out, "compiler.json"), json.dumps(manifest, indent=1, sort_keys=True) + "\n")


def install(npm, package, work):
    """npm ci of package's lockfile in work; the package's folder there."""
    os.makedirs(work, exist_ok=True)
    for name in ("package.json", "package-lock.json"):
        shutil.copyfile(os.path.join(package, name), os.path.join(work, name))
    environment = dict(os.environ)
    home = os.path.expanduser("~")
    if "npm_config_cache" not in environment and not os.access(home, os.W_OK):
        # A learner whose home may not be written (as nobody's): npm's cache in the build tree.
        environment["npm_config_cache"] = os.path.join(work, "npm-cache")
    subprocess.run(
        [npm, "ci", "--ignore-scripts", "--no-audit", "--no-fund", "--no-update-notifier", "--loglevel=error"],
        cwd=work,
        check=True,
        stdin=subprocess.DEVNULL,
        env=environment,
    )
    return os.path.join(work, "node_modules", *PACKAGE.split("/"))


def lay_out(installed, out):
    """The installed package's files in out/compiler/ under their content's
    names, and the manifest's fields for them."""
    folder = os.path.join(out, "compiler")
    os.makedirs(folder, exist_ok=True)
    keep = set()
    files = {}
    sizes = {}
    for name in COMPRESSED:
        with open(os.path.join(installed, "gen", name), "rb") as handle:
            data = handle.read()
        if name.endswith(".wasm"):
            data = bounded_memory(data, MEMORY_BYTES)
        stem, dot, ext = name.rpartition(".")
        target = "%s.%s.%s.gz" % (stem, digest(data), ext)
        path = os.path.join(folder, target)
        if not os.path.exists(path):
            packed = gzip.compress(data, compresslevel=6, mtime=0)
            write_bytes_atomically(path, packed)
        files[name] = target
        sizes[name] = {"bytes": len(data), "sent": os.path.getsize(path)}
        keep.add(target)
    with open(os.path.join(installed, "gen", "bundle.js"), "rb") as handle:
        bundle = handle.read()
    bundle_name = "bundle.%s.js" % digest(bundle)
    write_bytes_atomically(os.path.join(folder, bundle_name), bundle)
    keep.add(bundle_name)
    with open(WORKER, "rb") as handle:
        worker = handle.read()
    worker_name = "compiler-worker.%s.js" % digest(worker)
    write_bytes_atomically(os.path.join(folder, worker_name), worker)
    keep.add(worker_name)
    for name in os.listdir(folder):  # earlier versions' files
        if name not in keep and name != "lessons":
            os.unlink(os.path.join(folder, name))
    with open(os.path.join(installed, "package.json"), encoding="utf-8") as handle:
        version = json.load(handle)["version"]
    return {"worker": worker_name, "bundle": bundle_name, "files": files, "sizes": sizes, "version": version}


def lesson_files(given, folder):
    """{lesson: {file name: its copy's path from folder}} of the LESSON=PATH
    given, each copy under lessons/LESSON/."""
    lessons = {}
    for item in given:
        lesson, _, path = item.partition("=")
        with open(path, "rb") as handle:
            data = handle.read()
        name = os.path.basename(path)
        os.makedirs(os.path.join(folder, "lessons", lesson), exist_ok=True)
        write_bytes_atomically(os.path.join(folder, "lessons", lesson, name), data)
        lessons.setdefault(lesson, {})[name] = "lessons/%s/%s" % (lesson, name)
    return lessons


def write_bytes_atomically(path, data):
    partial = path + ".partial"
    with open(partial, "wb") as handle:
        handle.write(data)
    os.replace(partial, path)


# The editor's files (browser/bench-editor.js loads these).
EDITOR = (
    "lib/codemirror.js",
    "lib/codemirror.css",
    "mode/clike/clike.js",
    "addon/edit/matchbrackets.js",
    "addon/edit/closebrackets.js",
    "addon/comment/comment.js",
    "addon/selection/active-line.js",
)


def copy_editor(source, out):
    for name in EDITOR:
        os.makedirs(os.path.dirname(os.path.join(out, name)), exist_ok=True)
        shutil.copyfile(os.path.join(source, name), os.path.join(out, name))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True, help="the book's folder")
    parser.add_argument("--package", help="the folder of package.json and package-lock.json")
    parser.add_argument("--work", help="where npm ci installs them")
    parser.add_argument("--npm", default="npm")
    parser.add_argument("--missing", help="the Debian packages the compiler needs, when they are missing")
    parser.add_argument("--codemirror", help="CodeMirror's folder, whose files the editor loads, to copy")
    parser.add_argument(
        "--lesson-file",
        action="append",
        default=[],
        metavar="LESSON=PATH",
        help="a file of the library a lesson is built with (its header, its sources), for the page's build",
    )
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    if args.codemirror:
        copy_editor(args.codemirror, os.path.join(args.out, "codemirror"))
    if args.missing:
        write_manifest(args.out, {"missing": args.missing})
        return 0
    try:
        manifest = lay_out(install(args.npm, args.package, args.work), args.out)
    except (OSError, subprocess.CalledProcessError) as error:
        print("book: the pages' compiler could not be installed with npm ci: %s" % error, file=sys.stderr)
        if os.environ.get("COURSE_BOOK_REQUIRED"):
            return 1
        print(
            "book: the book is written without it; remove %s and build the book again to try again"
            % os.path.join(args.out, "compiler.json"),
            file=sys.stderr,
        )
        write_manifest(args.out, {"missing": PACKAGES, "failed": str(error)})
        return 0
    manifest["lessons"] = lesson_files(args.lesson_file, os.path.join(args.out, "compiler"))
    write_manifest(args.out, dict(manifest, folder="compiler/"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
