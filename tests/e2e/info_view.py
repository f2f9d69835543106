#!/usr/bin/env python3
"""Reads the JSON object of "tolx --info --json" on standard input with the
json module (strict: no trailing text, no NaN) and prints it as lines the
tests compare: "keys" with the sorted top-level keys, then one line per
item. Exits 1 when the input is no JSON object."""
import json
import sys


def strict_constant(name):
    raise ValueError("not JSON: " + name)


def main():
    text = sys.stdin.read()
    try:
        d = json.loads(text, parse_constant=strict_constant)
    except ValueError as e:
        print("invalid JSON:", e)
        return 1
    if not isinstance(d, dict):
        print("not an object")
        return 1
    print("keys", " ".join(sorted(d)))
    for k in ("type", "version", "format", "records", "deleted", "encrypted", "owner_id",
              "records_scrambled", "locked", "record_length", "data_offset"):
        print(k, json.dumps(d.get(k)))
    print("flags", " ".join(d["flags"]))
    for k, v in d["header"].items():
        print("header", k, json.dumps(v))
    m = d["memo"]
    if m is not None:
        print("memo", m["label"], m["length"], m["file"], m["present"])
    for f in d["fields"]:
        print("field", f["number"], json.dumps(f["label"]), f["type"], f["offset"], f["length"],
              f["dimensions"], json.dumps(f["picture"]), f["digits"], f["places"], f["depth"])
    for k in d["keys"]:
        parts = ",".join("%s/%d" % (p["field"], p["length"]) for p in k["parts"])
        opts = [n for n in ("dup", "nocase", "opt") if k[n]]
        print("key", k["number"], k["label"], k["kind"], parts, " ".join(opts) or "-",
              k["key_file"], k["key_file_present"])
    for n in d["notes"]:
        print("note", n)
    return 0


if __name__ == "__main__":
    sys.exit(main())
