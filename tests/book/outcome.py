"""How a check of the book's ends: each failure on a line of its own, or
one line saying what held; the exit status for CTest."""


def report(failures, passed):
    """Prints failures ("FAIL: ..."), or passed when there are none, and
    returns the script's exit status."""
    for failure in failures:
        print("FAIL: " + failure)
    if not failures:
        print(passed)
    return 1 if failures else 0
