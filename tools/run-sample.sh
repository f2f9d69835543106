#!/bin/sh
# Converts the shipped samples in batch mode, in the folder out/:
#   SAMPLE.DAT (TOLVANE)  -> SAMPLE.DBF (dBase III)
#   CUST.DBF (dBase III)  -> CUST.DAT (TOLVANE) with its definition in CUST.TMP
set -e
build=$(cd "${1:-build}" && pwd)
out=${OUT:-out}
mkdir -p "$out"
cp samples/SAMPLE.DAT samples/CUST.DBF "$out"/
cd "$out"
rm -f SAMPLE.DBF CUST.DAT CUST.TMP

echo "== tolx TOLVANE,SAMPLE.DAT,DBASEIII,SAMPLE.DBF"
"$build/tolx" TOLVANE,SAMPLE.DAT,DBASEIII,SAMPLE.DBF
echo "exit code $?"
py=python3
[ -x /usr/bin/python3 ] && py=/usr/bin/python3
if "$py" -c 'import dbfread' 2>/dev/null; then
  "$py" - <<'PY'
import dbfread
t = dbfread.DBF("SAMPLE.DBF", load=True, ignore_missing_memofile=True)
print("fields:", ", ".join(f.name + "/" + f.type for f in t.fields))
for r in t.records:
    print(dict(r))
print("deleted records:", len(t.deleted))
PY
else
  od -c SAMPLE.DBF | head -20
fi

echo "== tolx T=DBASE I=CUST.DBF F=CUST.DAT"
"$build/tolx" T=DBASE I=CUST.DBF F=CUST.DAT
echo "exit code $?"
cat CUST.TMP
