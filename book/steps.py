"""The steps of a recorded session (stepper.py) as a lesson page carries
them: a script element of JSON in the session, which steps.js turns into
the step-through. Each step names its source line, how much of the
transcript was on the console (whole lines, then the characters of the
line being written) and its frames, innermost first; frames and variables
that recur from step to step are written once."""
import html
import json


def console_cuts(events):
    """For each count of events, (lines ended, characters of the next line)
    of the console text they make, as transcript_lines splits it."""
    cuts = [(0, 0)]
    ended, part = 0, 0
    for event in events:
        if event["kind"] == "write" or event["data"]:
            text = event["data"].decode("cp932")
            lines = text.split("\n")
            if len(lines) > 1:
                ended += len(lines) - 1
                part = len(lines[-1])
            else:
                part += len(text)
        cuts.append((ended, part))
    return cuts


def for_page(recorded, events):
    """The page's form of one session's steps."""
    cuts = console_cuts(events)
    variables, frames, steps = {}, {}, []

    def index(table, item):
        key = json.dumps(item, ensure_ascii=False, separators=(",", ":"))
        if key not in table:
            table[key] = len(table)
        return table[key]

    end = None
    for step in recorded["steps"]:
        ended, part = cuts[step["e"]]
        if "end" in step:
            end = step["end"]
            steps.append([0, ended, part, []])
            continue
        shown = []
        for frame in step["f"]:
            entry = [frame["n"], frame["l"], frame["k"], [index(variables, v) for v in frame["v"]]]
            if "i" in frame:
                entry.append(frame["i"])
            shown.append(index(frames, entry))
        steps.append([step["l"], ended, part, shown])
    data = {"s": steps, "f": [json.loads(k) for k in frames], "v": [json.loads(k) for k in variables]}
    if end is not None:
        data["end"] = end
    if recorded.get("cut"):
        data["cut"] = recorded["limit"]
    return data


def markup(number, data):
    """The session's steps for steps.js, and a note when they were cut."""
    text = json.dumps(data, ensure_ascii=False, separators=(",", ":")).replace("</", "<\\/")
    parts = ['<script type="application/json" class="steps" id="steps%d">%s</script>' % (number, text)]
    if data.get("cut"):
        parts.append('<p class="note steps-cut">%s</p>' % html.escape(
            "This run is too long to step through whole: its steps stop after the first %d, "
            "and the transcript above goes on to its end." % data["cut"]))
    return "\n".join(parts)
