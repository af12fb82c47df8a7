#!/usr/bin/python3
"""Reads a spreadsheet file with independent readers and prints it as JSON.

  sheetdump.py xls FILE   -> the workbook as xlrd reads it, plus facts about
                             its compound-file container and BIFF records
  sheetdump.py csv FILE   -> the rows as Python's csv module reads them
                             (UTF-8, a leading byte-order mark dropped)
  sheetdump.py xlsx FILE  -> the workbook as openpyxl reads it: per sheet its
                             name, size and rows of [data type, value]
  sheetdump.py zipxml FILE -> a zip of XML parts checked piece by piece:
                             every entry's checksum, every part parsed by
                             expat; per part its size, its <row> and <c>
                             elements counted, and the last row ("r" and
                             the text of each <c>)
"""
import collections
import csv
import io
import json
import struct
import sys


def check_sst(stream, log):
    """Walks SST and its CONTINUE records by the format's rules: a string's
    header and first character share a record, a string that goes on in the
    next record has an option byte there, no character (nor surrogate pair)
    is split. Returns (strings split over records, strings that start a
    CONTINUE record)."""
    recs = []
    at = []  # stream position of each record's header
    extsst = None
    pos = 0
    while pos + 4 <= len(stream):
        rtype, size = struct.unpack_from("<HH", stream, pos)
        if rtype == 0x00FC:
            recs, at = [stream[pos + 4:pos + 4 + size]], [pos]
        elif rtype == 0x003C and recs:
            recs.append(stream[pos + 4:pos + 4 + size])
            at.append(pos)
        elif recs:
            if rtype == 0x00FF:
                extsst = stream[pos + 4:pos + 4 + size]
            break
        pos += 4 + size
    if not recs:
        log.write("no SST record\n")
        return 0, 0
    _total, unique = struct.unpack_from("<II", recs[0], 0)
    ri, off = 0, 8
    split = started = 0
    starts = []  # (stream position, offset in its record) of each string
    for k in range(unique):
        rec = recs[ri]
        if off == len(rec):
            ri += 1
            rec, off = recs[ri], 0
        if off == 0 and ri > 0:
            started += 1
        starts.append((at[ri] + 4 + off, 4 + off))
        if off + 3 > len(rec):
            log.write("SST string %d: header split over records\n" % k)
            return split, started
        cch, flags = struct.unpack_from("<HB", rec, off)
        off += 3
        if flags & ~1:
            log.write("SST string %d: option flags %02X\n" % (k, flags))
        cs = 2 if flags & 1 else 1
        if off + cs > len(rec):
            log.write("SST string %d: first character not in the header's record\n" % k)
        left = cch
        first = True
        while left:
            if off == len(rec):
                ri += 1
                rec = recs[ri]
                cs = 2 if rec[0] & 1 else 1
                off = 1
                if first:
                    split += 1
                    first = False
            take = min(left, (len(rec) - off) // cs)
            if take == 0:
                log.write("SST string %d: character split over records\n" % k)
                return split, started
            if cs == 2 and left > take and 0xD800 <= struct.unpack_from("<H", rec, off + 2 * take - 2)[0] < 0xDC00:
                log.write("SST string %d: surrogate pair split over records\n" % k)
            off += take * cs
            left -= take
    if ri != len(recs) - 1 or off != len(recs[-1]):
        log.write("SST: bytes left after the last string\n")
    # EXTSST: one entry per bucket, pointing at the bucket's first string.
    if extsst is None:
        log.write("no EXTSST record after the SST\n")
        return split, started
    (per_bucket,) = struct.unpack_from("<H", extsst, 0)
    buckets = (unique + per_bucket - 1) // per_bucket if per_bucket else -1
    if per_bucket < 8 or len(extsst) != 2 + 8 * buckets:
        log.write("EXTSST: %d strings a bucket, %d bytes for %d strings\n" % (per_bucket, len(extsst), unique))
        return split, started
    for b in range(buckets):
        ib, cb = struct.unpack_from("<IH", extsst, 2 + 8 * b)
        if (ib, cb) != starts[b * per_bucket]:
            log.write("EXTSST bucket %d: (%d, %d), string at (%d, %d)\n" % ((b, ib, cb) + starts[b * per_bucket]))
    return split, started


def dump_xls(path):
    import xlrd
    from xlrd import compdoc

    with open(path, "rb") as f:
        data = f.read()
    log = io.StringIO()
    book = xlrd.open_workbook(file_contents=data, formatting_info=True, logfile=log)
    sheets = []
    xfs = set()
    for sh in book.sheets():
        rows = []
        for r in range(sh.nrows):
            cells = []
            for c in range(sh.ncols):
                cells.append([sh.cell_type(r, c), sh.cell_value(r, c)])
                if sh.cell_type(r, c) != xlrd.XL_CELL_EMPTY:
                    xfs.add(sh.cell_xf_index(r, c))
            rows.append(cells)
        sheets.append({"name": sh.name, "nrows": sh.nrows, "ncols": sh.ncols, "rows": rows})

    # The container, read again on its own.
    (fat_sectors, dir_start, _sig, cutoff, minifat_start, minifat_sectors,
     difat_start, difat_sectors) = struct.unpack_from("<IIIIIIII", data, 0x2C)
    doc = compdoc.CompDoc(data, logfile=log)
    entry = [d for d in doc.dirlist if d.name == "Workbook"][0]
    stream = doc.get_named_stream("Workbook")

    # The BIFF records of the stream.
    counts = collections.Counter()
    sst_continues = 0
    pos = 0
    previous = None
    in_sst = False
    while pos + 4 <= len(stream):
        rtype, size = struct.unpack_from("<HH", stream, pos)
        counts["%04X" % rtype] += 1
        if rtype == 0x00FC:
            in_sst = True
        elif rtype == 0x003C and in_sst:
            sst_continues += 1
        else:
            in_sst = False
        if size > 8224:
            log.write("record %04X at %d has %d bytes\n" % (rtype, pos, size))
        previous = rtype
        pos += 4 + size
    if pos != len(stream) or previous != 0x000A:
        log.write("stream does not end with an EOF record at its end\n")

    split, started = check_sst(stream, log)

    print(json.dumps({
        "warnings": log.getvalue(),
        "file_size": len(data),
        "cfb": {
            "fat_sectors": fat_sectors,
            "difat_sectors": difat_sectors,
            "minifat_sectors": minifat_sectors,
            "cutoff": cutoff,
            "workbook_size": entry.tot_size,
        },
        "records": counts,
        "sst_continues": sst_continues,
        "sst_split_strings": split,
        "sst_strings_starting_continue": started,
        "cell_xfs": sorted(xfs),
        "sheets": sheets,
    }, ensure_ascii=True))


def dump_xlsx(path):
    import openpyxl

    book = openpyxl.load_workbook(path, read_only=True)
    sheets = []
    for sh in book.worksheets:
        rows = [[[c.data_type, c.value] for c in row] for row in sh.iter_rows()]
        # Read-only mode gives ragged rows; every row gets the sheet's width.
        width = max((len(r) for r in rows), default=0)
        for r in rows:
            r.extend([["n", None]] * (width - len(r)))
        sheets.append({"name": sh.title, "nrows": len(rows), "ncols": width, "rows": rows})
    print(json.dumps({"sheets": sheets}, ensure_ascii=True))


def dump_csv(path):
    with open(path, encoding="utf-8-sig", newline="") as f:
        print(json.dumps(list(csv.reader(f)), ensure_ascii=True))


def dump_zipxml(path):
    import zipfile
    from xml.parsers import expat

    def last_row(tail):
        """The r of the last <row> in tail and the text of each of its <c>."""
        start = tail.rfind(b"<row ")
        if start < 0:
            return {"r": None, "cells": []}
        row = {"r": None, "cells": []}
        text = []

        def begin(name, attrs):
            if name == "row":
                row["r"] = attrs.get("r")
            elif name == "c":
                text.clear()

        def end(name):
            if name == "c":
                row["cells"].append("".join(text))

        parser = expat.ParserCreate()
        parser.StartElementHandler = begin
        parser.EndElementHandler = end
        parser.CharacterDataHandler = text.append
        parser.Parse(tail[start:tail.index(b"</row>", start) + 6], True)
        return row

    parts = {}
    with zipfile.ZipFile(path) as z:
        bad = z.testzip()
        for info in z.infolist():
            # Well-formed: expat without handlers, so a large part parses
            # at C speed; elements counted by their start tags.
            parser = expat.ParserCreate()
            rows = cells = 0
            tail = b""
            with z.open(info) as f:
                while True:
                    chunk = f.read(1 << 20)
                    parser.Parse(chunk, not chunk)
                    if not chunk:
                        break
                    # A tag cut by the chunk's start is counted with the
                    # bytes before it, never twice.
                    rows += (tail[-4:] + chunk).count(b"<row ")
                    cells += (tail[-2:] + chunk).count(b"<c ")
                    tail = (tail + chunk)[-(1 << 20):]
            parts[info.filename] = {"size": info.file_size, "rows": rows, "cells": cells, "last_row": last_row(tail)}
    print(json.dumps({"bad_entry": bad, "parts": parts}, ensure_ascii=True))


if __name__ == "__main__":
    {"xls": dump_xls, "xlsx": dump_xlsx, "csv": dump_csv, "zipxml": dump_zipxml}[sys.argv[1]](sys.argv[2])
