"""The workbench's JSON API (schema/api.json), checked where the server
reads a request and where it writes an answer (Debian's python3-jsonschema).
A run's steps are in the book's step format, whose schema is the book's own
(book/steps.schema.json, which api.json names by its $id)."""
import json
import os
import threading

import jsonschema

from workbench import bookparts

PATH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "schema", "api.json")

with open(PATH, encoding="utf-8") as _handle:
    API = json.load(_handle)
with open(bookparts.STEPS_SCHEMA, encoding="utf-8") as _handle:
    STEPS = json.load(_handle)
jsonschema.Draft202012Validator.check_schema(API)
_validators = {}
# A RefResolver keeps a stack of the scopes it is in: one check at a time,
# since the server checks in its threads as well as in its loop.
_lock = threading.Lock()


def validator(name):
    if name not in _validators:
        if name not in API["$defs"]:
            raise KeyError("the API has no message %s" % name)
        part = dict(API, **{"$ref": "#/$defs/" + name})
        resolver = jsonschema.RefResolver.from_schema(part, store={STEPS["$id"]: STEPS})
        _validators[name] = jsonschema.Draft202012Validator(part, resolver=resolver)
    return _validators[name]


def problem(name, data):
    """None when data is a valid `name`, or else the first reason it is not."""
    with _lock:
        for error in validator(name).iter_errors(data):
            where = "/".join(str(p) for p in error.absolute_path) or "the message"
            return "%s: %s" % (where, error.message[:300])
    return None
