#!/usr/bin/env python3
"""Checks tolx's dBase conversions against third-party readers.

usage:
  dbase_kinds_check.py import TABLE CSV [ENCODING]
      TABLE is read by python3-dbfread (with its memo file; in ENCODING when
      given, else in the code page of its language-driver byte), CSV is what
      tolx made of it (T=DBASE ... O=CSV). Every live record's values must
      agree, field by field, as tolx lays the fields out: texts (C, V, M)
      without trailing blanks, memo texts cut to 255 characters; numbers (N,
      F, B, Y, I) as numbers, a null as 0; L as its letter; D as a date value
      (days since 28 December 1800); T as two columns, NAME the date value
      and NAME_T the hundredths of a second since midnight plus one. Fields
      of other types (G, P, the _NullFlags system field) must be left out.
  dbase_kinds_check.py export TABLE TEXT...
      TABLE (written by tolx) is read by python3-dbfread, by python3-dbf and
      through GDAL; each must find the TEXTs, in order, as the values of the
      first column of the live records.

Exits 0 when everything agrees, 1 with one line per difference otherwise.
"""
import csv
import datetime
import math
import sys

EPOCH = datetime.date(1800, 12, 28)


def date_value(d):
    if d is None:
        return 0
    return (d - EPOCH).days


def same_number(a, b):
    return math.isclose(float(a), float(b), rel_tol=1e-12, abs_tol=1e-9)


def check_import(table_path, csv_path, encoding):
    import dbfread

    kwargs = {"load": True}
    if encoding:
        kwargs["encoding"] = encoding
    table = dbfread.DBF(table_path, **kwargs)
    with open(csv_path, encoding="utf-8", newline="") as f:
        rows = list(csv.DictReader(f))
    problems = []
    columns = []
    for field in table.fields:
        if field.name.startswith("_") or field.type in "GPQW0":
            continue
        columns.append(field.name.upper())
        if field.type == "T":
            columns.append(field.name.upper() + "_T")
    header = list(rows[0].keys()) if rows else columns
    if header != columns:
        problems.append("columns %r, expected %r" % (header, columns))
    if len(rows) != len(table.records):
        problems.append("%d rows, expected %d" % (len(rows), len(table.records)))
    for n, (record, row) in enumerate(zip(table.records, rows), 1):
        for field in table.fields:
            name = field.name.upper()
            if name not in row:
                continue
            value = record[field.name]
            got = row[name]
            where = "record %d field %s: %r, expected %r" % (n, name, got, value)
            if field.type in "CVM":
                want = (value or "")
                if field.type == "M":
                    want = want[:255]
                if got != want.rstrip(" \0"):
                    problems.append(where)
            elif field.type in "NFBYI":
                if not same_number(got or 0, value or 0):
                    problems.append(where)
            elif field.type == "L":
                letters = {True: "TtYy", False: "FfNn", None: "? "}[value]
                if got.strip() and got not in letters:
                    problems.append(where)
            elif field.type == "D":
                if int(got) != date_value(value):
                    problems.append(where)
            elif field.type == "T":
                day = date_value(value.date()) if value else 0
                time = 0
                if value:
                    midnight = value.replace(hour=0, minute=0, second=0, microsecond=0)
                    time = (value - midnight) // datetime.timedelta(milliseconds=10) + 1
                if int(got) != day or int(row[name + "_T"]) != time:
                    problems.append(where + " (time %s)" % row[name + "_T"])
    return problems


def check_export(table_path, texts):
    problems = []
    import dbfread

    got = [str(r[next(iter(r))]).rstrip() for r in dbfread.DBF(table_path, load=True).records]
    if got != texts:
        problems.append("dbfread: %r" % got)

    import dbf

    t = dbf.Table(table_path)
    t.open(dbf.READ_ONLY)
    got = [str(r[0]).rstrip() for r in t if not dbf.is_deleted(r)]
    t.close()
    if got != texts:
        problems.append("python3-dbf: %r" % got)

    from osgeo import ogr

    source = ogr.Open(table_path)
    layer = source.GetLayer(0)
    got = [(feature.GetField(0) or "").rstrip() for feature in layer]
    if got != texts:
        problems.append("GDAL: %r" % got)
    return problems


def main():
    if len(sys.argv) >= 4 and sys.argv[1] == "import":
        problems = check_import(sys.argv[2], sys.argv[3], sys.argv[4] if len(sys.argv) > 4 else None)
    elif len(sys.argv) >= 3 and sys.argv[1] == "export":
        problems = check_export(sys.argv[2], sys.argv[3:])
    else:
        print(__doc__)
        return 2
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
