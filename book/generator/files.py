"""Files of the book written whole or not at all."""
import os
import tempfile


def write_atomically(path, text):
    """Writes text to path through a temporary file renamed into place, so
    that a page is never seen half written."""
    folder = os.path.dirname(path)
    handle, temporary = tempfile.mkstemp(dir=folder, prefix=".tmp-", suffix=os.path.splitext(path)[1])
    try:
        with os.fdopen(handle, "w", encoding="utf-8") as out:
            out.write(text)
        os.chmod(temporary, 0o644)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise
