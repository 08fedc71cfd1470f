"""Builds of an edited lesson, for the page (WebAssembly, as the web build
builds the lesson) and for the machine (as the learner's build tree does),
both at once, each step in the sandbox, within the build's limits. A
bounded number of builds run at once; the rest wait their turn, up to a
bound. The last builds are kept, by their source, for the runs that follow
and for the page to fetch its module."""
import asyncio
import collections
import contextlib
import hashlib
import os
import shutil
import time

import bookparts
import diagnostics
import recipe
import sandbox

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

    def __init__(self, key, name, folder, source):
        self.key = key
        self.name = name
        self.folder = folder
        self.source = source
        self.results = {}  # part: its answer
        self.pending = {}  # part: the future of its answer, while it builds
        self.users = 0  # the runs that use its folder now (Builds.using)
        self.program = None  # the native build's program, when it built
        self.module = None  # the web build's module, when it built


def depfile_paths(path):
    """The files a compile read, from its dependency file (-MD)."""
    with open(path, encoding="utf-8", errors="surrogateescape") as handle:
        text = handle.read().replace("\\\n", " ")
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


class Builds:
    def __init__(self, tree, web_tree, course, scratch, limits, slots, waiting, book):
        self.tree = tree
        self.web_tree = web_tree
        self.course = course  # name: lesson
        self.scratch = scratch
        self.limits = limits
        self.slots = asyncio.Semaphore(slots)
        self.most_waiting = waiting
        self.waiting = 0
        self.book = book
        self.kept = collections.OrderedDict()  # key: Build
        self.recipes = {}

    # ------------------------------------------------------------ recipes

    async def recipe(self, name, kind):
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
            with open(source, "w", encoding="utf-8") as handle:
                handle.write(text)
            build = Build(key, name, folder, source)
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
            for kind, result in zip(todo, found):
                build.results[kind] = result
                build.pending.pop(kind).set_result(result)
        for kind in need:
            if kind in build.pending:
                await asyncio.shield(build.pending[kind])
        return build

    async def _compile(self, build, kind):
        start = time.monotonic()
        if kind == "web":
            missing = self.web_missing(build.name)
            if missing:
                return {
                    "ok": False,
                    "seconds": 0.0,
                    "diagnostics": [],
                    "missing": missing,
                    "message": "The page's build needs the Debian packages %s." % missing,
                }
        try:
            plan = await self.recipe(build.name, kind)
        except recipe.RecipeError as error:
            return {"ok": False, "seconds": 0.0, "diagnostics": [], "message": str(error)}
        folder = os.path.join(build.folder, kind)
        commands = plan.commands(folder, build.source)
        for _, moved in plan.moves(folder, build.source):
            os.makedirs(os.path.dirname(moved), exist_ok=True)
        reads = plan.reads(commands)
        deadline = start + self.limits["seconds"]
        result = {"ok": True, "diagnostics": []}
        for argv in commands:
            status, output, late, reached = await self._step(argv, reads, build.folder, deadline)
            result["diagnostics"] += diagnostics.parse(output, build.source)
            if late:
                result.update(
                    ok=False,
                    limit="time",
                    message="The build took longer than %g s and was stopped." % self.limits["seconds"],
                )
                break
            if status != 0:
                result["ok"] = False
                if reached and reached[0] == "processes":
                    result.update(limit="processes", message="The build was stopped: %s." % reached[1])
                elif (reached and reached[0] == "memory") or any(
                    sign in output
                    for sign in (
                        "out of memory",
                        "memory exhausted",
                        "Cannot allocate memory",
                        "std::bad_alloc",
                        "Killed signal",
                    )
                ):
                    result.update(
                        limit="memory",
                        message="The build needed more than %d MiB of memory and was "
                        "stopped." % (self.limits["memory"] >> 20),
                    )
                elif not result["diagnostics"]:
                    result["diagnostics"].append(
                        {
                            "severity": "error",
                            "line": None,
                            "column": None,
                            "text": output.strip()[-2000:] or "the build failed",
                        }
                    )
                break
            outside = self._outside(argv, build)
            if outside:
                result.update(
                    ok=False,
                    message="The source includes %s: a lesson may include the standard "
                    "library and the files of its own folder only." % outside,
                )
                result["diagnostics"].append(
                    {
                        "severity": "error",
                        "line": None,
                        "column": None,
                        "text": "#include of %s is not allowed" % outside,
                    }
                )
                break
        with open(build.source, encoding="utf-8") as handle:
            lines = handle.read().splitlines()
        copies = [argv[argv.index("-c") + 1] for argv in commands if "-c" in argv]
        copy_lines = None
        if copies and copies[0] != build.source and os.path.exists(copies[0]):
            with open(copies[0], encoding="utf-8", errors="replace") as handle:
                copy_lines = handle.read().splitlines()[1:]  # after its #line
        diagnostics.in_characters(result["diagnostics"], lines, copy_lines)
        result["seconds"] = round(time.monotonic() - start, 3)
        if result["ok"]:
            if kind == "native":
                build.program = plan.output(folder)
            else:
                build.module = plan.output(folder)
                result["module"] = "/api/builds/%s/module.wasm" % build.key
        return result

    def _outside(self, argv, build):
        """A file a compile read that is neither the standard library's nor
        in the lesson's folder, the build's own or a folder that the tree's
        own compile of the lesson names for its headers (budget02's safe
        save, safesave/), or None."""
        if "-MF" not in argv:
            return None
        depfile = argv[argv.index("-MF") + 1]
        if not os.path.exists(depfile):
            return None
        allowed = [
            os.path.realpath(os.path.dirname(self.course[build.name]["source"])) + "/",
            os.path.realpath(build.folder) + "/",
        ] + [os.path.realpath(folder) + "/" for folder in include_folders(argv)]
        for path in depfile_paths(depfile):
            real = os.path.realpath(path)
            if not real.startswith(SYSTEM_HEADERS) and not any(real.startswith(a) for a in allowed):
                return path
        return None

    async def _step(self, argv, reads, folder, deadline):
        """Runs one step in the sandbox, in a cgroup of its own: (status, its
        messages, whether it was stopped at the deadline, the cgroup's bound
        it reached or None)."""
        with sandbox.Group(self.limits) as group:
            return (*await self._bounded(argv, reads, folder, deadline, group), group.reached())

    async def _bounded(self, argv, reads, folder, deadline, group):
        command = sandbox.command(
            argv, self.limits, ro=reads, rw=[folder], cwd=folder, tmp_size=256 << 20, env=BUILD_ENV, group=group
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
            return -9, kept.decode("utf-8", "replace"), True
        return status, kept.decode("utf-8", "replace"), False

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
