#!/usr/bin/env python3
"""The bounds of a run as a whole, through the workbench's API: its
processes and threads at once and the memory of all its processes together
(a cgroup of its own, whichever user the server runs as), a /dev/shm that
takes no more than its bound, and builds and runs that work beside
hundreds of threads of the same user's (neighbour.py, started before
anything else, the sandbox's own check among it).

    python3 -m tests.workbench.bounds_test --build-dir DIR [NAME...]

Exits 77 (skipped) as server_test.py does; where the server can have no
cgroup (an ordinary user's without one delegated: .ci/delegate-cgroup),
the whole-run cases are skipped alone, and COURSE_BOOK_REQUIRED makes that
a failure too."""
import argparse
import os
import sys
import unittest

from tests.workbench import harness
from tests.workbench import neighbour
from tests.workbench import server_test

WORKBENCH_PROCESSES = 256  # workbench/README.md's Limits
RUN_MEMORY_MIB = 1024
SHM_MIB = 16

threads = None  # the neighbour's, for the length of the cases

FORKS_400 = """#include <iostream>
#include <sys/wait.h>
#include <unistd.h>

int main()
{
    int started = 0;
    for (int i = 0; i < 400; ++i) {
        const pid_t child = fork();
        if (child == 0) {
            pause();  // until the run ends: all of them live at once
            _exit(0);
        }
        started += child > 0;
    }
    std::cout << started << " children" << std::endl;
    while (wait(nullptr) > 0) {
    }
    return 0;
}
"""

THREE_OF_600_MIB = """#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

int main()
{
    for (int i = 0; i < 3; ++i) {
        if (fork() == 0) {
            const std::size_t size = std::size_t(600) << 20;
            volatile char *block = static_cast<volatile char *>(std::malloc(size));
            for (std::size_t at = 0; block && at < size; at += 4096) {
                block[at] = 1;
            }
            sleep(2);
            _exit(0);
        }
    }
    while (wait(nullptr) > 0) {
    }
    return 0;
}
"""

# Files of 512 KiB (a run's file may have 1 MiB) into /dev/shm until it is
# full or 64 MiB are written; then a file in /dev itself.
FILLS_SHM = """#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/statvfs.h>
#include <unistd.h>

int main()
{
    static char block[512 << 10];
    long written = 0;
    for (int i = 0; i < 128; ++i) {
        const int file = open(("/dev/shm/fill" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0600);
        if (file < 0 || write(file, block, sizeof block) != static_cast<long>(sizeof block)) {
            break;
        }
        written += sizeof block;
        close(file);
    }
    std::printf("shm %ld MiB\\n", written >> 20);
    struct statvfs shm;
    statvfs("/dev/shm", &shm);
    const unsigned long used = (shm.f_blocks - shm.f_bfree) * shm.f_frsize >> 10;
    std::printf("shm seen %lu KiB used of %lu KiB\\n", used, (unsigned long)(shm.f_blocks * shm.f_frsize >> 10));
    std::printf("dev %s\\n", open("/dev/fill", O_WRONLY | O_CREAT, 0600) >= 0 ? "written" : "refused");
    return 0;
}
"""


def compared(source):
    """The one session of print01 run with source, unstepped (a loop of
    hundreds of statements stepped through would take longer than a run
    may): the API's answer for it."""
    answer = server_test.api(
        "POST", "/api/compare", {"lesson": "print01", "source": source}, schema_name="compareAnswer"
    )
    return answer["sessions"][0]


class Bounds(unittest.TestCase):
    def test_the_workbench_says_which_bounds_hold(self):
        bounds = server_test.api("GET", "/api/workbench", schema_name="workbenchAnswer")["bounds"]
        self.assertTrue(bounds["held"], bounds)
        self.assertEqual(bounds["processes"], WORKBENCH_PROCESSES)
        self.assertEqual(bounds["run_memory_bytes"], RUN_MEMORY_MIB << 20)
        self.assertEqual(bounds["build_memory_bytes"], harness.BUILD_MEMORY_MIB << 20)
        self.assertIn("%d processes and threads" % WORKBENCH_PROCESSES, bounds["message"])

    def test_a_run_that_forks_400_children_is_held_to_its_processes(self):
        answer = compared(FORKS_400)
        self.assertEqual(answer.get("limit"), "processes", answer)
        self.assertIn("The run was stopped", answer["error"])
        self.assertIn("%d processes and threads at once" % WORKBENCH_PROCESSES, answer["error"])

    def test_three_processes_of_600_MiB_are_held_to_the_runs_memory(self):
        answer = server_test.steps("print01", THREE_OF_600_MIB, expect=422)
        self.assertEqual(answer.get("limit"), "memory", answer)
        self.assertIn("The run was stopped", answer["error"])
        self.assertIn("more than %d MiB of memory" % RUN_MEMORY_MIB, answer["error"])


class Beside(unittest.TestCase):
    def test_dev_shm_takes_no_more_than_its_bound(self):
        session = compared(FILLS_SHM)
        lines = server_test.texts([line["line"] for line in session["lines"] if "line" in line])
        written = int([line for line in lines if line.startswith("shm ")][0].split()[1])
        self.assertGreater(written, 0, lines)  # there is one
        self.assertLessEqual(written, SHM_MIB, lines)
        # As the program sees it: a tmpfs of the bound's size.
        seen = [line for line in lines if line.startswith("shm seen ")][0].split()
        self.assertEqual(int(seen[6]), SHM_MIB << 10, lines)
        self.assertIn("dev refused", lines)

    def test_a_build_and_a_run_work_beside_300_threads_of_the_same_user(self):
        self.assertGreaterEqual(threads.alive(), neighbour.COUNT)
        source = server_test.PRINT01 % "beside the neighbours"
        answer = server_test.build("print01", source)
        self.assertTrue(answer["native"]["ok"], answer)
        lines = server_test.texts(server_test.steps("print01", source)["lines"])
        self.assertEqual(lines, ["beside the neighbours"])
        self.assertGreaterEqual(threads.alive(), neighbour.COUNT)


def main():
    global threads
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("names", nargs="*", help="cases to run (Class.test_name); all by default")
    args = parser.parse_args()
    tree = os.path.realpath(args.build_dir)
    with neighbour.Threads() as threads:
        problem = harness.missing(tree)
        if problem:
            return harness.skipped(problem)
        from workbench import cgroups

        left = {}

        def make(running):
            server_test.use(running, tree)
            cases = [c for c in harness.unittest_cases(sys.modules[__name__]) if not args.names or c[0] in args.names]
            bounds = server_test.api("GET", "/api/workbench").get("bounds")  # its case checks the answer
            if bounds and not bounds["held"]:
                print("the whole-run cases are skipped: " + bounds["message"])
                cases = [c for c in cases if not c[0].startswith("Bounds.")]
                if os.environ.get("COURSE_BOOK_REQUIRED"):
                    cases.append(("Bounds.a_cgroup_of_its_own", lambda: "no cgroup: " + bounds["message"]))
            folders = cgroups.server_folders(running.process.pid)

            def done():
                # Each run's cgroup is removed after it, the server's own at its end.
                left["runs"] = [os.path.join(f, e) for f in folders for e in os.listdir(f) if e.startswith("run-")]
                left["folders"] = folders

            return cases, done

        status = harness.run(tree, make)
        problems = []
        if left.get("runs"):
            problems.append("the runs' cgroups were left behind: %s" % left["runs"])
        if [f for f in left.get("folders", []) if os.path.exists(f)]:
            problems.append("the server left its cgroups behind: %s" % left["folders"])
        for problem in problems:
            print("FAIL: " + problem)
        return status or (1 if problems else 0)


if __name__ == "__main__":
    sys.exit(main())
