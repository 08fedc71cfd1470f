"""The workbench's JSON API (schema/api.json), checked where the server
reads a request and where it writes an answer (Debian's python3-jsonschema)."""
import json
import os

import jsonschema

PATH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "schema", "api.json")

with open(PATH, encoding="utf-8") as _handle:
    API = json.load(_handle)
jsonschema.Draft202012Validator.check_schema(API)
_validators = {}


def validator(name):
    if name not in _validators:
        if name not in API["$defs"]:
            raise KeyError("the API has no message %s" % name)
        part = dict(API, **{"$ref": "#/$defs/" + name})
        _validators[name] = jsonschema.Draft202012Validator(part)
    return _validators[name]


def problem(name, data):
    """None when data is a valid `name`, or else the first reason it is not."""
    for error in validator(name).iter_errors(data):
        where = "/".join(str(p) for p in error.absolute_path) or "the message"
        return "%s: %s" % (where, error.message[:300])
    return None
