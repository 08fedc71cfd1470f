"""A session's steps, in the step format (../steps.schema.json), as a lesson
page carries them: checked against the schema, then packed, and put in the
session as a script element of JSON, which the page unpacks
(browser/course.js, Course.steps.unpack) and checks again.

Packing is the last thing done to the steps and is undone in one place: the
frames, variables and blocks of the free store that recur from step to
step are written once, in "packed", and each step names its frames and
blocks, each frame its variables, by their place there."""
import html
import json
import os

SCHEMA = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "steps.schema.json")
_validator = None


class StepFormatError(Exception):
    pass


def schema():
    with open(SCHEMA, encoding="utf-8") as handle:
        return json.load(handle)


def check(data):
    """Raises StepFormatError, with where and what, unless data keeps the schema."""
    global _validator
    from jsonschema.exceptions import best_match

    if _validator is None:
        import jsonschema

        _validator = jsonschema.Draft202012Validator(schema())
    error = best_match(_validator.iter_errors(data))  # of a value of several forms, the one it meant
    if error is not None:
        where = "/".join(str(p) for p in error.absolute_path) or "(the whole)"
        raise StepFormatError("the steps do not keep steps.schema.json at %s: %s" % (where, error.message[:300]))


def pack(data):
    """The steps with their frames and variables written once each."""
    variables, frames, blocks = {}, {}, {}

    def index(table, item):
        key = json.dumps(item, ensure_ascii=False, sort_keys=True, separators=(",", ":"))
        if key not in table:
            table[key] = (len(table), item)
        return table[key][0]

    steps = []
    for step in data["steps"]:
        if "frames" in step:
            shown = []
            for frame in step["frames"]:
                entry = dict(frame, variables=[index(variables, v) for v in frame["variables"]])
                shown.append(index(frames, entry))
            step = dict(step, frames=shown)
        if "heap" in step:
            step = dict(step, heap=[index(blocks, block) for block in step["heap"]])
        steps.append(step)
    packed = dict(data, steps=steps)
    packed["packed"] = {
        "frames": [item for _, item in frames.values()],
        "variables": [item for _, item in variables.values()],
        "blocks": [item for _, item in blocks.values()],
    }
    return packed


def markup(number, data):
    """The session's steps for the page, and a note when they were cut."""
    check(data)
    text = json.dumps(pack(data), ensure_ascii=False, separators=(",", ":")).replace("</", "<\\/")
    parts = ['<script type="application/json" class="steps" id="steps%d">%s</script>' % (number, text)]
    if data.get("cut"):
        parts.append(
            '<p class="note steps-cut">%s</p>'
            % html.escape(
                "This run is too long to step through whole: its steps stop after the first %d, "
                "and the transcript above goes on to its end." % data["cut"]
            )
        )
    return "\n".join(parts)
