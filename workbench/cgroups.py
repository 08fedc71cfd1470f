"""The cgroups that bound each build step and each run as a whole: its
processes and threads at once (the pids controller) and the memory of all
its processes together (the memory controller), held by the kernel
whichever user the server runs as, and counting nothing but the run's own.

The server finds a place for them once, at its start (setup): a folder of
its own (workbench-PID) under the cgroup it was started in, in each
hierarchy that holds pids or memory (cgroup v1's, or v2's where v2 has
those controllers), where it may write there: as root, or as a user the
cgroup was delegated to (.ci/delegate-cgroup; on a desktop systemd-run
--user --scope -p Delegate=yes). On v2, which lets only a leaf hold
processes, the server first moves itself (and what else is in its cgroup)
into a leaf of its own; root makes its folder under v2's root instead,
and moves no session's processes. The place is handed to the server's
children (gdbbox.py) in the environment (ENVIRONMENT).

Each run then has a Group of its own in that folder, with its bounds; the
sandbox's command starts with a launcher (launcher()) that writes its own
pid into the group's cgroup.procs files and execs the rest, so no code runs
between fork and exec in the threaded server, and v1's rule that a process
may be moved by its own user only holds (it moves itself). Afterwards the
group's processes are killed and its folders removed."""
import errno
import json
import os
import re
import secrets
import signal
import time

CONTROLLERS = ("pids", "memory")
ENVIRONMENT = "COURSE_WORKBENCH_CGROUPS"
# The launcher: writes its pid into each cgroup.procs named before "--",
# then execs what follows. A join that fails ends it before the rest runs.
LAUNCHER = (
    'while [ "$1" != -- ]; do echo $$ > "$1" || { echo "workbench: cannot join the cgroup $1" >&2; exit 125; }; '
    'shift; done; shift; exec "$@"'
)
PREFIX = "workbench-"  # the server's folder: workbench-PID
SERVER = PREFIX + r"(\d+)"
RUN = r"run-(\d+)-[0-9a-f]{8}"  # a group, named for the process that made it


class CgroupError(OSError):
    pass


def _unescape(field):
    """A path as /proc/self/mountinfo writes it (\\040 for a space...)."""
    out, i = "", 0
    while i < len(field):
        if field[i] == "\\" and field[i + 1 : i + 4].isdigit():
            out += chr(int(field[i + 1 : i + 4], 8))
            i += 4
        else:
            out += field[i]
            i += 1
    return out


def _read(path):
    with open(path, encoding="ascii", errors="replace") as handle:
        return handle.read()


def _write(path, text):
    with open(path, "w", encoding="ascii") as handle:
        handle.write(text)


def hierarchies(pid="self"):
    """The hierarchies that hold pids or memory, and the cgroup pid is in
    there: [(version, folder of that cgroup, controllers)], one a
    hierarchy; a controller that is in none is missing from them."""
    mounts = []  # (version, mount point, mount root, controllers or None for v2)
    for line in _read("/proc/self/mountinfo").splitlines():
        fields = line.split()
        if "-" not in fields:
            continue
        dash = fields.index("-")
        kind, options = fields[dash + 1], fields[dash + 3] if len(fields) > dash + 3 else ""
        root, point = _unescape(fields[3]), _unescape(fields[4])
        if kind == "cgroup":
            held = [c for c in CONTROLLERS if c in options.split(",")]
            if held:
                mounts.append((1, point, root, held))
        elif kind == "cgroup2":
            mounts.append((2, point, root, None))
    placed = {}  # hierarchy key (controllers or "") -> path of pid's cgroup
    for line in _read("/proc/%s/cgroup" % pid).splitlines():
        number, names, path = line.split(":", 2)
        placed[names if number != "0" else ""] = path
    found, v1_held = [], set()
    for version, point, root, held in mounts:
        if version != 1:
            continue
        path = next((p for names, p in placed.items() if names and set(held) <= set(names.split(","))), None)
        folder = _inside(point, root, path)
        if folder and not set(held) & v1_held:  # a hierarchy mounted twice counts once
            found.append((1, folder, held))
            v1_held.update(held)
    rest = [c for c in CONTROLLERS if c not in v1_held]
    for version, point, root, _ in mounts:
        if version != 2 or not rest or "" not in placed:
            continue
        try:
            offered = _read(os.path.join(point, "cgroup.controllers")).split()
        except OSError:
            continue
        held = [c for c in rest if c in offered]
        folder = _inside(point, root, placed[""])
        if held and folder:
            found.append((2, folder, held))
            break
    return found


def _inside(point, root, path):
    """The folder of cgroup path in a hierarchy mounted at point from root."""
    if path is None or not (path == root or path.startswith(root.rstrip("/") + "/")):
        return None
    folder = os.path.normpath(os.path.join(point, os.path.relpath(path, root)))
    return folder if os.path.isdir(folder) else None


class Place:
    """The server's folders, one a hierarchy: [(version, folder, controllers)]."""

    def __init__(self, folders):
        self.folders = folders

    def versions(self):
        return "cgroup v%s" % " and v".join(sorted({str(f[0]) for f in self.folders}))

    def export(self):
        os.environ[ENVIRONMENT] = json.dumps(self.folders)

    def close(self):
        """Kills what is left in the server's folders and removes them."""
        for _, folder, _ in self.folders:
            for entry in _entries(folder):
                _remove(os.path.join(folder, entry))
            _remove(folder)


def inherited():
    """The place the server handed to this process, or None."""
    try:
        folders = json.loads(os.environ.get(ENVIRONMENT) or "null")
        return Place([(int(v), str(f), [str(c) for c in held]) for v, f, held in folders]) if folders else None
    except (ValueError, TypeError):
        return None


def _entries(folder):
    try:
        return [e for e in os.listdir(folder) if os.path.isdir(os.path.join(folder, e))]
    except OSError:
        return []


def _alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        pass
    return True


def _sweep(folder, pattern):
    """Removes what a process that is gone left in folder: its entries
    whose names match pattern, its pid the first group (a server's folder,
    a run's group)."""
    for entry in _entries(folder):
        match = re.fullmatch(pattern, entry)
        if match and not _alive(int(match.group(1))):
            _remove(os.path.join(folder, entry))


def _remove(folder, seconds=5.0):
    """Kills every process in a cgroup and its children, then removes them
    all; gives up after a while (a process that does not die) and leaves it."""
    for entry in _entries(folder):
        _remove(os.path.join(folder, entry), seconds)
    deadline = time.monotonic() + seconds
    try:
        _write(os.path.join(folder, "cgroup.kill"), "1")  # v2, at once
    except OSError:
        pass
    while True:
        try:
            pids = [int(p) for p in _read(os.path.join(folder, "cgroup.procs")).split()]
        except (OSError, ValueError):
            pids = []
        for pid in pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        if not pids:
            try:
                os.rmdir(folder)
                return
            except FileNotFoundError:
                return
            except OSError as error:
                if error.errno != errno.EBUSY:
                    return
        if time.monotonic() > deadline:
            return
        time.sleep(0.005)


def _mkdir(folder):
    try:
        os.mkdir(folder, 0o755)
    except FileExistsError:
        pass


def _leaf(folder):
    """On v2, moves every process of folder (this server among them) into a
    leaf of its own, so that folder may give its children controllers."""
    leaf = os.path.join(folder, PREFIX + "server-%d" % os.getpid())
    _mkdir(leaf)
    for _ in range(20):  # processes that fork meanwhile
        pids = _read(os.path.join(folder, "cgroup.procs")).split()
        if not pids:
            return
        for pid in pids:
            try:
                _write(os.path.join(leaf, "cgroup.procs"), pid)
            except ProcessLookupError:
                pass
    raise CgroupError(errno.EBUSY, "the processes of %s kept coming" % folder)


def _enable(folder, held):
    _write(os.path.join(folder, "cgroup.subtree_control"), " ".join("+" + c for c in held))


def setup():
    """Makes this server's folder in each hierarchy: (Place, None), or
    (None, why no cgroup can be had here)."""
    try:
        found = hierarchies()
    except OSError as error:
        return None, "the cgroups cannot be read (%s)" % error
    missing = [c for c in CONTROLLERS if not any(c in f[2] for f in found)]
    if missing:
        return None, "this system has no cgroup of the %s controller where it may be used" % " and ".join(missing)
    folders = []
    try:
        for version, own, held in found:
            parent = own
            if version == 2:
                parent = _v2_parent(own, held)
            _sweep(parent, SERVER)
            folder = os.path.join(parent, PREFIX + str(os.getpid()))
            _mkdir(folder)
            folders.append((version, folder, held))
            if version == 2:
                _enable(folder, held)
    except OSError as error:
        Place(folders).close()
        who = "root" if os.geteuid() == 0 else "this user"
        return None, "%s may not make a cgroup in %s (%s)" % (
            who,
            getattr(error, "filename", None) or own,
            error.strerror or error,
        )
    return Place(folders), None


def _top(folder):
    """The root cgroup of folder's hierarchy."""
    while os.path.exists(os.path.join(os.path.dirname(folder), "cgroup.procs")):
        folder = os.path.dirname(folder)
    return folder


def server_folders(pid):
    """The folders that the server of that pid made (setup) and still has."""
    found = []
    for _, folder, _ in hierarchies(pid):
        for parent in (folder, os.path.dirname(folder), _top(folder)):
            path = os.path.join(parent, PREFIX + str(pid))
            if os.path.isdir(path) and path not in found:
                found.append(path)
    return found


def _v2_parent(own, held):
    """Where this server makes its folder on v2: as root, under v2's root
    (which may hold processes and give controllers at once: no session's
    processes are moved); as another user, the cgroup it was started in,
    delegated to it, once every process there is in a leaf of its own."""
    point = _top(own)
    if os.geteuid() == 0 or own == point:
        _enable(point, held)
        return point
    offered = _read(os.path.join(own, "cgroup.controllers")).split()
    if not set(held) <= set(offered):
        raise CgroupError(errno.EPERM, "it is not given the %s controller" % " and ".join(held), own)
    _leaf(own)
    _enable(own, held)
    return own


class Group:
    """One run's cgroup in each of the place's hierarchies, with its bounds:
    processes (processes and threads at once) and memory (bytes, all its
    processes together, no swap)."""

    def __init__(self, place, processes, memory):
        self.processes, self.memory = processes, memory
        self.folders = []
        name = "run-%d-%s" % (os.getpid(), secrets.token_hex(4))
        try:
            for version, base, held in place.folders:
                _sweep(base, RUN)
                folder = os.path.join(base, name)
                os.mkdir(folder, 0o755)
                self.folders.append((version, folder, held))
                if "pids" in held:
                    _write(os.path.join(folder, "pids.max"), str(processes))
                if "memory" in held and version == 1:
                    _write(os.path.join(folder, "memory.limit_in_bytes"), str(memory))
                    if os.path.exists(os.path.join(folder, "memory.memsw.limit_in_bytes")):
                        _write(os.path.join(folder, "memory.memsw.limit_in_bytes"), str(memory))
                    else:
                        _try_write(os.path.join(folder, "memory.swappiness"), "0")  # swap is not counted
                elif "memory" in held:
                    _write(os.path.join(folder, "memory.max"), str(memory))
                    _try_write(os.path.join(folder, "memory.swap.max"), "0")
        except OSError:
            self.close()
            raise

    def launcher(self):
        """The start of a command line that runs the rest in this group."""
        return (
            ["/bin/sh", "-c", LAUNCHER, "workbench-launcher"]
            + [os.path.join(f[1], "cgroup.procs") for f in self.folders]
            + ["--"]
        )

    def reached(self):
        """The bounds the group's processes reached: a list of "processes"
        (a fork or a thread was refused) and "memory" (the kernel ended one
        of them for want of memory)."""
        reached = []
        for version, folder, held in self.folders:
            if "pids" in held and _count(os.path.join(folder, "pids.events"), "max"):
                reached.append("processes")
            if "memory" in held:
                events = "memory.oom_control" if version == 1 else "memory.events"
                if _count(os.path.join(folder, events), "oom_kill"):
                    reached.append("memory")
        return reached

    def close(self):
        for _, folder, _ in self.folders:
            _remove(folder)
        self.folders = []


def _try_write(path, text):
    """Writes where the kernel has the file and lets it be written."""
    try:
        _write(path, text)
    except OSError:
        pass


def _count(path, key):
    """The number after key in a file of "key number" lines (0 where the file is not)."""
    try:
        for line in _read(path).splitlines():
            name, _, value = line.partition(" ")
            if name == key:
                return int(value)
    except (OSError, ValueError):
        pass
    return 0
