#!/usr/bin/env python3
"""Reads a dBase table with third-party readers and compares it with expectations.

usage: dbase_check.py READER TABLE EXPECT.json
  READER  dbfread | ogr
  EXPECT  {"fields": [{"name": "ID", "type": "N", "width": 11, "decimals": 0}, ...],
           "records": [{"deleted": false, "values": [42, "Smith", ...]}, ...]}

Character values are compared with their trailing blanks removed, numbers as
numbers (to 13 significant digits). dbfread lists deleted records apart from
the live ones; OGR does not return deleted records at all, so only the live
ones are compared with what it reads. Exits 0 when everything agrees, 1 with
one line per difference otherwise, 2 when the reader refuses the table.
"""
import json
import math
import sys


def same_number(a, b):
    if a is None or b is None:
        return False
    a = float(a)
    b = float(b)
    if a == b:
        return True
    return math.isclose(a, b, rel_tol=1e-13, abs_tol=1e-300)


def compare(fields, expected, got, where, problems):
    if len(got) != len(fields):
        problems.append(f"{where}: {len(got)} values, expected {len(fields)}")
        return
    for field, want, have in zip(fields, expected, got):
        if field["type"] == "N":
            if not same_number(want, have):
                problems.append(f"{where} {field['name']}: {have!r} != {want!r}")
        else:
            have = "" if have is None else str(have)
            if have.rstrip(" \0") != str(want).rstrip(" \0"):
                problems.append(f"{where} {field['name']}: {have!r} != {want!r}")


def read_dbfread(path):
    import dbfread

    table = dbfread.DBF(path, load=True, encoding="latin-1", ignore_missing_memofile=True)
    fields = [(f.name, f.type, f.length, f.decimal_count) for f in table.fields]
    live = [list(r.values()) for r in table.records]
    deleted = [list(r.values()) for r in table.deleted]
    return fields, live, deleted


def read_ogr(path):
    from osgeo import gdal, ogr

    gdal.UseExceptions()
    gdal.SetConfigOption("SHAPE_ENCODING", "")
    source = ogr.Open(path)
    if source is None:
        raise RuntimeError("OGR cannot open the table")
    layer = source.GetLayer(0)
    definition = layer.GetLayerDefn()
    fields = []
    for i in range(definition.GetFieldCount()):
        f = definition.GetFieldDefn(i)
        fields.append((f.GetName(), f.GetTypeName(), f.GetWidth(), f.GetPrecision()))
    live = []
    for feature in layer:
        values = []
        for i in range(definition.GetFieldCount()):
            values.append(feature.GetField(i) if feature.IsFieldSet(i) else None)
        live.append(values)
    return fields, live, None


def main():
    reader, path, expect_path = sys.argv[1:4]
    with open(expect_path, encoding="latin-1") as f:
        expect = json.load(f)
    fields = expect["fields"]
    try:
        got_fields, live, deleted = (read_dbfread if reader == "dbfread" else read_ogr)(path)
    except Exception as e:  # the reader refused the table
        print(f"{reader} refuses {path}: {e}")
        return 2

    problems = []
    names = [f[0] for f in got_fields]
    want_names = [f["name"] for f in fields]
    if names != want_names:
        problems.append(f"field names {names} != {want_names}")
    if reader == "dbfread":
        for (name, kind, width, decimals), want in zip(got_fields, fields):
            if (kind, width, decimals) != (want["type"], want["width"], want["decimals"]):
                problems.append(f"field {name}: {kind}/{width}/{decimals} != {want}")
    want_live = [r["values"] for r in expect["records"] if not r["deleted"]]
    want_deleted = [r["values"] for r in expect["records"] if r["deleted"]]
    if len(live) != len(want_live):
        problems.append(f"{len(live)} live records, expected {len(want_live)}")
    for n, (want, have) in enumerate(zip(want_live, live), 1):
        compare(fields, want, have, f"live record {n}", problems)
    if deleted is not None:
        if len(deleted) != len(want_deleted):
            problems.append(f"{len(deleted)} deleted records, expected {len(want_deleted)}")
        for n, (want, have) in enumerate(zip(want_deleted, deleted), 1):
            compare(fields, want, have, f"deleted record {n}", problems)
    for p in problems[:40]:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
