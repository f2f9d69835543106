# Writes the seeds of fuzz_sqlite into fuzz/corpus/sqlite: small databases
# with the shapes the import meets (types, NULLs, BLOBs, indexes of every
# kind, several tables, views), each behind the selector byte the harness
# reads first. Run: python3 fuzz/make_sqlite_corpus.py fuzz/corpus/sqlite
import os
import sqlite3
import sys
import tempfile

SEEDS = {
    "typed": (0x00, [
        "create table t (a integer, b real, c text, d blob, e)",
        "create unique index t_a on t (a)",
        "create index t_c on t (c collate nocase)",
        "create index t_ab on t (a, b) where b > 0",
        "create index t_expr on t (lower(c))",
        "insert into t values (1, 1.5, 'one', x'00ff', null)",
        "insert into t values (2147483648, -0.0, 'two two', null, 'x')",
        "insert into t values (null, 1e308, '" + "z" * 300 + "', x'', 3)",
    ]),
    "named": (0x01, [
        "create table t (a, b, c)",
        "create table other (x)",
        "create view v as select * from t",
        "insert into t values ('2024-02-29', '12:30:00.50', 7)",
        "insert into t values ('bad', '99:99', null)",
    ]),
    "query_dates": (0x32, [
        "create table t (d text, t text, n integer primary key)",
        "create unique index t_d on t (d)",
        "insert into t values ('1801-01-01', '00:00', 1)",
        "insert into t values ('2099-12-31T23:59:59', '23:59:59.99', 2)",
        "insert into t values (20000101, 4500001, 3)",
    ]),
    "without_rowid": (0x00, [
        "create table t (k text primary key, v integer) without rowid",
        "insert into t values ('b', 2)",
        "insert into t values ('a', 1)",
    ]),
}

folder = sys.argv[1]
os.makedirs(folder, exist_ok=True)
for name, (selector, statements) in SEEDS.items():
    with tempfile.TemporaryDirectory() as scratch:
        path = os.path.join(scratch, "seed.db")
        db = sqlite3.connect(path)
        for s in statements:
            db.execute(s)
        db.commit()
        db.close()
        with open(path, "rb") as f:
            body = f.read()
    with open(os.path.join(folder, name), "wb") as out:
        out.write(bytes([selector]) + body)
