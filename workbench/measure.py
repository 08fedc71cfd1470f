#!/usr/bin/python3
"""Times the workbench from a client: the server on two cores alone
(taskset -c 0,1), each figure the median of ROUNDS requests, every build of
a source it has not built before.

    measure.py --build-dir DIR [--rounds N]

Prints a table: a build of an edited lesson for the page and the machine
(with the page's fetch of its module), the steps of a run with typed
input, a comparison with every recorded session, and the server's memory
(resident) when idle, at its start and after the rest."""
import argparse
import http.client
import json
import os
import re
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOKEN = "measure"


def rss(pid):
    with open("/proc/%d/status" % pid) as handle:
        return int(re.search(r"VmRSS:\s+(\d+)", handle.read()).group(1))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    server = subprocess.Popen(
        [
            "taskset",
            "-c",
            "0,1",
            sys.executable,
            os.path.join(HERE, "server.py"),
            "--build-dir",
            args.build_dir,
            "--no-browser",
            "--token",
            TOKEN,
        ],
        stdout=subprocess.PIPE,
        stderr=subprocess.DEVNULL,
        text=True,
    )
    port = int(re.search(r":(\d+)/", server.stdout.readline()).group(1))
    time.sleep(1)
    idle_start = rss(server.pid)

    def call(method, path, body=None):
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
        headers = {"Authorization": "token " + TOKEN}
        if body is not None:
            headers["Content-Type"] = "application/json"
        connection.request(method, path, json.dumps(body) if body is not None else None, headers)
        response = connection.getresponse()
        data = response.read()
        if response.status != 200:
            raise SystemExit("%s %s: %d %s" % (method, path, response.status, data[:300]))
        return json.loads(data) if response.getheader("Content-Type", "").startswith("application/json") else data

    def timed(what):
        times = []
        for n in range(args.rounds):
            start = time.monotonic()
            what(n)
            times.append(time.monotonic() - start)
        return statistics.median(times), max(times)

    def lesson(name):
        return call("GET", "/api/lessons/" + name)["source"]

    print3 = lesson("print03")
    budget = lesson("budget01")
    area = lesson("area01")
    time.sleep(5)  # the learner reads and edits while the server finds how the lessons build
    stamp = str(time.time())

    def build_and_fetch(n):
        source = print3.replace("int main()", "// round %s %d\nint main()" % (stamp, n))
        answer = call("POST", "/api/build", {"lesson": "print03", "source": source})
        assert answer["native"]["ok"] and answer["web"]["ok"], answer
        call("GET", answer["web"]["module"])

    def steps(n):
        source = budget.replace("int main()", "// steps %s %d\nint main()" % (stamp, n))
        call(
            "POST",
            "/api/steps",
            {"lesson": "budget01", "source": source, "typed": ["1", "1000", "2", "250", "3", "5", "0"], "eof": False},
        )

    def steps_built(n):
        call(
            "POST",
            "/api/steps",
            {"lesson": "budget01", "source": budget, "typed": ["1", "1000", "2", "250", "3", "5", "0"], "eof": False},
        )

    def compare(n):
        source = area.replace("int main()", "// compare %s %d\nint main()" % (stamp, n))
        call("POST", "/api/compare", {"lesson": "area01", "source": source})

    rows = [("an edit of print03 built for the page and the machine, module fetched", timed(build_and_fetch))]
    call("POST", "/api/build", {"lesson": "budget01", "source": budget})
    rows.append(("the steps of budget01's first session (7 lines typed), source built before", timed(steps_built)))
    rows.append(("the same with the build of a new source", timed(steps)))
    call("POST", "/api/compare", {"lesson": "area01", "source": area})  # the recording, made once
    rows.append(("a comparison of area01's 5 sessions, with the build of a new source", timed(compare)))
    time.sleep(1)
    idle_after = rss(server.pid)
    server.terminate()
    server.wait(timeout=30)
    print("| what | median s | most s |")
    print("|---|---|---|")
    for what, (median, most) in rows:
        print("| %s | %.2f | %.2f |" % (what, median, most))
    print(
        "| the server's memory when idle: at its start, after the above | %.0f MiB | %.0f MiB |"
        % (idle_start / 1024, idle_after / 1024)
    )
    return 0


if __name__ == "__main__":
    sys.exit(main())
