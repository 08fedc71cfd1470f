"""A recorded session's events (record.py) as console lines: what was on the
console, split where its lines end, each piece with the source line that
wrote it."""


class TranscriptError(Exception):
    pass


def transcript_lines(events):
    """Splits a session into console lines. Each line is a list of segments
    (kind, text, source line) with kind "out", "err" or "kbd". Raises
    TranscriptError when the program printed bytes that are not CP932."""
    lines = [[]]

    def add(kind, data, tie):
        try:
            text = data.decode("cp932")
        except UnicodeDecodeError:
            raise TranscriptError("printed bytes that are not CP932: %r" % data[:40])
        for i, part in enumerate(text.split("\n")):
            if i > 0:
                lines.append([])
            if part:
                segments = lines[-1]
                if segments and segments[-1][0] == kind and segments[-1][2] == tie:
                    segments[-1] = (kind, segments[-1][1] + part, tie)
                else:
                    segments.append((kind, part, tie))
            elif i == 0 and kind != "kbd":
                # bytes with no text before a line end still tie the line
                lines[-1].append((kind, "", tie))

    for event in events:
        if event["kind"] == "write":
            add("err" if event["fd"] == 2 else "out", event["data"], event["line"])
        elif event["data"]:
            add("kbd", event["data"], None)
    if not lines[-1]:
        lines.pop()
    return lines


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
