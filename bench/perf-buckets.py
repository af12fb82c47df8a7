#!/usr/bin/env python3
"""Sorts the samples of a perf profile into the buckets the extraction run's
CPU is discussed in (bench/README.md).

perf-buckets.py PERF.DATA [PERF.DATA...]

Reads `perf report --no-children --sort dso,sym` of each file and prints,
per file, the share of the samples in each bucket. The first bucket whose
test matches a sample's library and symbol takes it.
"""
import re
import subprocess
import sys

BUCKETS = [
    ("message reading, GMime tree", lambda dso, sym: re.search(r"libgmime|libgobject|libglib", dso)),
    ("malloc/free", lambda dso, sym: re.search(r"mimalloc", dso) or (re.search(r"^libc[.-]", dso) and re.search(
        r"malloc|free|_int_|realloc|calloc|unlink_chunk|consolidate|tcache|arena|chunk|^mi_", sym))),
    ("message reading, ours", lambda dso, sym: re.search(r"message::|stream::|decode_|encodedwords", sym)),
    ("run journal (SQLite, QSql, QVariant)", lambda dso, sym: re.search(r"libsqlite|libQt5Sql|qsqlite", dso)
        or re.search(r"Journal|journalrecord|QSql|QVariant", sym)),
    ("matchers and search text", lambda dso, sym: re.search(r"matchers::|searchtext|SearchText|find_spans", sym)),
    ("IMAP framing, parsing, routing", lambda dso, sym: re.search(r"imap::|Pipeline|ResponseAssembler|lean::", sym)),
    ("TLS", lambda dso, sym: re.search(r"libssl|libcrypto", dso)),
    ("kernel (sockets, scheduling)", lambda dso, sym: dso.startswith("[kernel")),
    ("Qt other", lambda dso, sym: re.search(r"libQt5", dso)),
    ("libc other (memcpy, memchr ...)", lambda dso, sym: re.search(r"^libc[.-]", dso)),
]


def buckets(path):
    out = subprocess.run(["perf", "report", "-i", path, "--no-children", "--sort", "dso,sym", "--stdio",
                          "--percent-limit", "0"], capture_output=True, text=True, check=True).stdout
    shares = {name: 0.0 for name, _ in BUCKETS}
    shares["other"] = 0.0
    for line in out.splitlines():
        m = re.match(r"\s*([\d.]+)%\s+(\S+)\s+\[[.k]\]\s+(.*)", line)
        if not m:
            continue
        pct, dso, sym = float(m.group(1)), m.group(2), m.group(3).strip()
        for name, test in BUCKETS:
            if test(dso, sym):
                shares[name] += pct
                break
        else:
            shares["other"] += pct
    return shares


def main():
    for path in sys.argv[1:]:
        print(path)
        for name, pct in sorted(buckets(path).items(), key=lambda kv: -kv[1]):
            print("  %5.1f %%  %s" % (pct, name))


if __name__ == "__main__":
    main()
