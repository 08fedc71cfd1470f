"""How a configured build tree builds one lesson, read from the tree itself
(Ninja's graph and commands), and those commands made to build an edited
copy of the lesson in a folder of its own.

    recipe = Recipe.read(tree, target, source)
    for step in recipe.plan(run_folder, edited_source): ... step.argv ...

Every step on the way from the lesson's source to the target is taken, in
order, with its command as the tree runs it; a step that does not depend on
the lesson (a library every lesson links) is not run again, its output is
read from the tree. Paths of the steps' outputs are moved into the run's
folder, the lesson's source becomes the edited copy, relative paths become
absolute. -Werror is dropped: a learner's warning is shown, not fatal. A
compile also sees the lesson's own folder for #include "...", as the
lesson's folder does when the lesson is built where it lies; GCC counts
columns in bytes, and Clang writes no crash report. The step that
makes the CP932 copy (cmake/cp932/escape_literals.cmake) also writes the
copy's line map beside it (COPY.lines), which the compile of the copy names
(Step.line_map)."""
import dataclasses
import os
import shlex
import subprocess


class RecipeError(Exception):
    pass


def cache_value(tree, name):
    """A variable of the tree's CMakeCache.txt, or None."""
    try:
        with open(os.path.join(tree, "CMakeCache.txt"), encoding="utf-8") as handle:
            for line in handle:
                key, _, value = line.rstrip("\n").partition("=")
                if key.split(":")[0] == name:
                    return value
    except OSError:
        return None
    return None


def _ninja(tree):
    return cache_value(tree, "CMAKE_MAKE_PROGRAM") or "ninja"


def _query(tree, nodes):
    """{node: (rule or None, [explicit and implicit inputs])}."""
    done = subprocess.run([_ninja(tree), "-C", tree, "-t", "query"] + nodes, capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        raise RecipeError(
            "ninja cannot tell how %s builds %s: %s"
            % (tree, " ".join(nodes), (done.stdout + done.stderr).strip()[-300:])
        )
    graph, node, section = {}, None, None
    for line in done.stdout.splitlines():
        if not line.startswith(" ") and line.endswith(":"):
            node, section = line[:-1], None
            graph[node] = (None, [])
        elif line.startswith("  input: "):
            graph[node] = (line[len("  input: ") :].strip(), [])
            section = "input"
        elif line.strip() == "outputs:":
            section = "outputs"
        elif section == "input" and line.startswith("    "):
            item = line.strip()
            if item.startswith("|| "):
                continue  # order alone, not what the step reads
            graph[node][1].append(item[2:] if item.startswith("| ") else item)
    return graph


ESCAPER = "escape_literals.cmake"  # the script that makes the CP932 copy


@dataclasses.dataclass(frozen=True)
class Step:
    """One command of a build, as it runs in the build's folder."""

    argv: list
    makes: str  # the name of the file the tree's step makes, for messages
    depfile: str | None = None  # the dependency file a compile writes (-MF)
    line_map: str | None = None  # the CP932 copy's line map, that this step writes or compiles the copy of

    @property
    def compiles(self):
        """The source this step compiles (-c), or None."""
        return self.argv[self.argv.index("-c") + 1] if "-c" in self.argv[:-1] else None


class Recipe:
    def __init__(self, tree, source, steps, inputs, target):
        self.tree = tree
        self.source = source
        self.steps = steps  # [(output node, command line)] in order
        self.outputs = [node for node, _ in steps]
        self.inputs = inputs  # nodes the steps read from the tree or the system
        self.target = target

    @classmethod
    def read(cls, tree, target, source):
        tree = os.path.realpath(tree)
        source = os.path.realpath(source)
        graph = {}
        frontier = [target]
        while frontier:
            found = _query(tree, frontier)
            graph.update(found)
            frontier = sorted({i for _, (_, ins) in found.items() for i in ins if i not in graph})

        def absolute(node):
            return os.path.normpath(os.path.join(tree, node))

        memo = {}

        def depends(node):
            if node not in memo:
                rule, ins = graph.get(node, (None, []))
                memo[node] = absolute(node) == source if rule is None else any(depends(i) for i in ins)
            return memo[node]

        order, seen = [], set()

        def visit(node):
            if node in seen:
                return
            seen.add(node)
            rule, ins = graph.get(node, (None, []))
            for i in ins:
                visit(i)
            if rule is not None and rule != "phony" and depends(node):
                order.append(node)

        visit(target)
        if not depends(target):
            raise RecipeError("%s of %s is not built from %s" % (target, tree, source))
        steps, commands = [], set()
        for node in order:
            done = subprocess.run(
                [_ninja(tree), "-C", tree, "-t", "commands", "-s", node], capture_output=True, text=True, timeout=60
            )
            line = done.stdout.strip().splitlines()[-1] if done.stdout.strip() else ""
            if done.returncode != 0 or not line:
                raise RecipeError("ninja gives no command for %s in %s" % (node, tree))
            if line not in commands:  # one step known by two names
                commands.add(line)
                steps.append((node, line))
        inputs = set()
        for node in order:
            for i in graph[node][1]:
                if not depends(i) or graph.get(i, (None,))[0] is None and absolute(i) != source:
                    inputs.add(absolute(i))
        final = target
        rule, ins = graph[target]
        while rule == "phony":  # a target's name stands for its file
            final = [i for i in ins if depends(i)][0]
            rule, ins = graph[final]
        return cls(tree, source, steps, sorted(inputs), absolute(final))

    def moves(self, folder, edited):
        """(old, new) paths, longest first: each output of a step into
        folder, the lesson's source to the edited copy."""
        pairs = {self.source: edited}
        for node in self.outputs:
            relative = os.path.relpath(os.path.join(self.tree, node), self.tree)
            moved = os.path.join(folder, relative)
            pairs[relative] = moved
            pairs[os.path.join(self.tree, relative)] = moved
        return sorted(pairs.items(), key=lambda p: -len(p[0]))

    def output(self, folder):
        """Where the target lands in folder."""
        return os.path.join(folder, os.path.relpath(self.target, self.tree))

    def commands(self, folder, edited):
        """The steps' commands, each a list of arguments, to run in folder."""
        return [step.argv for step in self.plan(folder, edited)]

    def plan(self, folder, edited):
        """The steps (Step), in order, to run in folder."""
        moves = self.moves(folder, edited)
        lesson_folder = os.path.dirname(self.source)
        result, maps = [], {}  # maps: copy: its line map
        for node, line in self.steps:
            tokens = shlex.split(line)
            part = []
            for token in tokens + ["&&"]:
                if token != "&&":
                    part.append(token)
                    continue
                if part and part != [":"] and part[0] != "cd":
                    argv = self._rewrite(part, moves, lesson_folder)
                    line_map = None
                    copy = _escaped_copy(argv)
                    if copy is not None:
                        line_map = maps[copy] = copy + ".lines"
                        argv[argv.index("-P") : argv.index("-P")] = ["-D", "LINE_MAP=" + line_map]
                    elif "-c" in argv and argv.index("-c") + 1 < len(argv):
                        line_map = maps.get(argv[argv.index("-c") + 1])
                    depfile = argv[argv.index("-MF") + 1] if "-MF" in argv[:-1] else None
                    result.append(Step(argv, os.path.basename(node), depfile, line_map))
                part = []
        return result

    def _rewrite(self, argv, moves, lesson_folder):
        out = []
        for token in argv:
            if token == "-Werror":
                continue
            out.append(_move(token, moves, self.tree))
        if "-c" in out:
            if not any(t in ("-I" + lesson_folder, "-iquote" + lesson_folder) for t in out):
                out[1:1] = ["-iquote", lesson_folder]
            compiler = os.path.basename(os.path.realpath(out[0]))
            if "g++" in compiler or "gcc" in compiler:
                # GCC counts a message's column in the width it takes on
                # screen (a CJK character two, a tab to the next stop);
                # in bytes, as Clang does.
                out[1:1] = ["-fdiagnostics-column-unit=byte"]
            elif "clang" in compiler:
                # A crash (its memory bound reached) writes no report into the sandbox's scratch.
                out[1:1] = ["-fno-crash-diagnostics"]
        return out

    def reads(self, argv_list):
        """Host paths the commands read that the sandbox must show: the
        inputs from the tree and every absolute path in the commands,
        outside the system's folders."""
        paths = set(self.inputs) | {os.path.dirname(self.source)}
        for argv in argv_list:
            for token in argv:
                for candidate in (token, token.partition("=")[2], token[2:] if token.startswith("-I") else ""):
                    if candidate.startswith("/"):
                        paths.add(os.path.normpath(candidate))
        return sorted(p for p in paths if os.path.exists(p) and not p.startswith("/usr/") and p != self.source)


def _escaped_copy(argv):
    """The copy a run of the CP932 escaper writes (its COPY), or None."""
    if "-P" not in argv[:-1] or os.path.basename(argv[argv.index("-P") + 1]) != ESCAPER:
        return None
    defines = [argv[i + 1] for i, token in enumerate(argv[:-1]) if token == "-D"]
    defines += [token[2:] for token in argv if token.startswith("-D") and len(token) > 2]
    copies = [define[len("COPY=") :] for define in defines if define.startswith("COPY=")]
    return copies[-1] if copies else None


def _move(token, moves, tree):
    """token with a path of moves at its start or after "=" moved, its
    suffix (".d" of a dependency file) kept; a relative path of the tree
    made absolute."""
    for old, new in moves:
        for at in (0, token.find("=" + old) + 1 if "=" + old in token else -1):
            if at < 0 or not token.startswith(old, at):
                continue
            rest = token[at + len(old) :]
            if rest in ("", ".d"):
                return token[:at] + new + rest
    if not token.startswith(("-", "/")) and os.path.exists(os.path.join(tree, token)):
        return os.path.join(tree, token)
    return token
