"""Builds of an edited lesson, for the page (WebAssembly, as the web build
builds the lesson) and for the machine (as the learner's build tree does),
both at once, each step in the sandbox, within the build's limits. A
bounded number of builds run at once; the rest wait their turn, up to a
bound. The last builds are kept, by their source, for the runs that follow
and for the page to fetch its module.

A part's build goes in three steps, each its own piece here:

1. its recipe: what to run, read from the tree's Ninja (recipe.py);
2. its steps, each run in the sandbox within the build's limits
   (Sandboxed), one after another; after each compile, what it included is
   held to the include policy (IncludePolicy);
3. its outcome (Outcome), read in one place (read_outcome) from what the
   steps returned: ok, the diagnostics (those of the web build's CP932 copy
   taken back to the source through the copy's line map, linemap.py), the
   compiler's text, and the limit that stopped it. Outcome.answer() is the API's answer."""
import asyncio
import collections
import contextlib
import dataclasses
import hashlib
import os
import re
import shutil
import signal
import time

from workbench import bookparts
from workbench import diagnostics
from workbench import linemap
from workbench import recipe
from workbench import sandbox

KEEP = 16  # builds kept, with their folders
# The C library's allocator takes an arena of address space for each thread
# that allocates, and the linkers run a thread a core: without this bound a
# link's address space grows with the machine's cores and meets the build's
# memory bound on some machines and not on others.
BUILD_ENV = {"MALLOC_ARENA_MAX": "2"}
OUTPUT = 256 << 10  # bytes of a step's messages kept

# Where a lesson may #include from, besides its own folder: the standard
# library's headers of both compilers, wherever the sandbox shows them.
SYSTEM_HEADERS = ("/usr/include/", "/usr/lib/gcc/", "/usr/lib/llvm-14/")
DEPFILE_MOST = 4 << 20  # bytes of a compile's dependency file
COPY_MOST = 4 << 20  # bytes of the CP932 copy of a source of at most 64 KiB

# The lines in which a compiler, the assembler or a linker says that it ran
# out of memory, or that the kernel killed it for its memory. Each begins
# with the tool's name or its own words, never with a place in a file or a
# quoted line of the source: a learner's "#error out of memory" is no limit.
_OUT_OF_MEMORY = re.compile(
    r"^(?:[^\s:]+: )*(?:out of memory|virtual memory exhausted|(?:final link failed: )?memory exhausted"
    r"|fatal error: Killed signal terminated program|error: unable to execute command: Killed)"
    r"|^LLVM ERROR: out of memory|^terminate called after throwing an instance of 'std::bad_alloc'",
    re.MULTILINE,
)
# ... that the kernel stopped it at its CPU time (prlimit's --cpu).
_OUT_OF_TIME = re.compile(
    r"^(?:[^\s:]+: )*(?:fatal error: |error: unable to execute command: )?CPU time limit exceeded", re.MULTILINE
)


class Refused(Exception):
    """A request the workbench does not carry out: status and message."""

    def __init__(self, status, message):
        super().__init__(message)
        self.status = status


class Holder:
    """The build a run holds (Builds.held), once it is found or made."""

    def __init__(self):
        self.build = None

    def take(self, build):
        self.build = build
        build.users += 1


class Build:
    @property
    def answer(self):
        answer = {"id": self.key, "lesson": self.name}
        answer.update(self.results)
        return answer

    def __init__(self, key, name, folder, source, text=None):
        self.key = key
        self.name = name
        self.folder = folder
        self.source = source
        self.text = text  # the source's text, as it was sent
        self.results = {}  # part: its answer
        self.pending = {}  # part: the future of its answer, while it builds
        self.users = 0  # the runs that use its folder now (Builds.using)
        self.program = None  # the native build's program, when it built
        self.module = None  # the web build's module, when it built


@dataclasses.dataclass
class Outcome:
    """What one part's build came to: the API's answer for it (answer(),
    schema/api.json's oneBuild) and where its program or module is."""

    ok: bool
    seconds: float = 0.0
    diagnostics: list = dataclasses.field(default_factory=list)  # diagnostics.parse's entries
    message: str | None = None  # a sentence for the page, where it did not build
    limit: str | None = None  # "time", "memory" or "processes": the limit that stopped it
    missing: str | None = None  # the Debian packages it needs, where they are missing
    output: str | None = None  # the program or module it made, on the host, when ok
    module: str | None = None  # the module's address for the page (web, when ok)
    raw: str | None = None  # the compiler's text, as diagnostics.raw_text gives it, where it said anything

    def answer(self):
        answer = {"ok": self.ok, "seconds": self.seconds, "diagnostics": self.diagnostics}
        for name in ("message", "limit", "missing", "module", "raw"):
            if getattr(self, name) is not None:
                answer[name] = getattr(self, name)
        return answer


# A header the page's build (a single-threaded libc++) refuses.
THREADED = re.compile(
    r"^\s*#\s*include\s*<(thread|mutex|shared_mutex|future|condition_variable|semaphore|latch|barrier|stop_token)>"
)


def without_threads(outcome, text, name):
    """The page's build refused a header of threads (libc++'s "not supported
    on this single threaded system", in the sysroot): said instead in a
    learner's words, at the learner's #include, with what runs it."""
    if outcome.ok or not any("single threaded system" in d["text"] for d in outcome.diagnostics):
        return
    lines = text.split("\n")
    at = next((n for n, line in enumerate(lines) if THREADED.match(line)), None)
    header = THREADED.match(lines[at]).group(1) if at is not None else "thread"
    said = (
        "This page runs a program in one thread, and cannot build <%s>. Your change runs on this machine: "
        "Compare with the lesson and Step through this run run it there, or ./run %s once you change %s.cpp."
        % (header, name, name)
    )
    outcome.diagnostics = [
        {
            "severity": "error",
            "text": said,
            "line": at + 1 if at is not None else None,
            "column": 1 if at is not None else None,
        }
    ]
    outcome.message = "It cannot run in this page: it uses <%s>, and the page has no threads." % header


@dataclasses.dataclass
class StepRun:
    """What one step returned from the sandbox."""

    step: recipe.Step
    status: int  # its exit status; 128 and the signal's number, where a signal ended it
    output: str  # its messages (standard output and error), the first OUTPUT bytes
    late: bool = False  # stopped at the build's deadline
    reached: tuple = None  # the bound of its cgroup it reached: ("processes" or "memory", a phrase), or None


def depfile_paths(path):
    """The files a compile read, from its dependency file (-MD)."""
    text = linemap.read_written(path, DEPFILE_MOST).replace("\\\n", " ")
    _, _, rest = text.partition(": ")
    paths, word = [], ""
    i = 0
    while i < len(rest):
        c = rest[i]
        if c == "\\" and i + 1 < len(rest) and rest[i + 1] == " ":
            word += " "
            i += 2
            continue
        if c.isspace():
            if word:
                paths.append(word)
            word = ""
        else:
            word += c
        i += 1
    if word:
        paths.append(word)
    return paths


def include_folders(argv):
    """The folders a compile's command names for its headers (-I, -isystem,
    -iquote, -idirafter, joined to their folder or not)."""
    folders = []
    for i, token in enumerate(argv):
        for option in ("-I", "-isystem", "-iquote", "-idirafter"):
            if token == option and i + 1 < len(argv):
                folders.append(argv[i + 1])
            elif token.startswith(option) and len(token) > len(option) and token[len(option)] in "/.":
                folders.append(token[len(option) :])
    return [folder for folder in folders if os.path.isabs(folder)]


class Sandboxed:
    """Runs a build's steps in the sandbox, one command at a time, each with
    the build's limits and within its deadline; nothing else."""

    def __init__(self, limits):
        self.limits = limits

    async def run(self, step, reads, folder, deadline):
        """The StepRun of step, with reads shown read-only and folder
        writable (its working folder), in a cgroup of its own."""
        with sandbox.Group(self.limits) as group:
            done = await self._bounded(step, reads, folder, deadline, group)
            done.reached = group.reached()
        return done

    async def _bounded(self, step, reads, folder, deadline, group):
        command = sandbox.command(
            step.argv, self.limits, ro=reads, rw=[folder], cwd=folder, tmp_size=256 << 20, env=BUILD_ENV, group=group
        )
        proc = await asyncio.create_subprocess_exec(
            *command, stdin=asyncio.subprocess.DEVNULL, stdout=asyncio.subprocess.PIPE, stderr=asyncio.subprocess.STDOUT
        )
        kept = bytearray()

        async def read():
            while True:
                chunk = await proc.stdout.read(65536)
                if not chunk:
                    break
                kept.extend(chunk[: max(0, OUTPUT - len(kept))])
            return await proc.wait()

        try:
            status = await asyncio.wait_for(read(), timeout=max(0.05, deadline - time.monotonic()))
        except asyncio.TimeoutError:
            proc.kill()
            await proc.wait()
            return StepRun(step, 128 + signal.SIGKILL, kept.decode("utf-8", "replace"), late=True)
        return StepRun(step, status, kept.decode("utf-8", "replace"))


class IncludePolicy:
    """What a compile may #include, checked from its dependency file: the
    standard library's headers, the lesson's folder, the build's own, and
    the folders that the tree's own compile of the lesson names for its
    headers (budget02's safe save, safesave/). The sandbox shows more (the
    tree's files a step reads); this keeps a lesson to its own."""

    def __init__(self, lesson_folder, build_folder):
        self.allowed = [os.path.realpath(lesson_folder) + "/", os.path.realpath(build_folder) + "/"]

    def outside(self, step):
        """A file the step read that is none of those, or None; the
        dependency file itself where it cannot be read as one."""
        if not step.depfile or not os.path.lexists(step.depfile):
            return None
        allowed = self.allowed + [os.path.realpath(folder) + "/" for folder in include_folders(step.argv)]
        try:
            paths = depfile_paths(step.depfile)
        except linemap.LineMapError:
            return step.depfile
        for path in paths:
            real = os.path.realpath(path)
            if not real.startswith(SYSTEM_HEADERS) and not any(real.startswith(a) for a in allowed):
                return path
        return None


def read_outcome(runs, outside, source_text, source, limits, seconds):
    """The Outcome of the steps that ran (runs: StepRun, in order, up to
    the first that failed or was late), where outside is the file a compile
    included against the policy, or None. Diagnostics are the steps', with
    the places of those about the web build's copy taken back to the source
    (source, whose text is source_text) and columns in characters, those
    tied to the source's lines first; the compiler's text beside them (raw);
    the limit that stopped the build is named."""
    found, said = [], []
    for run in runs:
        entries = diagnostics.parse(run.output, source)
        copy = None
        if run.step.line_map and run.step.compiles:
            try:
                copy = (linemap.read_written(run.step.compiles, COPY_MOST), linemap.LineMap.read(run.step.line_map))
            except linemap.LineMapError:
                for entry in entries:  # no place at all rather than a wrong one
                    entry["line"] = entry["column"] = None
        # The escaper names the source's own lines; a compile, as #line numbers them.
        numbered = bool(run.step.compiles)
        found += diagnostics.in_source(entries, source_text, source, copy, numbered)
        if run.output.strip():
            said.append((run.output, not (run.step.line_map and run.step.compiles)))
    found = diagnostics.learners_first(found[: diagnostics.MOST])
    outcome = Outcome(ok=True, seconds=seconds, diagnostics=found)
    if said:
        outcome.raw = diagnostics.raw_text(said, source, os.path.basename(source))
    last = runs[-1] if runs else None
    stopped = "The build took longer than %g s and was stopped" % limits["seconds"]
    if last is not None and last.late:
        outcome.ok, outcome.limit = False, "time"
        outcome.message = "%s while it made %s." % (stopped, last.step.makes)
    elif last is not None and last.status != 0:
        outcome.ok = False
        if last.reached and last.reached[0] == "processes":
            outcome.limit = "processes"
            outcome.message = "The build was stopped: %s, while it made %s." % (last.reached[1], last.step.makes)
        elif _OUT_OF_TIME.search(last.output) or last.status == 128 + signal.SIGXCPU:
            outcome.limit = "time"
            outcome.message = "The build used more than %g s of CPU time and was stopped while it made %s." % (
                limits.get("cpu", limits["seconds"]),
                last.step.makes,
            )
        elif (
            (last.reached and last.reached[0] == "memory")
            or _OUT_OF_MEMORY.search(last.output)
            or last.status == 128 + signal.SIGKILL
        ):
            outcome.limit = "memory"
            outcome.message = "The build needed more than %d MiB of memory and was stopped while it made %s." % (
                limits["memory"] >> 20,
                last.step.makes,
            )
        elif not found:
            text = last.output.strip()[-2000:] or "the build failed"
            found.append({"severity": "error", "line": None, "column": None, "text": text, "notes": []})
    elif outside is not None:
        outcome.ok = False
        outcome.message = (
            "The source includes %s: a lesson may include the standard library and the files of its own folder only."
            % outside
        )
        found.append(
            {
                "severity": "error",
                "line": None,
                "column": None,
                "text": "#include of %s is not allowed" % outside,
                "notes": [],
            }
        )
    return outcome


class Builds:
    def __init__(self, tree, web_tree, course, scratch, limits, slots, waiting, book):
        self.tree = tree
        self.web_tree = web_tree
        self.course = course  # name: lesson
        self.scratch = scratch
        self.limits = limits
        self.sandboxed = Sandboxed(limits)
        self.slots = asyncio.Semaphore(slots)
        self.most_waiting = waiting
        self.waiting = 0
        self.book = book
        self.kept = collections.OrderedDict()  # key: Build
        self.recipes = {}

    # ------------------------------------------------------------ recipes

    async def recipe(self, name, kind):
        """The recipe (recipe.Recipe) of lesson name's part kind ("native"
        or "web"), read again when its tree's build.ninja changes."""
        tree, target = (self.tree, name) if kind == "native" else (self.web_tree, "modules/%s.wasm" % name)
        stamp = os.stat(os.path.join(tree, "build.ninja")).st_mtime_ns
        key = (name, kind)
        if key not in self.recipes or self.recipes[key][0] != stamp:
            source = self.course[name]["source"]
            found = await asyncio.get_running_loop().run_in_executor(None, recipe.Recipe.read, tree, target, source)
            self.recipes[key] = (stamp, found)
        return self.recipes[key][1]

    def web_missing(self, name):
        """The Debian packages the page's build needs, as the book found
        them missing when it was built, or None."""
        return bookparts.web_missing(self.book, name)

    # ------------------------------------------------------------ builds

    async def build(self, name, text, need=("native", "web"), holder=None):
        """The build of text as lesson name, with the parts it needs: the
        native one (for runs), the web one (for the page), or both. A holder
        (held) takes the build before anything is put away."""
        key = hashlib.sha256(("%s\0%s" % (name, text)).encode("utf-8")).hexdigest()[:24]
        build = self.kept.get(key)
        if build is not None and holder is not None:
            holder.take(build)
        if build is None:
            folder = os.path.join(self.scratch, "builds", key)
            shutil.rmtree(folder, ignore_errors=True)
            os.makedirs(os.path.join(folder, "src"))
            source = os.path.join(folder, "src", name + ".cpp")
            with open(source, "w", encoding="utf-8", newline="") as handle:
                # Without a byte order mark, which GCC counts in no column and Clang in its columns.
                handle.write(text.removeprefix("\ufeff"))
            build = Build(key, name, folder, source, text)
            self.kept[key] = build
            if holder is not None:
                holder.take(build)
            self.put_away(KEEP)
        self.kept.move_to_end(key)
        todo = [kind for kind in need if kind not in build.results and kind not in build.pending]
        if todo:
            if self.waiting >= self.most_waiting:
                raise Refused(503, "%d builds are waiting already; send this one again when one is done" % self.waiting)
            loop = asyncio.get_running_loop()
            for kind in todo:
                build.pending[kind] = loop.create_future()
            try:
                self.waiting += 1
                try:
                    await self.slots.acquire()
                finally:
                    self.waiting -= 1
                try:
                    found = await asyncio.gather(*(self._compile(build, kind) for kind in todo))
                finally:
                    self.slots.release()
            except BaseException as error:
                for kind in todo:
                    future = build.pending.pop(kind)
                    future.set_exception(error)
                    future.exception()  # retrieved here, whether or not another request waits for it
                raise
            for kind, outcome in zip(todo, found):
                if outcome.ok and kind == "native":
                    build.program = outcome.output
                elif outcome.ok:
                    build.module = outcome.output
                build.results[kind] = outcome.answer()
                build.pending.pop(kind).set_result(build.results[kind])
        for kind in need:
            if kind in build.pending:
                await asyncio.shield(build.pending[kind])
        return build

    async def _compile(self, build, kind):
        """The Outcome of build's part kind: its recipe, its steps in the
        sandbox with the include policy after each, and what they came to."""
        start = time.monotonic()
        if kind == "web":
            missing = self.web_missing(build.name)
            if missing:
                return Outcome(
                    ok=False, missing=missing, message="The page's build needs the Debian packages %s." % missing
                )
        try:
            plan = await self.recipe(build.name, kind)
        except recipe.RecipeError as error:
            return Outcome(ok=False, message=str(error))
        folder = os.path.join(build.folder, kind)
        steps = plan.plan(folder, build.source)
        for _, moved in plan.moves(folder, build.source):
            os.makedirs(os.path.dirname(moved), exist_ok=True)
        reads = plan.reads([step.argv for step in steps])
        policy = IncludePolicy(os.path.dirname(self.course[build.name]["source"]), build.folder)
        deadline = start + self.limits["seconds"]
        runs, outside = [], None
        for step in steps:
            runs.append(await self.sandboxed.run(step, reads, build.folder, deadline))
            if runs[-1].late or runs[-1].status != 0:
                break
            outside = policy.outside(step)
            if outside:
                break
        seconds = round(time.monotonic() - start, 3)
        outcome = read_outcome(runs, outside, build.text, build.source, self.limits, seconds)
        if kind == "web":
            without_threads(outcome, build.text, build.name)
        if outcome.ok:
            outcome.output = plan.output(folder)
            if kind == "web":
                outcome.module = "/api/builds/%s/module.wasm" % build.key
        return outcome

    def put_away(self, keep):
        """Removes the oldest builds beyond keep, with their folders, but
        not the newest, one that builds or one that a run holds."""
        idle = [b for b in list(self.kept.values())[:-1] if not b.pending and not b.users]
        for old in idle[: max(0, len(self.kept) - keep)]:
            del self.kept[old.key]
            shutil.rmtree(old.folder, ignore_errors=True)

    @contextlib.asynccontextmanager
    async def held(self, name, text, need=("native",)):
        """The build of text as lesson name, as build gives it, kept with its
        folder until the block that uses it is over (a run of its program):
        held from before it is found or made, so that no build begun
        meanwhile puts it away."""
        holder = Holder()
        try:
            yield await self.build(name, text, need, holder)
        finally:
            if holder.build is not None:
                holder.build.users -= 1

    def close(self):
        for build in self.kept.values():
            shutil.rmtree(build.folder, ignore_errors=True)
        self.kept.clear()
