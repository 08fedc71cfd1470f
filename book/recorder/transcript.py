"""A recorded session's events (record.py) as console lines: what was on the
console, split where its lines end, each piece with the source line that
wrote it.

The bytes of each stream are decoded as the stream they are, not write by
write: a character whose two CP932 bytes were written apart (a lesson that
writes a text one char at a time) is one character, given to the write that
ended it. errors: "strict" refuses bytes that are no CP932 (the book's
lessons write none), "replace" shows each as U+FFFD (a learner's edit may)."""
import codecs
import re


class TranscriptError(Exception):
    pass


# Python's cp932 gives the single bytes A0, FD, FE and FF characters of
# Unicode's private use area; browsers (the Encoding Standard's Shift_JIS,
# which the page's pane decodes with) take them for no character at all.
NOT_CP932 = re.compile("[\uf8f0-\uf8f3]")


def event_texts(events, errors="strict"):
    """The text each event put on the console, in order: a write's, as the
    rest of its stream so far decodes; a read's, its typed bytes. Raises
    TranscriptError where errors is "strict" and bytes are not CP932."""
    decoders, last = {}, {}
    texts = []
    try:
        for event in events:
            if event["kind"] == "write":
                fd = event["fd"]
                if fd not in decoders:
                    decoders[fd] = codecs.getincrementaldecoder("cp932")(errors)
                texts.append(decoders[fd].decode(event["data"]))
                last[fd] = len(texts) - 1
            else:
                texts.append(event["data"].decode("cp932", errors))
        for fd, decoder in decoders.items():
            texts[last[fd]] += decoder.decode(b"", final=True)  # a character left unfinished
    except UnicodeDecodeError as error:
        raise TranscriptError("printed bytes that are not CP932: %r" % error.object[error.start : error.start + 40])
    for i, text in enumerate(texts):
        if NOT_CP932.search(text):
            if errors == "strict":
                raise TranscriptError("printed bytes that are not CP932: %r" % text.encode("cp932")[:40])
            texts[i] = NOT_CP932.sub("\ufffd", text)
    return texts


def transcript_lines(events, errors="strict"):
    """Splits a session into console lines. Each line is a list of segments
    (kind, text, source line) with kind "out", "err" or "kbd". Raises
    TranscriptError where errors is "strict" and the program printed bytes
    that are not CP932."""
    lines = [[]]

    def add(kind, text, tie):
        for i, part in enumerate(text.split("\n")):
            if i > 0:
                lines.append([])
            segments = lines[-1]
            if segments and segments[-1][0] == kind and segments[-1][2] == tie:
                segments[-1] = (kind, segments[-1][1] + part, tie)
            elif part or (i == 0 and kind != "kbd"):
                # bytes with no text before a line end (or the first byte of
                # a character) still tie the line
                segments.append((kind, part, tie))

    for event, text in zip(events, event_texts(events, errors)):
        if event["kind"] == "write":
            add("err" if event["fd"] == 2 else "out", text, event["line"])
        elif event["data"]:
            add("kbd", text, None)
    if not lines[-1]:
        lines.pop()
    return lines


def console_cuts(events, errors="strict"):
    """For each count of events, (lines ended, characters of the next line)
    of the console text they make, as transcript_lines splits it."""
    cuts = [(0, 0)]
    ended, part = 0, 0
    for event, text in zip(events, event_texts(events, errors)):
        if event["kind"] == "write" or event["data"]:
            lines = text.split("\n")
            if len(lines) > 1:
                ended += len(lines) - 1
                part = len(lines[-1])
            else:
                part += len(text)
        cuts.append((ended, part))
    return cuts
