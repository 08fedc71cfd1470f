"""The sandbox that every compile and run of a learner's edit goes through:
Debian's bubblewrap (bwrap) in fresh namespaces of every kind (no network,
no other process, no host user), each build step and each run in a cgroup of
its own (cgroups.py: its processes and threads at once, and the memory of
all its processes together), each process under prlimit's limits.

Inside, the file system is built from nothing: the system's toolchain and
libraries read-only, the paths a caller names (read-only, or writable for
the run's own folder), a scratch folder of bounded size for the compilers
(TMPDIR), a /dev/shm of bounded size, and an empty, read-only root (and
/dev) with no /etc, no /tmp and no home. The environment is cleared."""
import glob
import os
import shutil
import subprocess

from workbench import cgroups

PACKAGE_MESSAGE = (
    "the workbench compiles and runs edited lessons in a sandbox and needs " "bubblewrap (Debian package bubblewrap)"
)

# The system's own toolchain and libraries, read-only: compilers, linkers,
# headers, gdb with its Python and the library's pretty-printers, CMake's
# modules (the web build's scripts are CMake scripts), and the links that
# name the system's chosen compilers. /usr/share beyond these stays out, and
# so does the rest of /etc.
SYSTEM = (
    ["/usr/bin", "/usr/lib", "/usr/lib64", "/usr/libexec", "/usr/include", "/usr/share/gdb", "/usr/share/gcc"]
    + sorted(glob.glob("/usr/share/cmake-*"))
    + ["/etc/alternatives"]
)  # Debian's choice of c++, cc, ld...
LINKS = {"/bin": "usr/bin", "/sbin": "usr/bin", "/lib": "usr/lib", "/lib64": "usr/lib64"}
# The host's user as a user of no privilege inside.
NOBODY = "65534"
# The compilers' scratch space (TMPDIR), of bounded size, at a place no
# host path takes: a checkout under /tmp is shown at its own place, and a
# writable /tmp around it would let a run write beside it (into the
# sandbox's copy, not the checkout, but as if it could).
SCRATCH = "/workbench-tmp"
# A run's or a build step's processes and threads at once, where a cgroup
# holds them (gdb's threads and the sandbox's own two processes count).
PROCESSES = 256
# POSIX shared memory (/dev/shm), a tmpfs: its pages are the run's memory.
SHM_BYTES = 16 << 20

_place = None  # this server's folders for its runs' cgroups (setup)
_why = "the server has not looked for a cgroup"  # or why there is none


def bwrap():
    return shutil.which("bwrap")


def setup():
    """Finds, once at the server's start, the place for each run's own
    cgroup and hands it to the server's children; None when the
    whole-run bounds hold, or else why not."""
    global _place, _why
    _place, _why = cgroups.setup()
    if _place:
        group = None
        try:
            group = Group({})
            done = subprocess.run(group.launcher() + ["/bin/true"], capture_output=True, timeout=20)
            if done.returncode != 0:
                raise OSError(done.stderr.decode("utf-8", "replace").strip())
        except (OSError, subprocess.TimeoutExpired) as error:
            _place.close()
            _place, _why = None, "a process cannot be put in a cgroup here (%s)" % error
        finally:
            if group:
                group.close()
    if _place:
        _place.export()
    else:
        os.environ.pop(cgroups.ENVIRONMENT, None)  # none of another server's
    return _why if not _place else None


def close():
    """Removes the server's cgroups, killing what is left in them."""
    if _place:
        _place.close()


def bounds_answer(build_limits, run_limits):
    """Which bounds hold each run and build step as a whole, for the API."""
    if not _place:
        return {
            "held": False,
            "message": "No cgroup can be had here (%s): each process of a build or a run keeps its own "
            "limits of CPU time, address space and file size, but a run's processes and threads are bounded "
            "by its time alone. Started in a cgroup of its own user (systemd-run --user --scope -p "
            "Delegate=yes ./run book), the workbench bounds them." % _why,
        }
    processes = run_limits.get("processes", PROCESSES)
    return {
        "held": True,
        "processes": processes,
        "run_memory_bytes": run_limits["memory"],
        "build_memory_bytes": build_limits["memory"],
        "message": "Each build step and each run has a cgroup of its own (%s): at most %d processes and "
        "threads at once, and %d MiB of memory for all of a run's processes together, %d MiB for a build "
        "step's." % (_place.versions(), processes, run_limits["memory"] >> 20, build_limits["memory"] >> 20),
    }


class Group:
    """A build step's or a run's own cgroup (cgroups.Group) with the
    bounds of limits (processes, memory), where the server has a place for
    one; else nothing, and the per-process limits alone hold. Removed, and
    what is left in it killed, by close() or at the end of a with block."""

    def __init__(self, limits):
        place = _place or cgroups.inherited()
        self.processes = limits.get("processes", PROCESSES)
        self.memory = limits.get("memory") or 1 << 30
        self.group = cgroups.Group(place, self.processes, self.memory) if place else None

    def launcher(self):
        return self.group.launcher() if self.group else []

    def reached(self):
        """(limit, what the run did, for a sentence) of the first bound
        reached, or None: "processes" or "memory"."""
        reached = self.group.reached() if self.group else []
        if "memory" in reached:
            return "memory", "its processes together needed more than %d MiB of memory" % (self.memory >> 20)
        if "processes" in reached:
            return "processes", "it had %d processes and threads at once, the most it may have" % self.processes
        return None

    def close(self):
        if self.group:
            self.group.close()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()


def problem():
    """None when a sandbox can be made here, or else why not."""
    if not bwrap() or not shutil.which("prlimit"):
        return PACKAGE_MESSAGE
    try:
        with Group({}) as group:
            done = subprocess.run(command(["/usr/bin/true"], limits={}, group=group), capture_output=True, timeout=20)
    except (OSError, subprocess.TimeoutExpired) as error:
        return "bubblewrap cannot make a sandbox here: %s" % error
    if done.returncode != 0:
        return "bubblewrap cannot make a sandbox here: %s" % done.stderr.decode("utf-8", "replace").strip()
    return None


def command(argv, limits, ro=(), rw=(), devices=(), env=None, cwd="/", tmp_size=16 << 20, group=None, scratch=None):
    """The command line that runs argv in a sandbox. limits: cpu (seconds),
    memory (bytes of address space), file_size (bytes), each process.
    ro and rw: host paths shown at the same place; devices: (host device,
    path inside). env: the whole environment inside. group: the Group
    whose cgroup the sandbox starts in (its whole-run bounds), or None.
    scratch: a host folder (one the caller has bounded) shown as the
    scratch folder, in place of a tmpfs of tmp_size bytes."""
    # The threads of the user's other processes count towards RLIMIT_NPROC,
    # and root is exempt from it: the cgroup bounds the processes instead.
    limit = ["prlimit", "--core=0", "--nofile=256"]
    for name, option in (("cpu", "--cpu"), ("memory", "--as"), ("file_size", "--fsize")):
        if limits.get(name):
            limit.append("%s=%d" % (option, limits[name]))
    box = [
        bwrap(),
        "--unshare-all",
        "--uid",
        NOBODY,
        "--gid",
        NOBODY,
        "--cap-drop",
        "ALL",
        "--die-with-parent",
        "--new-session",
        "--hostname",
        "workbench",
        "--clearenv",
    ]
    for path in SYSTEM:
        if os.path.isdir(path) and not os.path.islink(path):
            box += ["--ro-bind", path, path]
    for link, target in LINKS.items():
        box += ["--symlink", target, link]
    box += ["--proc", "/proc", "--dev", "/dev", "--size", str(SHM_BYTES), "--tmpfs", "/dev/shm"]
    box += ["--bind", scratch, SCRATCH] if scratch else ["--size", str(tmp_size), "--tmpfs", SCRATCH]
    for path in ro:
        box += ["--ro-bind", path, path]
    for path in rw:
        box += ["--bind", path, path]
    for device, inside in devices:
        box += ["--dev-bind", device, inside]
    environment = {"PATH": "/usr/bin:/bin", "TMPDIR": SCRATCH}
    environment.update(env or {})
    for name, value in environment.items():
        box += ["--setenv", name, value]
    # /dev is a tmpfs of no bound, beside its devices: read-only.
    box += ["--remount-ro", "/dev", "--remount-ro", "/", "--chdir", cwd, "--"]
    return (group.launcher() if group else []) + limit + ["--"] + box + list(argv)
