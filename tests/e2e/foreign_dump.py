#!/usr/bin/env python3
"""Reads a file that tolx wrote with a third-party reader and prints it as text.

usage: foreign_dump.py MODE FILE
  dbfread  dBase III table through python3-dbfread
  ogr      dBase III table through GDAL's OGR bindings
  dbase2   dBase II table, laid out here (no third-party reader takes it)
  dif      DIF file converted by gnumeric's ssconvert, cells with their types
  csv      BASIC sequential file through Python's csv module (quoted fields are
           texts, unquoted ones numbers)

Output: for tables one line "F NAME TYPE WIDTH DECIMALS" per field; then one
line per record, "L " for a live and "D " for a deleted one (dbfread lists the
deleted records after the live ones; OGR leaves them out), the values joined
by "|". Texts are written in double quotes with trailing blanks and NULs cut,
numbers bare (integral values without a fraction, others as Python's repr).
"""
import gzip
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree


def number(value):
    value = float(value)
    if value.is_integer() and abs(value) < 1e15:
        return str(int(value))
    return repr(value)


def value_text(value):
    if value is None:
        return "None"
    if isinstance(value, bool):
        return str(value)
    if isinstance(value, (int, float)):
        return number(value)
    return '"' + str(value).rstrip(" \0") + '"'


def line(kind, values):
    return kind + " " + "|".join(value_text(v) for v in values)


def dump_dbfread(path):
    import dbfread

    table = dbfread.DBF(path, load=True, encoding="latin-1", ignore_missing_memofile=True)
    out = [f"F {f.name} {f.type} {f.length} {f.decimal_count}" for f in table.fields]
    out += [line("L", r.values()) for r in table.records]
    out += [line("D", r.values()) for r in table.deleted]
    return out


def dump_ogr(path):
    from osgeo import gdal, ogr

    gdal.UseExceptions()
    gdal.SetConfigOption("SHAPE_ENCODING", "")
    source = ogr.Open(path)
    layer = source.GetLayer(0)
    definition = layer.GetLayerDefn()
    out = []
    for i in range(definition.GetFieldCount()):
        f = definition.GetFieldDefn(i)
        out.append(f"F {f.GetName()} {f.GetTypeName()} {f.GetWidth()} {f.GetPrecision()}")
    for feature in layer:
        values = []
        for i in range(definition.GetFieldCount()):
            values.append(feature.GetField(i) if feature.IsFieldSet(i) else None)
        out.append(line("L", values))
    return out


def dump_dbase2(path):
    data = open(path, "rb").read()
    assert data[0] == 2, "not a dBase II table"
    count = data[1] | data[2] << 8
    record_length = data[6] | data[7] << 8
    fields = []
    for slot in range(32):
        d = data[8 + 16 * slot : 24 + 16 * slot]
        if d[0] == 0x0D:
            break
        name = d[:11].split(b"\0")[0].decode("latin-1")
        fields.append((name, chr(d[11]), d[12], d[15]))
    out = [f"F {n} {t} {w} {p}" for n, t, w, p in fields]
    out.append(f"E {data[520]}")
    at = 521
    for _ in range(count):
        record = data[at : at + record_length]
        assert len(record) == record_length, "record cut short"
        at += record_length
        values = []
        pos = 1
        for _, kind, width, _ in fields:
            text = record[pos : pos + width].decode("latin-1")
            pos += width
            values.append(float(text) if kind == "N" and text.strip() else text)
        out.append(line("D" if record[0:1] == b"*" else "L", values))
    assert at == len(data), "bytes after the last record"
    return out


def dump_dif(path):
    with tempfile.TemporaryDirectory() as work:
        target = os.path.join(work, "out.gnumeric")
        subprocess.run(["ssconvert", path, target], check=True, capture_output=True)
        root = ElementTree.fromstring(gzip.open(target).read())
    rows = {}
    for cell in root.iter("{http://www.gnumeric.org/v10.dtd}Cell"):
        row, col = int(cell.get("Row")), int(cell.get("Col"))
        text = cell.text or ""
        value = float(text) if cell.get("ValueType") == "40" else text
        rows.setdefault(row, {})[col] = value
    out = []
    for row in sorted(rows):
        cells = rows[row]
        out.append(line("L", [cells.get(c, "") for c in range(max(cells) + 1)]))
    return out


def dump_csv(path):
    import csv

    with open(path, newline="", encoding="latin-1") as f:
        return [line("L", row) for row in csv.reader(f, quoting=csv.QUOTE_NONNUMERIC)]


def main():
    mode, path = sys.argv[1:3]
    dump = {"dbfread": dump_dbfread, "ogr": dump_ogr, "dbase2": dump_dbase2,
            "dif": dump_dif, "csv": dump_csv}[mode]
    for text in dump(path):
        print(text)


if __name__ == "__main__":
    main()
