#!/usr/bin/env python3
"""The workbench's server (workbench/server.py) against what a hostile
client on the loopback interface can send it: requests cut off in their
body, connections opened and never used, bodies of every odd kind, every
route without its guards, redirects to another host, the token's cookie
where other servers would see it, and SIGTERM while a run never ends.

    hostile_test.py --build-dir DIR [NAME...]

Run by workbench_test.py beside the server's other cases, or alone. The
cases that would disturb the cases beside them (they fill the count of
requests or of connections, or end the server) start a server of their own."""
import contextlib
import importlib
import itertools
import os
import resource
import select
import socket
import subprocess
import sys
import time
import types
import unittest
import urllib.parse

from tests.workbench import harness
from tests.workbench import server_test
from tests.workbench.server_test import request

TOKEN = harness.TOKEN


def workbench():
    """workbench/server.py as a module, for its limits and its routes."""
    return importlib.import_module("workbench.server")


@contextlib.contextmanager
def own_server(case, **options):
    """A server of the case's own, stopped (and checked) at the end."""
    running = harness.Server(server_test.build_dir, **options)
    try:
        yield running
    finally:
        problems, log = running.stop()
        case.assertEqual(problems, [], log)


def refusal(case, status, answer, expect):
    """That answer is a refusal of the API with the status expected (a
    range: (low, high))."""
    from workbench import schema

    case.assertTrue(expect[0] <= status <= expect[1], (status, answer))
    case.assertIsInstance(answer, dict, answer)
    case.assertIsNone(schema.problem("error", answer), answer)


class Counting(unittest.TestCase):
    def test_requests_cut_off_in_their_body_are_no_longer_counted(self):
        # More requests than are answered at once, each of which declares a
        # body of 1000 bytes, sends 9 and is closed.
        at_once = workbench().AT_ONCE
        with own_server(self) as running:
            head = (
                "POST %sapi/build HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nAuthorization: token %s\r\n"
                "Content-Type: application/json\r\nContent-Length: 1000\r\n\r\n" % (running.base, running.port, TOKEN)
            ).encode() + b'{"lesson"'
            cut = [socket.create_connection(("127.0.0.1", running.port), timeout=60) for _ in range(at_once + 6)]
            try:
                for one in cut:
                    one.sendall(head)
                # Those past the count are refused at once, and say why.
                answers = []
                poll = select.poll()
                for one in cut:
                    poll.register(one, select.POLLIN)
                by_fd = {one.fileno(): one for one in cut}
                deadline = time.monotonic() + 60
                while len(answers) < len(cut) - at_once and time.monotonic() < deadline:
                    for fd, _ in poll.poll(100):
                        answers.append(by_fd[fd].recv(4096))
                        poll.unregister(fd)
                self.assertEqual(len(answers), len(cut) - at_once, answers)
                self.assertTrue(all(a.startswith(b"HTTP/1.1 503") for a in answers), answers)
                self.assertIn(b"answering %d requests" % at_once, answers[-1])
            finally:
                for one in cut:
                    one.close()
            # Then they are gone: the next request is answered.
            deadline = time.monotonic() + 60
            while True:
                status, _, answer = request("GET", "/api/workbench", to=running)
                if status == 200 or time.monotonic() > deadline:
                    break
                time.sleep(0.2)
            self.assertEqual(status, 200, answer)


class Connections(unittest.TestCase):
    def test_connections_opened_and_never_used_leave_room_for_a_request(self):
        # A server started as on a learner's desktop (1024 open files), and
        # more connections than that, each open and silent or cut inside its
        # request line; half-open: this test's own, on the loopback interface.
        bench = workbench()
        flood = 1100
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if soft < flood + 100 <= hard:
            resource.setrlimit(resource.RLIMIT_NOFILE, (flood + 100, hard))
        elif hard < flood + 100:
            self.skipTest("this test needs %d open files, and may have %d" % (flood + 100, hard))
        with own_server(self, open_files=1024) as running:
            # It takes the open files it may have.
            with open("/proc/%d/limits" % running.process.pid) as handle:
                limits = [line.split()[3:5] for line in handle if line.startswith("Max open files")][0]
            self.assertEqual(limits[0], limits[1], "the soft limit of open files is not the hard one")
            # A request without the token whose body never comes is refused
            # once its headers are in, not held for its body's time.
            bodiless = []
            try:
                for _ in range(100):
                    one = socket.create_connection(("127.0.0.1", running.port), timeout=bench.HEADER_SECONDS - 5)
                    bodiless.append(one)
                    one.sendall(b"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000\r\n\r\n")
                for one in bodiless:
                    self.assertTrue(one.recv(4096).startswith(b"HTTP/1.1 403 "))
            finally:
                for one in bodiless:
                    one.close()
            start = time.monotonic()
            held = []
            try:
                for n in range(flood):
                    one = socket.socket()
                    one.settimeout(10)
                    try:
                        one.connect(("127.0.0.1", running.port))
                        if n % 2:
                            one.sendall(b"GET " + running.base.encode())
                    except OSError:
                        one.close()  # past the server's backlog: not counted
                        continue
                    held.append(one)
                # Answered before any of them is closed for its silence.
                status, _, answer = request("GET", "/api/workbench", to=running, timeout=bench.HEADER_SECONDS - 5)
                self.assertEqual(status, 200, answer)
                self.assertGreater(len(held), bench.CONNECTIONS)
                poll = select.poll()
                for one in held:
                    poll.register(one, select.POLLIN)
                by_fd = {one.fileno(): one for one in held}
                closed = set()

                def closed_until(count, deadline):
                    while len(closed) < count and time.monotonic() < deadline:
                        for fd, _ in poll.poll(100):
                            try:
                                gone = by_fd[fd].recv(1) == b""
                            except OSError:
                                gone = True
                            if gone:
                                closed.add(fd)
                                poll.unregister(fd)
                    return len(closed)

                # Those past the bound of connections are closed already,
                # the rest once their headers' time is out.
                least = len(held) - bench.CONNECTIONS
                self.assertGreaterEqual(closed_until(least, start + bench.HEADER_SECONDS - 2), least)
                self.assertEqual(closed_until(len(held), start + bench.HEADER_SECONDS + 30), len(held))
            finally:
                for one in held:
                    one.close()


# A malformed body, as sent to each route that takes one: (what, body,
# Content-Type). Each is refused with a 4xx and a sentence.
ODD_BODIES = [
    ("arrays 100000 deep", b"[" * 100000 + b"]" * 100000, None),
    ("objects 50000 deep", b'{"a":' * 50000 + b"1" + b"}" * 50000, None),
    ("a lone surrogate in the source", b'{"lesson": "print01", "source": "int main() {} // \\ud800"}', None),
    ("a lone low surrogate in a key", b'{"lesson": "print01", "source": "", "\\udc00": 1}', None),
    ("a lone surrogate in the lesson", b'{"lesson": "print\\ud80001", "source": ""}', None),
    (
        "a lone surrogate in a typed line",
        b'{"lesson": "input01", "source": "int main() {}", "typed": ["\\ud800"], "eof": true}',
        None,
    ),
    ("NaN", b'{"lesson": "print01", "source": NaN}', None),
    ("-Infinity", b'{"lesson": "print01", "source": "", "typed": [], "eof": -Infinity}', None),
    ("a number past a double's range", b'{"lesson": "print01", "source": 1e999}', None),
    ("an integer of 100000 digits", b'{"lesson": "print01", "source": ' + b"9" * 100000 + b"}", None),
    ("the lesson as a number", b'{"lesson": 5, "source": ""}', None),
    ("the source as a list", b'{"lesson": "print01", "source": ["int main() {}"]}', None),
    ("an array", b"[]", None),
    ("a string", b'"print01"', None),
    ("null", b"null", None),
    ("no lesson", b'{"source": ""}', None),
    ("a lesson the course lacks", b'{"lesson": "nothing99", "source": ""}', None),
    ("bytes that are not UTF-8", b'{"lesson": "print01", "source": "\xff\xfe"}', None),
    ("a byte order mark", b'\xef\xbb\xbf{"lesson": "print01", "source": ""}', None),
    ("UTF-16", '{"lesson": "print01", "source": ""}'.encode("utf-16"), None),
    ("empty", b"", None),
    ("cut short", b'{"lesson": "print01", "source": "', None),
    ("two values", b"{} {}", None),
    ("not said to be JSON", b'{"lesson": "print01", "source": ""}', "text/plain"),
]


class Bodies(unittest.TestCase):
    def test_every_odd_body_is_refused_with_a_sentence(self):
        for path in ("/api/build", "/api/steps", "/api/compare"):
            for what, body, kind in ODD_BODIES:
                with self.subTest(what, path=path):
                    status, _, answer = request(
                        "POST", path, raw=body, headers={"Content-Type": kind or "application/json"}
                    )
                    refusal(self, status, answer, (400, 499))
                    self.assertTrue(answer["error"].strip())

    def test_a_method_a_route_lacks_is_refused_in_the_apis_words(self):
        for method, path in (("GET", "/api/build"), ("PUT", "/api/steps"), ("DELETE", "/api/workbench")):
            with self.subTest(method, path=path):
                status, _, answer = request(method, path)
                refusal(self, status, answer, (405, 405))


class Ending(unittest.TestCase):
    def test_sigterm_ends_the_server_with_a_run_that_never_ends(self):
        # --stuck-run, for this test alone: a thread of the run pool that
        # waits for ever, as a run whose recorder never returns would.
        running = harness.Server(server_test.build_dir, more=["--stuck-run"])
        try:
            self.assertEqual(request("GET", "/api/workbench", to=running)[0], 200)
            folder = running.folder()
            self.assertTrue(folder and os.path.isdir(folder))
            running.process.terminate()
            try:
                _, log = running.process.communicate(timeout=20)
            except subprocess.TimeoutExpired:
                self.fail("the server still runs 20 s after SIGTERM")
        finally:
            if running.process.poll() is None:
                running.process.kill()
                running.process.communicate()
        self.assertEqual(running.process.returncode, 0, log)
        self.assertFalse(os.path.exists(folder), log)
        self.assertIn("ended", log)


def route_address(case, matcher):
    """A path that the route's pattern takes."""
    samples = ("print01", "0123456789abcdef01234567", "lib/codemirror.js", "index.html", "")
    for values in itertools.product(samples, repeat=matcher.regex.groups):
        try:
            path = matcher.reverse(*values)
        except ValueError:
            break
        if path is not None and matcher.regex.match(path):
            return path
    case.fail("no address of the route %s" % matcher.regex.pattern)


class Routes(unittest.TestCase):
    def test_every_route_refuses_a_request_without_its_guards(self):
        module = workbench()
        settings = types.SimpleNamespace(
            book=os.path.join(server_test.build_dir, "book"), secret=server_test.base[1:-1]
        )
        app = module.application(types.SimpleNamespace(settings=settings), server_test.port)
        rules = app.wildcard_router.rules
        self.assertTrue(rules)
        # What no route takes is answered by a guarded handler too.
        self.assertTrue(issubclass(app.settings.get("default_handler_class") or object, module.Guarded))
        here = "127.0.0.1:%d" % server_test.port
        cookie = "course-workbench-%d=%s" % (server_test.port, TOKEN)
        body = {"lesson": "print01", "source": "int main() {}\n"}
        cases = [
            ("no token", dict(method="GET", auth=False)),
            ("no token on a change", dict(method="POST", auth=False, body=body, headers={"Origin": "http://" + here})),
            ("a wrong token", dict(method="GET", auth=False, headers={"Authorization": "token " + TOKEN + "x"})),
            ("a foreign Host", dict(method="GET", host="evil.example")),
            ("a foreign Host by its address", dict(method="GET", host="192.0.2.1:%d" % server_test.port)),
            ("a foreign Origin", dict(method="POST", body=body, headers={"Origin": "http://evil.example"})),
            ("the cookie and no Origin", dict(method="POST", auth=False, body=body, headers={"Cookie": cookie})),
        ]
        for rule in rules:
            handler = rule.target
            with self.subTest(rule.matcher.regex.pattern):
                # Guarded in one place: the base class's prepare, which no route's handler replaces.
                self.assertTrue(issubclass(handler, module.Guarded), handler)
                self.assertIs(handler.prepare, module.Guarded.prepare, handler)
                path = route_address(self, rule.matcher)
                for name, case in cases:
                    with self.subTest(rule.matcher.regex.pattern, case=name, path=path):
                        status, _, answer = request(path=path, under=False, **case)
                        refusal(self, status, answer, (403, 403))


class Addresses(unittest.TestCase):
    def test_the_token_and_its_cookie_are_this_servers_alone(self):
        # Browsers send a host's cookies to every port of it: the cookie is
        # kept to a secret folder, which the pages and the API are under.
        base = server_test.base
        self.assertRegex(base, r"^/[0-9a-f]{32}/$")
        status, response, _ = request("GET", "/?token=" + TOKEN, auth=False)
        self.assertEqual((status, response.getheader("Location")), (302, base))
        attributes = [part.strip() for part in response.getheader("Set-Cookie").split(";")]
        self.assertIn("Path=" + base, attributes)
        status, _, page = request("GET", "/print01.html", auth=False, headers={"Cookie": attributes[0]})
        self.assertEqual(status, 200)
        self.assertIn(b"print01", page)
        # Outside the folder nothing is served, even with the token.
        for path in ("/", "/print01.html", "/api/workbench", "/favicon.ico"):
            with self.subTest(path):
                status, _, answer = request("GET", path, under=False)
                refusal(self, status, answer, (404, 404))
                status, _, answer = request("GET", path, under=False, auth=False)
                refusal(self, status, answer, (403, 403))

    def test_no_redirect_goes_to_another_host(self):
        base = server_test.base
        paths = [
            "//evil.example/?token=" + TOKEN,
            "///evil.example/?token=" + TOKEN,
            "/\\evil.example/?token=" + TOKEN,
            "/%2F%2Fevil.example/?token=" + TOKEN,
            base + "/evil.example/?token=" + TOKEN,
            base + "\\evil.example/?token=" + TOKEN,
            base + "?token=" + TOKEN + "&next=//evil.example/",
            base + "codemirror/lib",
            base + "/codemirror/lib",
        ]
        here = "127.0.0.1:%d" % server_test.port
        for path in paths:
            for auth in (False, True):
                with self.subTest(path, auth=auth):
                    status, response, _ = request("GET", path, under=False, auth=auth)
                    location = response.getheader("Location")
                    if location is None:
                        continue
                    # As a browser reads it: a backslash is a slash.
                    went = urllib.parse.urlsplit(urllib.parse.urljoin("http://%s%s" % (here, path), location))
                    self.assertEqual(went.netloc, here, location)
                    target = urllib.parse.urljoin("http://%s%s" % (here, path), location.replace("\\", "/"))
                    self.assertEqual(urllib.parse.urlsplit(target).netloc, here, location)
                    self.assertTrue(went.path.startswith(base), location)


def main():
    return harness.cases_main(sys.modules[__name__], server_test.use)


if __name__ == "__main__":
    sys.exit(main())
