#!/usr/bin/env python3
"""Checks JSON events against docs/events.schema.json as an integrator would.

    check_event_schema.py SCHEMA FILE

FILE holds one event or a batch (an array of events). Exit 0: every event is
valid; 1: one is not (the reasons on standard output); 2: the schema itself
is no draft 2020-12 schema or FILE is no JSON.
"""
import json
import sys

import jsonschema


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    try:
        jsonschema.Draft202012Validator.check_schema(schema)
        with open(sys.argv[2], "rb") as f:
            document = json.loads(f.read())
    except (jsonschema.SchemaError, ValueError) as error:
        print(error)
        return 2
    validator = jsonschema.Draft202012Validator(schema)
    events = document if isinstance(document, list) else [document]
    errors = [error for event in events for error in validator.iter_errors(event)]
    for error in errors:
        # oneOf says only that no branch fits: its branches say why.
        for reason in error.context or [error]:
            print("/".join(map(str, reason.absolute_path)) or "(event)", reason.message)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
