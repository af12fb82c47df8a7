#!/usr/bin/env python3
"""Writes a Maildir of generated, mail-like messages for the extract benchmark.

gen-maildir.py MAILDIR [COUNT=10000] [SEED=1] [--office]

MAILDIR is the folder that holds cur/ new/ tmp/ (created when missing). The
messages go straight into cur/ flagged seen (":2,S"), so a run that fetches
them changes no flags and every run meets the same mailbox. The mix: plain
text (7bit, 8bit, quoted-printable, base64), multipart/alternative with an
HTML part, multipart/mixed with base64 attachments (a few of several hundred
KB), a forwarded message/rfc822, a few Latin-1 bodies and 8-bit headers;
folded To lines, encoded-word subjects, addresses in both cases, phone
numbers in their usual spellings and zip codes in prose.

--office writes an office-like mailbox instead, where attachments are most of
the bytes: text parts of 1 to 10 KB (plain, or alternative with HTML); a
fifth of the messages carry one or two PDF, ZIP or JPEG attachments of 20
KB to 1.5 MB (random bytes, as compressed formats are), now and then before
the text; a quarter of those forward a message with its own attachment.
"""
import base64
import math
import os
import quopri
import random
import sys
import time

WORDS = ("the meeting invoice shipment order account please find attached report quarter budget review "
         "schedule call tomorrow office project deadline update team customer support ticket price offer "
         "delivery address contract draft signed payment received thanks regards best kind note agenda "
         "minutes summary travel hotel flight booking confirmation reference number").split()
ACCENTED = ["café", "naïve", "Zürich", "São Paulo", "crème brûlée", "Øresund", "Kraków", "東京", "日本語", "Привет"]
FIRST = ["ann", "bob", "carol", "dave", "erin", "frank", "gina", "hank", "ivy", "jack", "kim", "lee", "mia",
         "ned", "olga", "pat", "quinn", "rosa", "sam", "tina", "uma", "vic", "walt", "xena", "yuri", "zoe"]
DOMAINS = ["example.com", "example.org", "example.net", "mail.example.com", "corp.example.co.uk", "shop.example.de"]


def address(rng):
    user = rng.choice(FIRST)
    if rng.random() < 0.5:
        user += rng.choice([".", "_", "-", ""]) + rng.choice(FIRST)
    if rng.random() < 0.3:
        user += str(rng.randint(1, 999))
    addr = user + "@" + rng.choice(DOMAINS)
    if rng.random() < 0.1:
        addr = addr.title()
    return addr


def named(rng):
    a = address(rng)
    if rng.random() < 0.6:
        return '"%s %s" <%s>' % (rng.choice(FIRST).title(), rng.choice(FIRST).title(), a)
    return a


def phone(rng):
    a, b, c = rng.randint(200, 999), rng.randint(100, 999), rng.randint(0, 9999)
    return rng.choice(["%d-%d-%04d", "(%d) %d-%04d", "%d.%d.%04d", "%d %d %04d", "+1 %d-%d-%04d"]) % (a, b, c)


def zipcode(rng):
    z = "%05d" % rng.randint(1000, 99999)
    return z + ("-%04d" % rng.randint(0, 9999) if rng.random() < 0.3 else "")


def sentence(rng):
    n = rng.randint(6, 16)
    out = []
    for _ in range(n):
        r = rng.random()
        if r < 0.03:
            out.append(address(rng))
        elif r < 0.05:
            out.append(phone(rng))
        elif r < 0.06:
            out.append(zipcode(rng))
        elif r < 0.08:
            out.append(rng.choice(ACCENTED))
        elif r < 0.09:
            out.append(str(rng.randint(1, 10**rng.randint(1, 12))))
        else:
            out.append(rng.choice(WORDS))
    return " ".join(out).capitalize() + "."


def prose(rng, lines):
    out = []
    for _ in range(lines):
        line = sentence(rng)
        while len(line) < 60:
            line += " " + sentence(rng)
        out.append(line)
        if rng.random() < 0.15:
            out.append("")
    return "\n".join(out) + "\n"


def crlf(text):
    return text.replace("\r\n", "\n").replace("\n", "\r\n")


def b64lines(data):
    enc = base64.b64encode(data).decode("ascii")
    return "\r\n".join(enc[i:i + 76] for i in range(0, len(enc), 76)) + "\r\n"


def qp(text):
    return quopri.encodestring(text.encode("utf-8")).decode("ascii")


def html_of(text):
    paras = "".join("<p>%s</p>\n" % l for l in text.split("\n") if l)
    return "<html><body>\n%s</body></html>\n" % paras


def headers(rng, n, content_type, extra=""):
    tos = ", ".join(named(rng) for _ in range(rng.randint(1, 4)))
    if len(tos) > 70:
        tos = tos.replace(", ", ",\r\n ", 1)
    subj = " ".join(rng.choice(WORDS) for _ in range(rng.randint(2, 8))).capitalize()
    r = rng.random()
    if r < 0.1:
        subj = "=?UTF-8?B?%s?=" % base64.b64encode(("Re: " + subj + " " + rng.choice(ACCENTED)).encode()).decode()
    elif r < 0.2:
        subj += " #" + str(rng.randint(10000, 99999))
    h = ("Return-Path: <%s>\r\n" % address(rng)
         + "Received: from mx%d.example.net (mx%d.example.net [192.0.2.%d])\r\n\tby mail.example.com with ESMTPS id %x\r\n"
         % (n % 7, n % 7, n % 250, n * 7919)
         + "Date: Mon, %d Jan 2024 %02d:%02d:%02d +0000\r\n" % (1 + n % 28, n % 24, n % 60, (n * 7) % 60)
         + "From: %s\r\n" % named(rng)
         + "To: %s\r\n" % tos)
    if rng.random() < 0.3:
        h += "Cc: %s\r\n" % ", ".join(named(rng) for _ in range(rng.randint(1, 3)))
    if rng.random() < 0.05:
        h += "Bcc: %s\r\n" % address(rng)
    h += ("Subject: %s\r\n" % subj
          + "Message-ID: <%d.%x@example.com>\r\n" % (n, n * 2654435761 % 2**32)
          + "MIME-Version: 1.0\r\n" + extra
          + "Content-Type: %s\r\n" % content_type)
    return h


def message(rng, n):
    text = prose(rng, rng.randint(3, 40))
    r = rng.random()
    if r < 0.30:
        return (headers(rng, n, "text/plain; charset=utf-8", "Content-Transfer-Encoding: 8bit\r\n")
                + "\r\n" + crlf(text)).encode("utf-8")
    if r < 0.42:
        return (headers(rng, n, "text/plain; charset=utf-8", "Content-Transfer-Encoding: quoted-printable\r\n")
                + "\r\n" + crlf(qp(text))).encode("ascii")
    if r < 0.46:
        return (headers(rng, n, "text/plain; charset=utf-8", "Content-Transfer-Encoding: base64\r\n")
                + "\r\n" + b64lines(text.encode("utf-8"))).encode("ascii")
    if r < 0.48:
        # Latin-1 body and an 8-bit Latin-1 header line.
        h = headers(rng, n, "text/plain; charset=iso-8859-1", "Content-Transfer-Encoding: 8bit\r\n")
        h = h.replace("Subject: ", "Subject: R\u00e9sum\u00e9 ", 1)
        return (h + "\r\n" + crlf(text)).encode("latin-1", "replace")
    b = "b%d_%x" % (n, rng.getrandbits(48))
    alt = ("--%s\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n%s\r\n"
           "--%s\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n%s\r\n"
           "--%s--\r\n") % (b + "a", crlf(qp(text)), b + "a", crlf(qp(html_of(text))), b + "a")
    if r < 0.78:
        return (headers(rng, n, 'multipart/alternative; boundary="%s"' % (b + "a")) + "\r\n" + alt).encode("ascii")
    parts = []
    if r < 0.80:
        fwd = message(rng, n + 1000000)
        parts.append("Content-Type: message/rfc822\r\nContent-Disposition: inline\r\n\r\n"
                     + fwd.decode("utf-8", "surrogateescape"))
    else:
        parts.append('Content-Type: multipart/alternative; boundary="%s"\r\n\r\n%s' % (b + "a", alt))
    big = rng.random() < 0.006
    for _ in range(rng.randint(1, 2)):
        size = rng.randint(150000, 500000) if big else rng.randint(2000, 30000)
        name, ctype = rng.choice([("report.pdf", "application/pdf"), ("photo.jpg", "image/jpeg"),
                                  ("data.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet")])
        parts.append('Content-Type: %s; name="%s"\r\nContent-Disposition: attachment; filename="%s"\r\n'
                     "Content-Transfer-Encoding: base64\r\n\r\n%s" % (ctype, name, name, b64lines(rng.randbytes(size))))
    body = "This is a multi-part message in MIME format.\r\n"
    for p in parts:
        body += "--%s\r\n%s\r\n" % (b, p)
    body += "--%s--\r\n" % b
    return (headers(rng, n, 'multipart/mixed; boundary="%s"' % b) + "\r\n" + body).encode("utf-8", "surrogateescape")


def office_text(rng):
    """Prose of 1 to 10 KB."""
    want = rng.randint(1000, 10000)
    text = ""
    while len(text) < want:
        text += prose(rng, 4)
    return text


def attachment(rng):
    size = int(math.exp(rng.uniform(math.log(20000), math.log(1500000))))
    name, ctype = rng.choice([("report.pdf", "application/pdf"), ("archive.zip", "application/zip"),
                              ("photo.jpg", "image/jpeg")])
    return ('Content-Type: %s; name="%s"\r\nContent-Disposition: attachment; filename="%s"\r\n'
            "Content-Transfer-Encoding: base64\r\n\r\n%s" % (ctype, name, name, b64lines(rng.randbytes(size))))


def office_body(rng, n, with_attachments, forward):
    """Content-Type value and body of an office message."""
    text = office_text(rng)
    # Each multipart its own random boundary, as mail programs make them.
    b = "o%d_%x" % (n, rng.getrandbits(48))
    ba = "a%d_%x" % (n, rng.getrandbits(48))
    if rng.random() < 0.4:
        ctype, body = "text/plain; charset=utf-8", "Content-Transfer-Encoding: quoted-printable\r\n\r\n" + crlf(qp(text))
        first = "Content-Type: %s\r\n%s" % (ctype, body)
    else:
        ctype = 'multipart/alternative; boundary="%s"' % ba
        body = ("\r\n--%s\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n%s\r\n"
                "--%s\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n%s\r\n"
                "--%s--\r\n") % (ba, crlf(qp(text)), ba, crlf(qp(html_of(text))), ba)
        first = "Content-Type: %s\r\n%s" % (ctype, body)
    if not with_attachments:
        return ctype, body.split("\r\n\r\n", 1)[1] if ctype.startswith("text/") else body
    parts = [first]
    for _ in range(rng.randint(1, 2) if not forward else 1):
        parts.insert(len(parts) if rng.random() < 0.85 else 0, attachment(rng))
    if forward:
        ftype, fbody = office_body(rng, n + 1000000, True, False)
        inner = headers(rng, n + 1000000, ftype) + ("Content-Transfer-Encoding: quoted-printable\r\n" if ftype.startswith("text/") else "")
        parts.append("Content-Type: message/rfc822\r\nContent-Disposition: inline\r\n\r\n" + inner + "\r\n" + fbody)
    body = "This is a multi-part message in MIME format.\r\n"
    for p in parts:
        body += "--%s\r\n%s\r\n" % (b, p)
    body += "--%s--\r\n" % b
    return 'multipart/mixed; boundary="%s"' % b, body


def office_message(rng, n):
    attached = rng.random() < 0.2
    ctype, body = office_body(rng, n, attached, attached and rng.random() < 0.25)
    extra = "Content-Transfer-Encoding: quoted-printable\r\n" if ctype.startswith("text/") else ""
    return (headers(rng, n, ctype, extra) + "\r\n" + body).encode("utf-8")


def main():
    args = [a for a in sys.argv[1:] if a != "--office"]
    office = len(args) != len(sys.argv) - 1
    if len(args) < 1:
        sys.exit(__doc__)
    root = args[0]
    count = int(args[1]) if len(args) > 1 else 10000
    rng = random.Random(int(args[2]) if len(args) > 2 else 1)
    make = office_message if office else message
    for d in ("cur", "new", "tmp"):
        os.makedirs(os.path.join(root, d), exist_ok=True)
    base = int(time.time()) - count
    total = 0
    for n in range(count):
        data = make(rng, n)
        total += len(data)
        # Dovecot orders new files by their leading timestamp.
        name = "%d.M%dP1.bench,S=%d:2,S" % (base + n, n, len(data))
        with open(os.path.join(root, "cur", name), "wb") as f:
            f.write(data)
    print("%d messages, %.1f MB" % (count, total / 1e6))


if __name__ == "__main__":
    main()
