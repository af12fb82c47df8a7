#!/usr/bin/env python3
"""The extraction done plainly with imaplib, email and re, as a yardstick for
`sorvadel-bench extract`: the same IMAP commands (LOGIN, then per label
SELECT, SEARCH ALL and one FETCH (RFC822) per message, LOGOUT), the same
searched text, patterns and repeat rules.

extract_reference.py --host H --user U --password-file F --kind email|zip|phone
                     --fields sftbcB LABEL... [--cafile CA] [--print] [--fetch-only]

Figures go to standard error in the layout of sorvadel-bench; with --print
each value found goes to standard output as one JSON line (data, label,
subject, from, to, cc, bcc, body).
"""
import argparse
import email
import email.policy
import imaplib
import json
import re
import resource
import ssl
import sys
import time

PATTERNS = {
    "email": r"[A-Za-z0-9\.\-+_]+@[A-Za-z0-9\.\-+_]+\.[A-Za-z]+",
    "zip": r"(?!\A)\b\d{5}(?:-\d{4})?\b",
    "phone": r"(\d{3}[-\.\s]??\d{3}[-\.\s]??\d{4}|\(\d{3}\)\s*\d{3}[-\.\s]??\d{4}|\d{3}[-\.\s]??\d{4})",
}


def text_of(data):
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        return data.decode("latin-1")


def header_texts(msg):
    # compat32 keeps the raw value: folded lines as they are, trailing CR/LF
    # removed; 8-bit bytes come back as surrogate escapes.
    out = {}
    for name, value in msg.raw_items():
        key = name.lower()
        if key in ("subject", "from", "to", "cc", "bcc") and key not in out:
            out[key] = text_of(value.encode("ascii", "surrogateescape"))
    return {k: out.get(k, "None") for k in ("subject", "from", "to", "cc", "bcc")}


def body_text(msg):
    if not msg.is_multipart():
        data = msg.get_payload(decode=True)
        return text_of(data) if data else ""
    for part in msg.walk():
        if part.is_multipart():
            continue
        disp = part.get("Content-Disposition")
        if part.get_content_type() == "text/plain" and (disp is None or "attachment" not in str(disp)):
            data = part.get_payload(decode=True)
            return text_of(data) if data else ""
    return ""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", required=True)
    ap.add_argument("--user", required=True)
    ap.add_argument("--password-file", required=True)
    ap.add_argument("--kind", required=True, choices=sorted(PATTERNS))
    ap.add_argument("--fields", default="sftbcB")
    ap.add_argument("--cafile")
    ap.add_argument("--print", action="store_true")
    ap.add_argument("--fetch-only", action="store_true",
                    help="fetch every message the same way but neither parse nor search it: the server's share")
    ap.add_argument("labels", nargs="+")
    a = ap.parse_args()
    with open(a.password_file, encoding="utf-8") as f:
        password = f.read().rstrip("\r\n")
    pattern = re.compile(PATTERNS[a.kind])
    key = str.casefold if a.kind == "email" else (lambda v: v)
    order = [("subject", "s"), ("from", "f"), ("to", "t"), ("cc", "c"), ("bcc", "B"), ("body", "b")]
    chosen = [name for name, letter in order if letter in a.fields]

    ctx = ssl.create_default_context(cafile=a.cafile)
    start = time.perf_counter()
    cpu_start = time.process_time()
    messages = values = 0
    seen = set()
    status = "ok"
    try:
        imap = imaplib.IMAP4_SSL(a.host, 993, ssl_context=ctx)
        imap.login(a.user, password)
        for label in a.labels:
            typ, _ = imap.select(label)
            if typ != "OK":
                continue
            typ, data = imap.search(None, "ALL")
            numbers = data[0].split() if typ == "OK" and data and data[0] else []
            for n in numbers:
                typ, data = imap.fetch(n, "(RFC822)")
                if typ != "OK" or not data or not isinstance(data[0], tuple):
                    continue
                if a.fetch_only:
                    messages += 1
                    continue
                msg = email.message_from_bytes(data[0][1], policy=email.policy.compat32)
                texts = header_texts(msg)
                texts["body"] = body_text(msg)
                messages += 1
                searched = "".join(texts[name] + ", " for name in chosen)
                mine = set()
                for v in pattern.findall(searched):
                    k = key(v)
                    if not v or k in mine:
                        continue
                    mine.add(k)
                    v = v.strip("\r\n ")
                    if key(v) in seen:
                        continue
                    seen.add(key(v))
                    values += 1
                    if a.print:
                        rec = {"data": v, "label": label}
                        rec.update({k2: texts[k2] for k2 in ("subject", "from", "to", "cc", "bcc")})
                        rec["body"] = texts["body"][:150] + "..."
                        sys.stdout.write(json.dumps(rec, ensure_ascii=False, separators=(",", ":")) + "\n")
        imap.logout()
    except (imaplib.IMAP4.error, OSError):
        status = "bad"
    seconds = time.perf_counter() - start
    cpu = time.process_time() - cpu_start
    sys.stdout.flush()
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
    sys.stderr.write("%-10s %8d messages %8.2f s %10.1f messages/s  cpu %6.2f s  peak %7.1f MB  %d values  status %s\n"
                     % ("python-fetch" if a.fetch_only else "python", messages, seconds,
                        messages / seconds if seconds > 0 else 0.0, cpu, peak, values, status))
    return 0 if status == "ok" else 1


if __name__ == "__main__":
    sys.exit(main())
