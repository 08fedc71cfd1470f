"""What is typed in each recorded session of the lessons that read input.
One entry per lesson; a lesson not named here is run once with nothing
typed, and its input ends at once if it reads.

Each session: a caption (the book's words), the lines typed in order, each
without its line end, and whether the input then ends (Ctrl-D). A lesson
with "one_folder" runs its sessions one after another in the same folder, so
that a later run sees the files an earlier one left."""

SESSIONS = {
    "budget01": {"sessions": [
        {"caption": "An income, an expense, the balance, a choice that is no menu entry, then quit.",
         "typed": ["1", "1000", "2", "250", "3", "5", "0"], "eof": False},
        {"caption": "An amount is read the way atoi reads it: leading digits, the rest ignored.",
         "typed": ["1", "300yen", "3", "2", "abc", "3", "0"], "eof": False},
        {"caption": "The input ends at the menu (Ctrl-D).",
         "typed": ["1", "500"], "eof": True},
    ]},
    "budget02": {"one_folder": True, "sessions": [
        {"caption": "First run in an empty folder: the balance starts at 0 and is saved on quitting.",
         "typed": ["1", "1500", "2", "400", "3", "0"], "eof": False},
        {"caption": "Second run in the same folder: the balance starts from the one the first run saved.",
         "typed": ["3", "1", "100", "3", "0"], "eof": False},
        {"caption": "Third run: the input ends at the menu (Ctrl-D); the balance is still saved.",
         "typed": ["2", "200"], "eof": True},
    ]},
    "area01": {"sessions": [
        {"caption": "A circle.", "typed": ["1", "2"], "eof": False},
        {"caption": "A choice that is no shape is asked again; then a rectangle.",
         "typed": ["7", "2", "3", "4.5"], "eof": False},
        {"caption": "A trapezoid.", "typed": ["3", "2", "4", "5"], "eof": False},
        {"caption": "Refused: a length that is no number.", "typed": ["1", "abc"], "eof": False},
        {"caption": "The input ends at the menu (Ctrl-D).", "typed": [], "eof": True},
    ]},
    "taxprice01": {"sessions": [
        {"caption": "A price of 1000 yen.", "typed": ["1000"], "eof": False},
        {"caption": "Refused: a price that is no number.", "typed": ["abc"], "eof": False},
        {"caption": "Refused: a price whose tax-inclusive price no int holds.",
         "typed": ["2100000000"], "eof": False},
        {"caption": "The input ends before a price (Ctrl-D).", "typed": [], "eof": True},
    ]},
    "taxprice02": {"sessions": [
        {"caption": "A price of 1980 yen.", "typed": ["1980"], "eof": False},
        {"caption": "Refused: a price that is no number.", "typed": ["千円"], "eof": False},
        {"caption": "The input ends before a price (Ctrl-D).", "typed": [], "eof": True},
    ]},
    "twoargs01": {"sessions": [
        {"caption": "n is 7.", "typed": ["7"], "eof": False},
        {"caption": "Refused: a value that is no integer.", "typed": ["x"], "eof": False},
        {"caption": "The input ends before a value (Ctrl-D).", "typed": [], "eof": True},
    ]},
    "bodystats01": {"sessions": [
        {"caption": "Three persons.",
         "typed": ["山田", "60.5", "170", "鈴木", "52", "158.5", "佐藤", "75", "181"], "eof": False},
        {"caption": "Refused: a weight that is no number.",
         "typed": ["山田", "重い"], "eof": False},
        {"caption": "The input ends after the first name (Ctrl-D).",
         "typed": ["山田"], "eof": True},
    ]},
    "input01": {"sessions": [
        {"caption": "Two integers, one per prompt.", "typed": ["12", "30"], "eof": False},
        {"caption": "The input ends at the second prompt (Ctrl-D).", "typed": ["12"], "eof": True},
    ]},
    "input02": {"sessions": [
        {"caption": "Both integers on one line.", "typed": ["3 4"], "eof": False},
        {"caption": "One per line: >> skips the line end between them.", "typed": ["3", "4"], "eof": False},
    ]},
    "input03": {"sessions": [
        {"caption": "One line answers both reads; the space is skipped.", "typed": ["a b"], "eof": False},
        {"caption": "One character per line.", "typed": ["x", "y"], "eof": False},
    ]},
    "fields01": {"sessions": [
        {"caption": "A value for a.", "typed": ["42"], "eof": False},
    ]},
    "intarray01": {"sessions": [
        {"caption": "Five integers for the first array, two for the second.",
         "typed": ["10", "20", "30", "40", "50", "6", "7"], "eof": False},
    ]},
    "namelist01": {"sessions": [
        {"caption": "Four names.", "typed": ["山田", "鈴木", "佐藤", "田中"], "eof": False},
    ]},
    "access03": {"sessions": [
        {"caption": "New values for x and y.", "typed": ["5", "8"], "eof": False},
    ]},
}

# Lessons whose transcripts hold something the runtime chooses: an address
# or a type's name.
RUNTIME_NOTES = {
    "print06": "The addresses are the ones this build printed in this run; they change from run to run, and their form is the runtime's.",
    "kindof01": "The type names are the ones this build's runtime gives through typeid, made readable with its demangler; another runtime may write them differently.",
}

DEFAULT = {"sessions": [{"caption": "", "typed": [], "eof": True}]}


def sessions_of(name):
    return SESSIONS.get(name, DEFAULT)
