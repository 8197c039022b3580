#!/usr/bin/env python3
"""Checks docs/openapi.json and answers clockd gave against it.

    check_openapi.py OPENAPI ANSWERS

OPENAPI is the description; ANSWERS a JSON array of answers, each
{"method", "route" (the path as the description names it), "status",
"type" (the Content-Type), "body" (the JSON answered, or null for none)}.
Checked: every schema of the description is a draft 2020-12 schema; every
example in it is valid against its schema; every answer's status is one its
operation describes, and its body is valid against that response's schema.
Exit 0: all valid; 1: something is not (each reason on standard output); 2:
a file is no JSON.
"""
import json
import sys

import jsonschema


def pointer(*parts):
    return "#/" + "/".join(str(p).replace("~", "~0").replace("/", "~1") for p in parts)


def resolve(document, node):
    """A {"$ref": "#/..."} of the description replaced by what it names."""
    while isinstance(node, dict) and "$ref" in node and len(node) == 1:
        target = document
        for part in node["$ref"][2:].split("/"):
            target = target[part.replace("~1", "/").replace("~0", "~")]
        node = target
    return node


def validator(document, schema_pointer):
    # The description itself as the root, so that every $ref in a schema
    # resolves within it; keywords of OpenAPI are no schema keywords and are
    # passed over.
    root = dict(document)
    root["$ref"] = schema_pointer
    return jsonschema.Draft202012Validator(root)


def errors_of(document, schema_pointer, value):
    found = validator(document, schema_pointer).iter_errors(value)
    return [("/".join(map(str, e.absolute_path)) or "(body)") + ": " + e.message for e in found]


def schema_pointer_of(document, route, method, status, media):
    """The pointer of the schema of an operation's response, and that
    response's content (resolved), or a reason it has none."""
    operation = document["paths"].get(route, {}).get(method.lower())
    if operation is None:
        return None, "%s %s is not described" % (method, route)
    responses = operation["responses"]
    if str(status) not in responses:
        return None, "%s %s: the status %s is not described" % (method, route, status)
    response = responses[str(status)]
    base = ["paths", route, method.lower(), "responses", str(status)]
    if "$ref" in response:
        base = response["$ref"][2:].split("/")
        response = resolve(document, response)
    content = response.get("content")
    if content is None:
        return None, None
    if media not in content:
        return None, "%s %s %s: no content of the type %s" % (method, route, status, media)
    return pointer(*base, "content", media, "schema"), None


def check_examples(document, reasons):
    for route, item in document["paths"].items():
        for method, operation in item.items():
            body = operation.get("requestBody", {}).get("content", {})
            for media, content in body.items():
                if "example" in content:
                    where = pointer("paths", route, method, "requestBody", "content", media, "schema")
                    for e in errors_of(document, where, content["example"]):
                        reasons.append("%s %s request example: %s" % (method.upper(), route, e))
            for status, response in operation["responses"].items():
                if "$ref" in response:
                    continue  # checked once below, with the shared responses
                for media, content in response.get("content", {}).items():
                    if "example" in content:
                        where = pointer("paths", route, method, "responses", status, "content", media, "schema")
                        for e in errors_of(document, where, content["example"]):
                            reasons.append("%s %s %s example: %s" % (method.upper(), route, status, e))
    for name, response in document["components"].get("responses", {}).items():
        for media, content in response.get("content", {}).items():
            if "example" in content:
                where = pointer("components", "responses", name, "content", media, "schema")
                for e in errors_of(document, where, content["example"]):
                    reasons.append("response %s example: %s" % (name, e))


def main():
    try:
        with open(sys.argv[1], encoding="utf-8") as f:
            document = json.load(f)
        with open(sys.argv[2], encoding="utf-8") as f:
            answers = json.load(f)
    except ValueError as error:
        print(error)
        return 2
    reasons = []
    for name, schema in document["components"]["schemas"].items():
        try:
            jsonschema.Draft202012Validator.check_schema(schema)
        except jsonschema.SchemaError as error:
            reasons.append("schema %s: %s" % (name, error.message))
    check_examples(document, reasons)
    for answer in answers:
        media = answer["type"].split(";")[0].strip() or "application/json"
        where, reason = schema_pointer_of(document, answer["route"], answer["method"], answer["status"], media)
        if reason:
            reasons.append(reason)
            continue
        if where is None or media != "application/json":
            continue
        for e in errors_of(document, where, answer["body"]):
            reasons.append("%s %s %s: %s" % (answer["method"], answer["route"], answer["status"], e))
    for reason in reasons:
        print(reason)
    return 1 if reasons else 0


if __name__ == "__main__":
    sys.exit(main())
