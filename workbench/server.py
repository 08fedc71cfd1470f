#!/usr/bin/python3
"""The workbench: the course book served on this machine's loopback
interface, with the API that builds, steps through and compares a
learner's edit of a lesson (builds.py, runs.py; the API in schema/api.json).

    server.py --build-dir DIR [--port N] [--no-browser]

DIR is the learner's configured build tree, with the book built in
DIR/book/. Prints one line, the address to open, with its secret token,
and serves until Ctrl-C or SIGTERM.

Its pages and API are under a secret folder of its address
(http://127.0.0.1:PORT/SECRET/), where alone its cookie is sent. Every
request needs the token: the address's sets the cookie and the address is
given again without it; `Authorization: token TOKEN` does as well. A
request whose Host is not a loopback name or address is refused (DNS
rebinding), and so is a POST from another Origin, or one that carries the
cookie and no Origin at all. Every route is guarded by Guarded.prepare,
which no handler may replace (application() checks)."""
import argparse
import asyncio
import base64
import contextlib
import hmac
import html
import json
import logging
import math
import os
import re
import secrets
import shutil
import signal
import socket
import sys
import tempfile
import threading
import time
import urllib.parse

try:
    import resource
except ImportError:  # not on Windows, where the sandbox is not either
    resource = None


try:
    import tornado.httpserver
    import tornado.httputil
    import tornado.netutil
    import tornado.web
except ImportError:
    sys.exit("The workbench needs Tornado (Debian package python3-tornado).")
try:
    import jsonschema  # noqa: F401
except ImportError:
    sys.exit("The workbench needs jsonschema (Debian package python3-jsonschema).")

from workbench import bookparts
from workbench import builds
from workbench import recipe
from workbench import runs
from workbench import sandbox
from workbench import schema


log = logging.getLogger("workbench")


class OneLine(logging.Formatter):
    """Each entry one line: a reason's line breaks (gdb's words, a
    traceback) become spaces, or " | " between the lines of the whole."""

    def format(self, record):
        if isinstance(record.args, tuple):
            record = logging.makeLogRecord(record.__dict__)
            record.args = tuple(
                " ".join(str(a).split()) if isinstance(a, (str, BaseException)) else a for a in record.args
            )
        lines = [line.strip() for line in super().format(record).splitlines()]
        return " | ".join(line for line in lines if line)


def log_handler(stream):
    handler = logging.StreamHandler(stream)
    handler.setFormatter(OneLine("workbench: %(message)s"))
    return handler


SOURCE_BYTES = 64 << 10
BODY_BYTES = 512 << 10  # a request's body kept: a source, its JSON escapes, typed lines
BODY_READ = 16 << 20  # a larger body is read and thrown away, to answer why; larger still, cut off
AT_ONCE = 64  # requests being answered at once
CONNECTIONS = 512  # connections open at once (and at most half the open files the process may have)
HEADER_SECONDS = 20  # from a connection's start, or its last answer, to its request's last header
BODY_SECONDS = 30  # a request's body
END_SECONDS = 4  # from SIGTERM to the end, whatever a run's thread does
CODEMIRROR = "/usr/share/javascript/codemirror"
LOOPBACK_NAMES = ("localhost", "localhost.", "::1")


def loopback_host(host):
    """Whether a Host header names this machine's loopback interface."""
    name = host
    if name.startswith("["):
        name = name[1:].partition("]")[0]
    elif name.count(":") == 1:
        name = name.partition(":")[0]
    name = name.lower()
    if name in LOOPBACK_NAMES:
        return True
    try:
        return socket.inet_pton(socket.AF_INET, name)[0] == 127
    except OSError:
        return False


class Settings:
    def __init__(self, args):
        self.tree = os.path.realpath(args.build_dir)
        self.book = os.path.join(self.tree, "book")
        self.token = args.token or secrets.token_urlsafe(32)
        # The folder its pages and API are under: a browser sends a host's
        # cookies to each of its ports, but to a cookie's path alone.
        self.secret = secrets.token_hex(16)
        self.build_limits = {
            "seconds": args.build_seconds,
            "cpu": int(args.build_seconds) + 1,
            "memory": args.build_memory << 20,
            "file_size": 64 << 20,
        }
        self.run_limits = {
            "seconds": args.run_seconds,
            "cpu": int(args.run_seconds) + 1,
            "memory": 1 << 30,
            "file_size": 1 << 20,
            "output": 256 << 10,
            "folder": 16 << 20,
            "entries": 1000,
            "log": 16 << 20,
        }
        self.builds_at_once = args.builds_at_once
        self.builds_waiting = args.builds_waiting


def scratch_folder(tree):
    """A folder of this server's own in DIR/workbench-scratch/, named for
    its process, so that two workbenches on one tree (./run book twice, a
    test beside a learner's) keep apart; what a server that was killed
    left there is removed. (DIR/workbench/ is CMake's, for this folder's
    CMakeLists.txt.)"""
    root = os.path.join(tree, "workbench-scratch")
    os.makedirs(root, exist_ok=True)
    for entry in os.listdir(root):
        match = re.match(r"^server-(\d+)-", entry)
        if match:
            try:
                os.kill(int(match.group(1)), 0)
                continue  # a workbench that still runs
            except ProcessLookupError:
                pass
            except PermissionError:
                continue
        shutil.rmtree(os.path.join(root, entry), ignore_errors=True)
    return tempfile.mkdtemp(prefix="server-%d-" % os.getpid(), dir=root)


class Workbench:
    """What the handlers share: the lessons, the builds, the runs."""

    def __init__(self, settings):
        self.settings = settings
        tree = settings.tree
        # The lessons of the sources the tree was configured from.
        sources = recipe.cache_value(tree, "CMAKE_HOME_DIRECTORY") or bookparts.CHECKOUT
        self.course = {lesson["name"]: lesson for lesson in bookparts.read_course(sources)}
        web = recipe.cache_value(tree, "COURSE_BOOK_WEB_DIR") or os.path.join(tree, "web")
        gdb = recipe.cache_value(tree, "COURSE_BOOK_GDB")
        self.gdb = gdb if gdb and not gdb.endswith("NOTFOUND") and os.access(gdb, os.X_OK) else None
        self.scratch = scratch_folder(tree)
        for part in ("builds", "runs"):
            os.makedirs(os.path.join(self.scratch, part))
        self.bounds_problem = sandbox.setup()  # each run's own cgroup, or why there is none
        self.sandbox_problem = sandbox.problem()
        self.builds = builds.Builds(
            tree,
            os.path.realpath(web),
            self.course,
            self.scratch,
            settings.build_limits,
            settings.builds_at_once,
            settings.builds_waiting,
            settings.book,
        )
        self.runs = runs.Runs(
            self.gdb,
            self.scratch,
            settings.run_limits,
            max(2, settings.builds_at_once * 2),
            bookparts.RECORDER_PACKAGE,
            book=settings.book,
        )
        self.in_flight = 0

    def gdb_problem(self):
        return (
            None if self.gdb else "stepping through a run and comparing with the lesson need gdb (Debian package gdb)"
        )

    def close(self):
        self.runs.close()
        self.builds.close()
        sandbox.close()
        shutil.rmtree(self.scratch, ignore_errors=True)
        try:
            os.rmdir(os.path.dirname(self.scratch))  # where no other workbench works
        except OSError:
            pass


# ---------------------------------------------------------------- guards


SURROGATE = re.compile("[\ud800-\udfff]")


def lone_surrogate(data):
    """The first lone surrogate in data's keys and strings (a JSON escape
    such as \\ud800 makes one; it is no character, and cannot be written
    as UTF-8), or None. Without recursion: data may be deep."""
    stack = [data]
    while stack:
        item = stack.pop()
        if isinstance(item, dict):
            stack.extend(item.keys())
            stack.extend(item.values())
        elif isinstance(item, list):
            stack.extend(item)
        elif isinstance(item, str):
            found = SURROGATE.search(item)
            if found:
                return "\\u%04x" % ord(found.group())
    return None


def no_constant(name):
    raise ValueError("%s is no number of JSON's" % name)


def finite(text):
    value = float(text)
    if not math.isfinite(value):
        raise ValueError("the number %s is past the range of a double" % text[:40])
    return value


def bounded_int(text):
    # Python's int() of a long text takes time that grows with its square.
    if len(text) > 40:
        raise ValueError("a number of %d digits" % len(text))
    return int(text)


def json_bytes(data, **options):
    """data as JSON in UTF-8; as ASCII escapes where a text of it cannot be
    UTF-8 (a lone surrogate), rather than fail."""
    try:
        return json.dumps(data, ensure_ascii=False, **options).encode("utf-8")
    except UnicodeEncodeError:
        return json.dumps(data, **options).encode("ascii")


@tornado.web.stream_request_body
class Guarded(tornado.web.RequestHandler):
    """The base of every route's handler, whose prepare makes the checks
    every request passes before it is answered; a handler adds its own in
    admitted() (application() refuses one that replaces prepare), so that a
    new route is closed until its request has passed them. A request passed
    is counted until it ends, by its answer or by its connection closing.
    The body is streamed (data_received), so that the checks are made once
    the headers are in: a refused request's body is never waited for."""

    quiet = False  # a refusal not logged: what a browser asks by itself

    @property
    def bench(self):
        return self.application.settings["bench"]

    def prepare(self):
        self.guard()
        self.bench.in_flight += 1
        self.counted = True
        return self.admitted()

    def admitted(self):
        """A handler's own checks, once the guards are passed."""

    def uncount(self):
        if getattr(self, "counted", False):
            self.counted = False
            self.bench.in_flight -= 1

    def on_finish(self):
        self.uncount()

    def on_connection_close(self):
        # Closed before it was answered (its body cut off, say): on_finish never comes.
        self.uncount()
        super().on_connection_close()

    def data_received(self, chunk):
        pass  # a body where a route takes none

    def write_error(self, status_code, **kwargs):
        # Tornado's own refusals (a method the route lacks) and failures, as the API's.
        self.set_header("Content-Type", "application/json; charset=UTF-8")
        self.finish(json_bytes({"error": "The workbench answered %d (%s)." % (status_code, self._reason)}))

    def guard(self):
        bench = self.bench
        token, prefix = bench.settings.token, self.prefix()
        request = self.request
        if not loopback_host(request.host):
            self.refuse(403, "the Host %r is not this machine's loopback interface" % request.host)
        given = self.get_query_argument("token", None)
        if given is not None:
            if not hmac.compare_digest(given.encode(), token.encode()):
                self.refuse(403, "the token in the address is not this workbench's")
            if request.method == "GET":
                self.set_cookie(self.cookie_name(), token, httponly=True, samesite="Strict", path=prefix)
                query = [
                    (k, v) for k, v in urllib.parse.parse_qsl(request.query, keep_blank_values=True) if k != "token"
                ]
                # The same page without the token; outside the folder, its first page.
                path = request.path if request.path.startswith(prefix) else prefix
                self.redirect(path + ("?" + urllib.parse.urlencode(query) if query else ""))
                raise tornado.web.Finish()
        header = request.headers.get("Authorization", "")
        by_header = header.startswith("token ") and hmac.compare_digest(header[6:].strip().encode(), token.encode())
        cookie = self.get_cookie(self.cookie_name())
        by_cookie = cookie is not None and hmac.compare_digest(cookie.encode(), token.encode())
        if not (by_header or by_cookie or given is not None):
            self.refuse(403, "this workbench needs the address with its token, as it printed when it started")
        if request.method not in ("GET", "HEAD"):
            origin = request.headers.get("Origin")
            if origin is None and not by_header:
                self.refuse(403, "a change from a page must name its Origin")
            if origin is not None and origin != "%s://%s" % (request.protocol, request.host):
                self.refuse(403, "the Origin %r is not this workbench's" % origin)
        if bench.in_flight >= AT_ONCE:
            self.refuse(503, "the workbench is answering %d requests already" % AT_ONCE)

    def prefix(self):
        return "/%s/" % self.bench.settings.secret

    def redirect(self, url, permanent=False, status=None):
        # Within the folder alone: never to another host ("//host/", "/\\host/").
        if not url.startswith(self.prefix()):
            self.refuse(400, "there is no page to go to there")
        super().redirect(url, permanent, status)

    def cookie_name(self):
        # One workbench's cookie is not another's, on another port or in another folder.
        return "course-workbench-%d" % self.application.settings["port"]

    def refuse(self, status, message, **more):
        if not self.quiet:
            log.info("refused %s %s: %s", self.request.method, self.request.path, message)
        self.clear()
        self.set_status(status)
        text = message[0].upper() + message[1:] + ("" if message.endswith(".") else ".")
        if self.for_a_browser():
            self.set_header("Content-Type", "text/html; charset=UTF-8")
            self.finish(REFUSED_PAGE % {"text": html.escape(text)})
        else:
            self.set_header("Content-Type", "application/json; charset=UTF-8")
            self.finish(json_bytes(dict(error=text, **more)))
        raise tornado.web.Finish()

    def for_a_browser(self):
        """Whether a refusal is a page: a browser's GET of anything but the API."""
        request = self.request
        return (
            request.method in ("GET", "HEAD")
            and "text/html" in request.headers.get("Accept", "")
            and not request.path.startswith(self.prefix() + "api/")
        )

    def set_default_headers(self):
        self.set_header("X-Content-Type-Options", "nosniff")
        self.set_header("Referrer-Policy", "no-referrer")
        self.set_header("X-Frame-Options", "DENY")
        self.set_header("Cache-Control", "no-cache")


# A refusal as a browser is shown it, in place of the API's JSON.
REFUSED_PAGE = """<!DOCTYPE html>
<html lang="en">
<head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">
<title>The course workbench</title></head>
<body>
<h1>The course workbench</h1>
<p>%(text)s</p>
<p>Open the address that <code>./run book</code> printed when it started
(<code>http://127.0.0.1:PORT/.../?token=...</code>), in this browser. If it
is no longer running, start it again in the course's folder and open the
new address: each start has an address of its own.</p>
</body>
</html>
"""


class Files(Guarded, tornado.web.StaticFileHandler):
    def write_error(self, status_code, **kwargs):
        self.set_header("Content-Type", "text/plain; charset=UTF-8")
        self.finish("%d %s\n" % (status_code, self._reason))


class NoEditor(Guarded):
    def get(self, _):
        self.refuse(404, "the editor needs CodeMirror (Debian package libjs-codemirror)")


class Elsewhere(Guarded):
    """Whatever is outside the workbench's folder."""

    def get(self, *_):
        self.refuse(404, "there is nothing here: the workbench is at the address it printed when it started")

    post = head = get


class NoIcon(Elsewhere):
    quiet = True  # a browser asks for /favicon.ico of each page, without the cookie of the folder


class Api(Guarded):
    request_schema = None

    def admitted(self):
        self.body = bytearray()
        self.dropped = 0
        length = self.request.headers.get("Content-Length")
        if length is not None and (not length.isdigit() or int(length) > BODY_READ):
            self.refuse(
                413,
                "the request is %s bytes; a source may have at most %d bytes" % (length, SOURCE_BYTES),
                limit="size",
            )
        self.request.connection.set_max_body_size(BODY_READ)

    def data_received(self, chunk):
        if self.dropped or len(self.body) + len(chunk) > BODY_BYTES:
            self.dropped += len(chunk)
            self.body = bytearray()
        else:
            self.body += chunk

    def message(self):
        """The request's JSON, checked against its schema."""
        if self.dropped:
            self.refuse(
                413,
                "the request is %d bytes; a source may have at most %d bytes" % (self.dropped, SOURCE_BYTES),
                limit="size",
            )
        if not self.request.headers.get("Content-Type", "").startswith("application/json"):
            self.refuse(415, "a request's body must be JSON (Content-Type: application/json)")
        try:
            data = json.loads(
                self.body.decode("utf-8"), parse_constant=no_constant, parse_float=finite, parse_int=bounded_int
            )
        except RecursionError:
            self.refuse(400, "the request is nested too deep to be read")
        except (UnicodeDecodeError, ValueError) as error:
            self.refuse(400, "the request is not JSON: %s" % error)
        surrogate = lone_surrogate(data)
        if surrogate:
            self.refuse(400, "the request holds %s, half of a UTF-16 pair, which is no character" % surrogate)
        if isinstance(data, dict) and isinstance(data.get("source"), str):
            size = len(data["source"].encode("utf-8"))
            if size > SOURCE_BYTES:
                self.refuse(413, "the source is %d bytes; it may have at most %d" % (size, SOURCE_BYTES), limit="size")
        wrong = schema.problem(self.request_schema, data)
        if wrong:
            self.refuse(400, "the request does not fit the API: %s" % wrong)
        if data.get("lesson") is not None and data["lesson"] not in self.bench.course:
            self.refuse(404, "there is no lesson %s" % data["lesson"])
        return data

    def answer(self, name, data, status=200):
        wrong = schema.problem(name, data)
        if wrong:
            log.error("an answer does not fit the API (%s): %s", name, wrong)
            self.refuse(500, "the workbench's answer does not fit its API: %s" % wrong)
        self.set_status(status)
        self.set_header("Content-Type", "application/json; charset=UTF-8")
        self.finish(json_bytes(data, separators=(",", ":")))

    def need(self, *problems):
        for problem in problems:
            if problem:
                self.refuse(503, problem)

    @contextlib.asynccontextmanager
    async def built(self, data):
        """The build of the request's source for a run, which must have
        built, kept while the block runs its program."""
        self.need(self.bench.sandbox_problem, self.bench.gdb_problem())
        try:
            async with self.bench.builds.held(data["lesson"], data["source"]) as build:
                if not build.answer["native"]["ok"]:
                    self.refuse(422, "the source does not build", build=build.answer)
                yield build
        except builds.Refused as refusal:
            self.refuse(refusal.status, str(refusal), limit="queue")


class WorkbenchInfo(Api):
    def get(self):
        bench, settings = self.bench, self.bench.settings
        limits = {
            "source_bytes": SOURCE_BYTES,
            "build_seconds": settings.build_limits["seconds"],
            "build_memory_bytes": settings.build_limits["memory"],
            "run_seconds": settings.run_limits["seconds"],
            "run_output_bytes": settings.run_limits["output"],
            "run_file_bytes": settings.run_limits["file_size"],
            "builds_at_once": settings.builds_at_once,
            "builds_waiting": settings.builds_waiting,
        }

        def availability(problem):
            return {"ok": True} if not problem else {"ok": False, "message": problem}

        self.answer(
            "workbenchAnswer",
            {
                "sandbox": availability(bench.sandbox_problem),
                "gdb": availability(bench.gdb_problem()),
                "limits": limits,
                "bounds": sandbox.bounds_answer(settings.build_limits, settings.run_limits),
            },
        )


class Schema(Api):
    def get(self):
        # The API's schema, for the page's checks of the answers it reads.
        self.set_header("Content-Type", "application/json; charset=UTF-8")
        self.finish(json.dumps(schema.API, ensure_ascii=False))


class Lesson(Api):
    async def get(self, name):
        lesson = self.bench.course.get(name)
        if lesson is None:
            self.refuse(404, "there is no lesson %s" % name)
        with open(lesson["source"], encoding="utf-8") as handle:
            text = handle.read()
        sessions, shared = bookparts.lesson_sessions(name)
        data = {
            "lesson": name,
            "topic": lesson["topic"],
            "source": text,
            "one_folder": shared,
            "sessions": [{"caption": s["caption"], "typed": s["typed"], "eof": s["eof"]} for s in sessions],
        }
        missing = self.bench.builds.web_missing(name)
        if missing:
            data["web_missing"] = missing
        self.answer("lessonAnswer", data)
        if not self.bench.sandbox_problem:
            # How the lesson is built, found while the learner edits. (A
            # comparison is against the book's own recordings: nothing is run.)
            asyncio.ensure_future(self.warm(name))

    async def warm(self, name):
        try:
            await self.bench.builds.recipe(name, "native")
            if not self.bench.builds.web_missing(name):
                await self.bench.builds.recipe(name, "web")
        except Exception as error:  # a build says it again, to the page
            log.info("the recipe of %s: %s", name, error)


class Build(Api):
    request_schema = "buildRequest"

    async def post(self):
        data = self.message()
        self.need(self.bench.sandbox_problem)
        start = time.monotonic()
        try:
            build = await self.bench.builds.build(data["lesson"], data["source"])
        except builds.Refused as refusal:
            self.refuse(refusal.status, str(refusal), limit="queue")
        answer = build.answer

        def said(part):
            one = answer[part]
            return "%s %s %.2f s%s" % (
                part,
                "ok" if one["ok"] else "failed",
                one["seconds"],
                " (%s)" % one["limit"] if one.get("limit") else "",
            )

        log.info(
            "build %s %s: %s, %s, %.2f s in all",
            data["lesson"],
            build.key[:8],
            said("native"),
            said("web"),
            time.monotonic() - start,
        )
        self.answer("buildAnswer", answer)


class Module(Api):
    def get(self, key):
        build = self.bench.builds.kept.get(key)
        if build is None or not build.module:
            self.refuse(404, "there is no built module %s; build the source again" % key)
        with open(build.module, "rb") as handle:
            code = handle.read()
        self.set_header("Content-Type", "application/wasm")
        self.finish(code)


class Steps(Api):
    request_schema = "stepsRequest"

    async def post(self):
        data = self.message()
        # What the pane sends the lesson: CP932, a character it lacks as "?".
        typed = [line.encode("cp932", "replace").decode("cp932") for line in data["typed"]]
        files = self.folder_files(data.get("files") or {})
        async with self.built(data) as build:
            try:
                answer = await self.bench.runs.steps(
                    data["lesson"], build.program, build.source, typed, data["eof"], files
                )
            except runs.RunFailed as failure:
                log.info("steps %s %s: %s", data["lesson"], build.key[:8], failure)
                self.refuse(422, str(failure), **({"limit": failure.limit} if failure.limit else {}))
        if answer["waiting"]:
            ended = "waits for input"
        elif answer.get("signal"):
            ended = "ended by %s" % answer["signal"]
        else:
            ended = "exit %s" % answer["exit"]
        log.info(
            "steps %s %s: %d steps, %s, %.2f s",
            data["lesson"],
            build.key[:8],
            len(answer["steps"]["steps"]),
            ended,
            answer["seconds"],
        )
        self.answer("stepsAnswer", answer)

    def folder_files(self, given):
        """The pane's files (the schema holds their names to the lessons'),
        as bytes, each no larger than a run's folder keeps one."""
        files = {}
        for name, text in given.items():
            try:
                data = base64.b64decode(text, validate=True)
            except ValueError:
                self.refuse(400, "the file %s is not base64" % name)
            if len(data) > runs.KEEP["bytes"]:
                self.refuse(
                    413,
                    "the file %s is %d bytes; a run starts with at most %d" % (name, len(data), runs.KEEP["bytes"]),
                    limit="size",
                )
            files[name] = data
        return files


class Compare(Api):
    request_schema = "compareRequest"

    async def post(self):
        data = self.message()
        async with self.built(data) as build:
            answer = await self.bench.runs.compare(
                data["lesson"], build.program, build.source, self.bench.course[data["lesson"]]["source"]
            )
        failed = [s["error"] for s in answer["sessions"] if "error" in s]
        log.info(
            "compare %s %s: %d sessions, %d lines differ%s, %.2f s",
            data["lesson"],
            build.key[:8],
            len(answer["sessions"]),
            sum(s["differs"] for s in answer["sessions"]),
            "; %d failed: %s" % (len(failed), failed[0]) if failed else "",
            answer["seconds"],
        )
        self.answer("compareAnswer", answer)


def access_log(handler):
    if handler.get_status() >= 500:
        log.error("%d %s %s", handler.get_status(), handler.request.method, handler.request.path)


def application(bench, port):
    """The routes, all under the workbench's secret folder but those that
    refuse what is outside it; each handler guarded by Guarded.prepare."""
    under = "/%s/" % bench.settings.secret
    routes = [
        (under + r"api/workbench", WorkbenchInfo),
        (under + r"api/schema", Schema),
        (under + r"api/lessons/([a-z]+[0-9]*)", Lesson),
        (under + r"api/build", Build),
        (under + r"api/builds/([0-9a-f]{24})/module\.wasm", Module),
        (under + r"api/steps", Steps),
        (under + r"api/compare", Compare),
    ]
    if os.path.isdir(CODEMIRROR):
        routes.append((under + r"codemirror/(.*)", Files, {"path": CODEMIRROR}))
    else:
        routes.append((under + r"codemirror/(.*)", NoEditor))
    routes += [
        (under + r"(.*)", Files, {"path": bench.settings.book, "default_filename": "index.html"}),
        (r"/favicon\.ico", NoIcon),
        (r"/(.*)", Elsewhere),
    ]
    for route in routes:
        handler = route[1]
        if not (issubclass(handler, Guarded) and handler.prepare is Guarded.prepare):
            raise TypeError("%s would answer without the guards of Guarded.prepare" % handler.__name__)
    return tornado.web.Application(
        routes,
        bench=bench,
        port=port,
        log_function=access_log,
        compress_response=True,
        default_handler_class=Elsewhere,
    )


class Begun(tornado.httputil.HTTPMessageDelegate):
    """A request's delegate, which tells BoundedServer when its headers are in."""

    def __init__(self, delegate, states, stream):
        self.delegate, self.states, self.stream = delegate, states, stream

    def headers_received(self, start_line, headers):
        if self.stream in self.states:
            self.states[self.stream] = True
        return self.delegate.headers_received(start_line, headers)

    def data_received(self, chunk):
        return self.delegate.data_received(chunk)

    def finish(self):
        return self.delegate.finish()

    def on_connection_close(self):
        return self.delegate.on_connection_close()


class BoundedServer(tornado.httpserver.HTTPServer):
    """Tornado's server, with at most `connections` open. Past them, the
    oldest that is not in a request is closed: first one that never sent a
    request, then one kept alive between two; or, when each is in a request,
    the new one. A client that opens connections and sends nothing holds no
    descriptor for long (HEADER_SECONDS at most), and a real request still
    finds room while it does."""

    def initialize(self, *args, connections=CONNECTIONS, **kwargs):
        super().initialize(*args, **kwargs)
        self.connections = connections
        # Each open stream, oldest first: None before its first request's
        # headers, True in a request, False between two.
        self.states = {}

    def handle_stream(self, stream, address):
        live = [one for one in self.states if not one.closed()]
        if len(live) >= self.connections:
            idle = [one for one in live if self.states[one] is None] or [one for one in live if not self.states[one]]
            if not idle:
                stream.close()
                return
            idle[0].close()
        self.states[stream] = None
        super().handle_stream(stream, address)

    def start_request(self, server_conn, request_conn):
        stream = server_conn.stream
        if self.states.get(stream):
            self.states[stream] = False  # the request before is answered
        return Begun(super().start_request(server_conn, request_conn), self.states, stream)

    def on_close(self, server_conn):
        self.states.pop(server_conn.stream, None)
        super().on_close(server_conn)


def more_files():
    """Raises the soft limit of open files to the hard one (a desktop's soft
    limit is often 1024, its hard one far more), and gives the soft limit."""
    if resource is None:
        return 2 * CONNECTIONS
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    for wanted in (hard, 10240):  # macOS's hard limit may be unlimited, its soft one at most 10240
        if wanted == resource.RLIM_INFINITY or wanted > soft:
            try:
                resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, hard))
                return wanted
            except (ValueError, OSError):
                continue
    return soft


def listen(app, port, connections):
    """Sockets on 127.0.0.1 and, where there is one, ::1, on one port."""
    for _ in range(20):
        sockets = tornado.netutil.bind_sockets(port, "127.0.0.1")
        chosen = sockets[0].getsockname()[1]
        try:
            sockets += tornado.netutil.bind_sockets(chosen, "::1")
        except OSError as error:
            if port == 0 and error.errno == 98:  # the free port is taken on ::1: another
                for s in sockets:
                    s.close()
                continue
        # Tornado's idle_connection_timeout is the time for a request's
        # headers too, from the connection's start or its last answer.
        server = BoundedServer(
            app,
            max_body_size=BODY_READ,
            max_header_size=16 << 10,
            idle_connection_timeout=HEADER_SECONDS,
            body_timeout=BODY_SECONDS,
            connections=connections,
        )
        server.add_sockets(sockets)
        return server, chosen
    raise OSError("no port is free on both 127.0.0.1 and ::1")


def open_browser(url):
    if os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY") or sys.platform == "darwin":
        import webbrowser

        threading.Thread(target=webbrowser.open, args=(url,), daemon=True).start()


def main():
    parser = argparse.ArgumentParser(description="The course book as a workbench, on this machine alone.")
    parser.add_argument("--build-dir", required=True, help="the learner's configured build tree, book built")
    parser.add_argument("--port", type=int, default=0, help="the port (default: a free one)")
    parser.add_argument("--no-browser", action="store_true", help="print the address; open no browser")
    parser.add_argument("--token", help=argparse.SUPPRESS)
    # For the tests alone: a run that never ends, as a recorder that never returned would leave.
    parser.add_argument("--stuck-run", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--build-seconds", type=float, default=20.0, help="time of one build (default 20)")
    parser.add_argument(
        "--build-memory", type=int, default=1024, help="MiB a build step may have, each process and all (default 1024)"
    )
    parser.add_argument("--run-seconds", type=float, default=10.0, help="time of one run (default 10)")
    parser.add_argument("--builds-at-once", type=int, default=2, help="builds at once (default 2)")
    parser.add_argument("--builds-waiting", type=int, default=8, help="builds that may wait (default 8)")
    args = parser.parse_args()
    logging.basicConfig(level=logging.INFO, handlers=[log_handler(sys.stderr)])
    logging.getLogger("tornado.access").setLevel(logging.WARNING)
    settings = Settings(args)
    if not os.path.exists(os.path.join(settings.book, "index.html")):
        sys.exit(
            "workbench: the book is not built in %s: cmake --build %s --target book" % (settings.book, args.build_dir)
        )
    files = more_files()
    bench = Workbench(settings)
    for problem in (bench.sandbox_problem, bench.gdb_problem()):
        if problem:
            log.info("the book is served, but %s", problem)
    if bench.bounds_problem:
        log.info("no run is bounded as a whole, for %s: each process keeps its own limits", bench.bounds_problem)
    if args.stuck_run:
        log.info("a thread of the run pool waits for ever (--stuck-run)")
        bench.runs.pool.submit(threading.Event().wait)
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server, port = listen(application(bench, 0), args.port, min(CONNECTIONS, files // 2))
    server.request_callback.settings["port"] = port
    url = "http://127.0.0.1:%d/%s/?token=%s" % (port, settings.secret, settings.token)
    print("The workbench is at %s (Ctrl-C ends it)" % url, flush=True)
    if not args.no_browser:
        open_browser(url)
    stop = asyncio.Event()
    for sig in (signal.SIGINT, signal.SIGTERM):
        loop.add_signal_handler(sig, stop.set)
    status = 0
    try:
        loop.run_until_complete(stop.wait())
    except Exception:
        log.exception("the workbench failed")
        status = 1
    end(server, bench, status)


def end(server, bench, status):
    """Stops serving, removes the scratch folder and ends the process, in
    END_SECONDS whatever its threads do. A thread of a run's or a build's
    pool (concurrent.futures) that never returns would keep the interpreter
    from its exit, which joins them, and no thread can be stopped from
    outside; os._exit ends them all, and their processes in bubblewrap with
    them (--die-with-parent)."""

    def late():
        log.error("ended before its cleanup was done")
        os._exit(1)

    watchdog = threading.Timer(END_SECONDS, late)
    watchdog.daemon = True
    watchdog.start()
    try:
        server.stop()
        bench.close()
    except Exception:
        log.exception("the workbench's cleanup failed")
        status = 1
    log.info("ended")
    sys.stdout.flush()
    sys.stderr.flush()
    os._exit(status)


if __name__ == "__main__":
    main()
