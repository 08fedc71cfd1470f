"""The sandbox that every compile and run of a learner's edit goes through:
Debian's bubblewrap (bwrap) in fresh namespaces of every kind (no network,
no other process, no host user), under prlimit's resource limits.

Inside, the file system is built from nothing: the system's toolchain and
libraries read-only, the paths a caller names (read-only, or writable for
the run's own folder), a scratch folder of bounded size for the compilers
(TMPDIR), and an empty, read-only root with no /etc, no /tmp and no home.
The environment is cleared."""
import glob
import os
import shutil
import subprocess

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


def bwrap():
    return shutil.which("bwrap")


def problem():
    """None when a sandbox can be made here, or else why not."""
    if not bwrap() or not shutil.which("prlimit"):
        return PACKAGE_MESSAGE
    try:
        done = subprocess.run(command(["/usr/bin/true"], limits={}), capture_output=True, timeout=20)
    except (OSError, subprocess.TimeoutExpired) as error:
        return "bubblewrap cannot make a sandbox here: %s" % error
    if done.returncode != 0:
        return "bubblewrap cannot make a sandbox here: %s" % done.stderr.decode("utf-8", "replace").strip()
    return None


def command(argv, limits, ro=(), rw=(), devices=(), env=None, cwd="/", tmp_size=16 << 20, scratch=None):
    """The command line that runs argv in a sandbox. limits: cpu (seconds),
    memory (bytes of address space), file_size (bytes), each process.
    ro and rw: host paths shown at the same place; devices: (host device,
    path inside). env: the whole environment inside. scratch: a host folder
    (one the caller has bounded) shown as the scratch folder, in place of a
    tmpfs of tmp_size bytes."""
    limit = ["prlimit", "--core=0", "--nofile=256", "--nproc=256"]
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
    box += ["--proc", "/proc", "--dev", "/dev"]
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
    box += ["--remount-ro", "/", "--chdir", cwd, "--"]
    return limit + ["--"] + box + list(argv)
