#!/usr/bin/python3
"""Reference figures for xls_bench: the same rows written by Python's csv
module and, when python3-xlwt is installed, by xlwt as .xls.

  xls_reference.py ROWS.csv XLS_ROWS OUTDIR  -> JSON with seconds per writer
"""
import csv
import json
import os
import sys
import time

src, xls_rows, outdir = sys.argv[1], int(sys.argv[2]), sys.argv[3]
with open(src, encoding="utf-8-sig", newline="") as f:
    rows = list(csv.reader(f))

result = {}
t = time.perf_counter()
with open(os.path.join(outdir, "ref.csv"), "w", encoding="utf-8-sig", newline="") as f:
    csv.writer(f).writerows(rows)
result["csv"] = time.perf_counter() - t

try:
    import xlwt
except ImportError:
    xlwt = None
if xlwt:
    t = time.perf_counter()
    book = xlwt.Workbook(encoding="utf-8")
    sheet = book.add_sheet("sheet")
    for r, row in enumerate(rows[:xls_rows]):
        for c, v in enumerate(row):
            if v:
                sheet.write(r, c, v)
    book.save(os.path.join(outdir, "ref.xls"))
    result["xls"] = time.perf_counter() - t
print(json.dumps(result))
