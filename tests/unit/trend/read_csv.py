"""Reads a CSV file with Python's csv module, as other tools would, and prints what it found
as JSON: whether the file starts with a UTF-8 byte-order mark, and the records as lists of
texts. The log CSV writer tests check their files from outside with it."""
import csv
import io
import json
import sys

with open(sys.argv[1], "rb") as f:
    raw = f.read()
bom = raw.startswith(b"\xef\xbb\xbf")
text = raw[3:].decode("utf-8") if bom else raw.decode("utf-8")
rows = list(csv.reader(io.StringIO(text, newline=""), strict=True))
print(json.dumps({"bom": bom, "rows": rows}))
