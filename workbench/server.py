#!/usr/bin/python3
"""The workbench: the course book served on this machine's loopback
interface, with the API that builds, steps through and compares a
learner's edit of a lesson (builds.py, runs.py; the API in schema/api.json).

    server.py --build-dir DIR [--port N] [--no-browser]

DIR is the learner's configured build tree, with the book built in
DIR/book/. Prints one line, the address to open, with its secret token,
and serves until Ctrl-C or SIGTERM.

Every request needs the token: the address's sets a cookie and the address
is given again without it; `Authorization: token TOKEN` does as well. A
request whose Host is not a loopback name or address is refused (DNS
rebinding), and so is a POST from another Origin, or one that carries the
cookie and no Origin at all."""
import argparse
import asyncio
import contextlib
import hmac
import json
import logging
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

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

try:
    import tornado.httpserver
    import tornado.netutil
    import tornado.web
except ImportError:
    sys.exit("The workbench needs Tornado (Debian package python3-tornado).")
try:
    import jsonschema  # noqa: F401
except ImportError:
    sys.exit("The workbench needs jsonschema (Debian package python3-jsonschema).")

import bookparts  # noqa: E402
import builds  # noqa: E402
import recipe  # noqa: E402
import runs  # noqa: E402
import sandbox  # noqa: E402
import schema  # noqa: E402

log = logging.getLogger("workbench")

SOURCE_BYTES = 64 << 10
BODY_BYTES = 512 << 10  # a request's body kept: a source, its JSON escapes, typed lines
BODY_READ = 16 << 20  # a larger body is read and thrown away, to answer why; larger still, cut off
AT_ONCE = 64  # requests being answered at once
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
            self.gdb, self.scratch, settings.run_limits, max(2, settings.builds_at_once * 2), [bookparts.RECORDER]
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


class Guarded:
    """The checks every request passes before it is answered."""

    def guard(self):
        bench = self.application.settings["bench"]
        token = bench.settings.token
        request = self.request
        if not loopback_host(request.host):
            self.refuse(403, "the Host %r is not this machine's loopback interface" % request.host)
        given = self.get_query_argument("token", None)
        if given is not None:
            if not hmac.compare_digest(given.encode(), token.encode()):
                self.refuse(403, "the token in the address is not this workbench's")
            if request.method == "GET":
                self.set_cookie(self.cookie_name(), token, httponly=True, samesite="Strict", path="/")
                query = [
                    (k, v) for k, v in urllib.parse.parse_qsl(request.query, keep_blank_values=True) if k != "token"
                ]
                self.redirect(request.path + ("?" + urllib.parse.urlencode(query) if query else ""))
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

    def cookie_name(self):
        # A cookie is sent to every port of a host: one workbench's is not another's.
        return "course-workbench-%d" % self.application.settings["port"]

    def refuse(self, status, message, **more):
        log.info("refused %s %s: %s", self.request.method, self.request.path, message)
        self.clear()
        self.set_status(status)
        self.set_header("Content-Type", "application/json; charset=UTF-8")
        self.finish(
            json.dumps(
                dict(error=message[0].upper() + message[1:] + ("" if message.endswith(".") else "."), **more),
                ensure_ascii=False,
            )
        )
        raise tornado.web.Finish()

    def set_default_headers(self):
        self.set_header("X-Content-Type-Options", "nosniff")
        self.set_header("Referrer-Policy", "no-referrer")
        self.set_header("X-Frame-Options", "DENY")
        self.set_header("Cache-Control", "no-cache")


class Files(Guarded, tornado.web.StaticFileHandler):
    def prepare(self):
        self.guard()

    def write_error(self, status_code, **kwargs):
        self.set_header("Content-Type", "text/plain; charset=UTF-8")
        self.finish("%d %s\n" % (status_code, self._reason))


class NoEditor(Guarded, tornado.web.RequestHandler):
    def prepare(self):
        self.guard()

    def get(self, _):
        self.refuse(404, "the editor needs CodeMirror (Debian package libjs-codemirror)")


@tornado.web.stream_request_body
class Api(Guarded, tornado.web.RequestHandler):
    request_schema = None

    @property
    def bench(self):
        return self.application.settings["bench"]

    def prepare(self):
        self.guard()
        self.bench.in_flight += 1
        self.counted = True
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

    def on_finish(self):
        if getattr(self, "counted", False):
            self.bench.in_flight -= 1
            self.counted = False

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
            data = json.loads(self.body.decode("utf-8"))
        except (UnicodeDecodeError, ValueError) as error:
            self.refuse(400, "the request is not JSON: %s" % error)
        if isinstance(data, dict) and isinstance(data.get("source"), str):
            size = len(data["source"].encode("utf-8", "surrogatepass"))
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
        self.finish(json.dumps(data, ensure_ascii=False, separators=(",", ":")))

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


class NoIcon(Guarded, tornado.web.RequestHandler):
    def prepare(self):
        self.guard()

    def get(self):
        self.set_status(204)  # the book has no icon; a browser asks all the same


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
        if not self.bench.sandbox_problem and self.bench.gdb:
            # The recording that a comparison needs, and how the lesson is
            # built, found while the learner edits.
            asyncio.ensure_future(self.warm(name))

    async def warm(self, name):
        try:
            plan = await self.bench.builds.recipe(name, "native")
            if not self.bench.builds.web_missing(name):
                await self.bench.builds.recipe(name, "web")
            await self.bench.runs.recording(name, plan.target, plan.source)
        except Exception as error:  # a comparison says it again, to the page
            log.info("recording of %s: %s", name, error)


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
        async with self.built(data) as build:
            try:
                answer = await self.bench.runs.steps(data["lesson"], build.program, build.source, typed, data["eof"])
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


class Compare(Api):
    request_schema = "compareRequest"

    async def post(self):
        data = self.message()
        plan = await self.bench.builds.recipe(data["lesson"], "native")
        async with self.built(data) as build:
            answer = await self.bench.runs.compare(
                data["lesson"], build.program, build.source, plan.target, plan.source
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
    routes = [
        (r"/api/workbench", WorkbenchInfo),
        (r"/api/schema", Schema),
        (r"/favicon\.ico", NoIcon),
        (r"/api/lessons/([a-z]+[0-9]*)", Lesson),
        (r"/api/build", Build),
        (r"/api/builds/([0-9a-f]{24})/module\.wasm", Module),
        (r"/api/steps", Steps),
        (r"/api/compare", Compare),
    ]
    if os.path.isdir(CODEMIRROR):
        routes.append((r"/codemirror/(.*)", Files, {"path": CODEMIRROR}))
    else:
        routes.append((r"/codemirror/(.*)", NoEditor))
    routes.append((r"/(.*)", Files, {"path": bench.settings.book, "default_filename": "index.html"}))
    return tornado.web.Application(routes, bench=bench, port=port, log_function=access_log, compress_response=True)


def listen(app, port):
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
        server = tornado.httpserver.HTTPServer(
            app, max_body_size=BODY_READ, max_header_size=16 << 10, body_timeout=30, idle_connection_timeout=60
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
    parser.add_argument("--build-seconds", type=float, default=20.0, help="time of one build (default 20)")
    parser.add_argument(
        "--build-memory", type=int, default=1024, help="MiB a build step may have, each process and all (default 1024)"
    )
    parser.add_argument("--run-seconds", type=float, default=10.0, help="time of one run (default 10)")
    parser.add_argument("--builds-at-once", type=int, default=2, help="builds at once (default 2)")
    parser.add_argument("--builds-waiting", type=int, default=8, help="builds that may wait (default 8)")
    args = parser.parse_args()
    logging.basicConfig(format="workbench: %(message)s", level=logging.INFO, stream=sys.stderr)
    logging.getLogger("tornado.access").setLevel(logging.WARNING)
    settings = Settings(args)
    if not os.path.exists(os.path.join(settings.book, "index.html")):
        sys.exit(
            "workbench: the book is not built in %s: cmake --build %s --target book" % (settings.book, args.build_dir)
        )
    bench = Workbench(settings)
    for problem in (bench.sandbox_problem, bench.gdb_problem()):
        if problem:
            log.info("the book is served, but %s", problem)
    if bench.bounds_problem:
        log.info("no run is bounded as a whole, for %s: each process keeps its own limits", bench.bounds_problem)
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server, port = listen(application(bench, 0), args.port)
    server.request_callback.settings["port"] = port
    url = "http://127.0.0.1:%d/?token=%s" % (port, settings.token)
    print("The workbench is at %s (Ctrl-C ends it)" % url, flush=True)
    if not args.no_browser:
        open_browser(url)
    stop = asyncio.Event()
    for sig in (signal.SIGINT, signal.SIGTERM):
        loop.add_signal_handler(sig, stop.set)
    try:
        loop.run_until_complete(stop.wait())
    finally:
        server.stop()
        bench.close()
    log.info("ended")
    return 0


if __name__ == "__main__":
    sys.exit(main())
