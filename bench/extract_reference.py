#!/usr/bin/env python3
"""The extraction done plainly with imaplib, email and re, as a yardstick for
`sorvadel-bench extract`: the same work (LOGIN, then per label SELECT,
SEARCH ALL and one FETCH (RFC822) per message, LOGOUT), the same searched
text (header texts with their encoded words decoded), patterns and repeat
rules, one message at a time as a plain script does it.

extract_reference.py --host H --user U --password-file F --kind email|zip|phone
                     --fields sftbcB LABEL... [--cafile CA] [--print]
                     [--fetch-only | --server-limit]

Figures go to standard error in the layout of sorvadel-bench; with --print
each value found goes to standard output as one JSON line (data, label,
subject, from, to, cc, bcc, body). --fetch-only sends the same commands but
parses nothing. --server-limit asks for every message of each label with one
"FETCH 1:* (BODY.PEEK[])" on a plain TLS socket and only counts the bytes:
what the server (and the link) can deliver at best.
"""
import argparse
import base64
import codecs
import email
import email.policy
import imaplib
import json
import re
import resource
import socket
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


ENCODED_WORD = re.compile(r"=\?([!->@-~]+)\?(.)\?([!->@-~]*)\?=")
B64 = re.compile(r"[A-Za-z0-9+/]*={0,2}")
WSP = re.compile(r"[ \t\r\n]*")


def word_bytes(enc, text):
    """The bytes of an encoded word's text, or None when its encoding is broken."""
    if enc in "Bb":
        pad = len(text) - len(text.rstrip("="))
        if not B64.fullmatch(text) or pad > 2 or (len(text) - pad) % 4 == 1 or (pad and len(text) % 4):
            return None
        return base64.b64decode(text + "=" * (-len(text) % 4))
    if enc in "Qq":
        out = bytearray()
        i = 0
        while i < len(text):
            c = text[i]
            if c == "_":
                out += b" "
            elif c == "=":
                h = text[i + 1:i + 3]
                if len(h) < 2 or any(x not in "0123456789abcdefABCDEF" for x in h):
                    return None
                out.append(int(h, 16))
                i += 2
            else:
                out += c.encode("ascii")
            i += 1
        return bytes(out)
    return None


def in_charset(charset, data):
    try:
        codecs.lookup(charset)
        return data.decode(charset)
    except (LookupError, UnicodeDecodeError, ValueError):
        return None


def decode_encoded_words(text):
    """RFC 2047 as the program reads it: white space between adjacent words
    goes, adjacent words of one charset decode together, a word with an
    unknown charset or a broken encoding stays as it is."""
    if "=?" not in text:
        return text
    words = []  # [begin, end, charset, bytes, decoded]
    i = text.find("=?")
    while i >= 0:
        m = ENCODED_WORD.match(text, i)
        data = word_bytes(m.group(2), m.group(3)) if m else None
        if data is not None:
            words.append([m.start(), m.end(), m.group(1).split("*")[0].lower(), data, None])
            i = m.end()
        else:
            i += 2
        i = text.find("=?", i)
    a = 0
    while a < len(words):
        b = a + 1
        while (b < len(words) and words[b][2] == words[a][2]
               and WSP.fullmatch(text, words[b - 1][1], words[b][0])):
            b += 1
        joined = in_charset(words[a][2], b"".join(w[3] for w in words[a:b]))
        if joined is not None:
            words[a][4] = joined
            for w in words[a + 1:b]:
                w[4] = ""
        elif b - a > 1:
            for w in words[a:b]:
                w[4] = in_charset(w[2], w[3])
        a = b
    out = []
    pos = 0
    after_word = False
    for begin, end, _, _, decoded in words:
        if decoded is None:
            continue
        if not (after_word and WSP.fullmatch(text, pos, begin)):
            out.append(text[pos:begin])
        out.append(decoded)
        pos = end
        after_word = True
    out.append(text[pos:])
    return "".join(out)


def header_texts(msg):
    # compat32 keeps the raw value: folded lines as they are, trailing CR/LF
    # removed; 8-bit bytes come back as surrogate escapes.
    out = {}
    for name, value in msg.raw_items():
        key = name.lower()
        if key in ("subject", "from", "to", "cc", "bcc") and key not in out:
            out[key] = text_of(value.encode("ascii", "surrogateescape"))
    return {k: decode_encoded_words(out[k]) if k in out else "None" for k in ("subject", "from", "to", "cc", "bcc")}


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


def quoted(text):
    return b'"' + text.encode("utf-8").replace(b"\\", b"\\\\").replace(b'"', b'\\"') + b'"'


def server_limit(a, password, ctx):
    """Every message of each label in one FETCH, bytes counted, nothing parsed.
    Returns the number of messages delivered."""
    sock = ctx.wrap_socket(socket.create_connection((a.host, 993)), server_hostname=a.host)
    f = sock.makefile("rb", buffering=1 << 20)
    tags = iter(range(1, 1 << 30))

    def command(text):
        tag = b"a%d" % next(tags)
        sock.sendall(tag + b" " + text + b"\r\n")
        literals = 0
        while True:
            line = f.readline()
            if not line:
                raise OSError("the server closed the connection")
            while line.rstrip(b"\r\n").endswith(b"}"):
                head = line.rstrip(b"\r\n")
                n = int(head[head.rindex(b"{") + 1:-1])
                if len(f.read(n)) != n:
                    raise OSError("the server closed the connection")
                literals += 1
                line = f.readline()
            if line.startswith(tag + b" "):
                if not line[len(tag) + 1:].startswith(b"OK"):
                    raise imaplib.IMAP4.error(line.decode("latin-1").strip())
                return literals

    f.readline()  # greeting
    command(b"LOGIN " + quoted(a.user) + b" " + quoted(password))
    messages = 0
    for label in a.labels:
        command(b"SELECT " + quoted(label))
        messages += command(b"FETCH 1:* (BODY.PEEK[])")
    command(b"LOGOUT")
    sock.close()
    return messages


def reference(a, password, ctx):
    """The plain script: one FETCH per message, parsed and searched at once.
    Returns the messages read and the values found."""
    pattern = re.compile(PATTERNS[a.kind])
    key = str.casefold if a.kind == "email" else (lambda v: v)
    order = [("subject", "s"), ("from", "f"), ("to", "t"), ("cc", "c"), ("bcc", "B"), ("body", "b")]
    chosen = [name for name, letter in order if letter in a.fields]
    messages = values = 0
    seen = set()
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
    return messages, values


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
    ap.add_argument("--server-limit", action="store_true",
                    help="every message of a label with one FETCH 1:* (BODY.PEEK[]), bytes counted only")
    ap.add_argument("labels", nargs="+")
    a = ap.parse_args()
    with open(a.password_file, encoding="utf-8") as f:
        password = f.read().rstrip("\r\n")
    ctx = ssl.create_default_context(cafile=a.cafile)
    start = time.perf_counter()
    cpu_start = time.process_time()
    messages = values = 0
    status = "ok"
    try:
        if a.server_limit:
            messages = server_limit(a, password, ctx)
        else:
            messages, values = reference(a, password, ctx)
    except (imaplib.IMAP4.error, OSError):
        status = "bad"
    seconds = time.perf_counter() - start
    cpu = time.process_time() - cpu_start
    sys.stdout.flush()
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
    sys.stderr.write("%-10s %8d messages %8.2f s %10.1f messages/s  cpu %6.2f s  peak %7.1f MB  %d values  status %s\n"
                     % ("server-limit" if a.server_limit else "python-fetch" if a.fetch_only else "python",
                        messages, seconds,
                        messages / seconds if seconds > 0 else 0.0, cpu, peak, values, status))
    return 0 if status == "ok" else 1


if __name__ == "__main__":
    sys.exit(main())
