#!/usr/bin/python3
"""Writes a mail-like UTF-8 text for `sorvadel-bench match`.

usage: bench/gen-text.py OUT [MEGABYTES=50] [SEED=1]

Mostly English prose with headers, addresses (both cases), phone numbers in
the usual spellings, zip codes, dates, long digit runs, and a sprinkling of
non-ASCII text: accented words, CJK, digits of other scripts, no-break and
other Unicode spaces, combining marks.
"""
import random
import sys

WORDS = ("the of and to in is you that it he was for on are as with his they at be this have from or one had by "
         "word but not what all were we when your can said there use an each which she do how their if will up "
         "other about out many then them these so some her would make like him into time has look two more write "
         "go see number no way could people my than first water been call who oil its now find long down day did "
         "get come made may part order invoice shipping account meeting report").split()
EXTRA = ["café", "naïve", "Größe", "Ärger", "señor", "東京", "中文", "Привет", "Ελλάδα", "e\u0301t\u00e9",
         "x\u00b2", "\u00bd", "\u216b", "\u0661\u0662\u0663\u0664\u0665", "\u0967\u0968\u0969 \u096a\u096b\u096c\u096d",
         "\u00a0", "\u2003", "\u3000", "\u202f"]
TLDS = ["com", "org", "net", "de", "co.uk", "io", "COM", "Org"]


def address(r):
    user = "".join(r.choice("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._+-")
                   for _ in range(r.randint(3, 12)))
    host = "".join(r.choice("abcdefghijklmnopqrstuvwxyz-") for _ in range(r.randint(3, 10)))
    return f"{user.strip('.')}@{host}.{r.choice(TLDS)}"


def phone(r):
    d = lambda n: "".join(str(r.randint(0, 9)) for _ in range(n))
    return r.choice([f"{d(3)}-{d(3)}-{d(4)}", f"({d(3)}) {d(3)}-{d(4)}", f"{d(3)}.{d(3)}.{d(4)}", f"+1 {d(3)} {d(3)} {d(4)}",
                     f"{d(3)}-{d(4)}", d(10), d(14)])


def piece(r):
    x = r.random()
    if x < 0.80:
        return r.choice(WORDS)
    if x < 0.85:
        return r.choice(EXTRA)
    if x < 0.88:
        return address(r)
    if x < 0.91:
        return phone(r)
    if x < 0.94:
        return f"{r.randint(10000, 99999)}" + (f"-{r.randint(1000, 9999)}" if r.random() < 0.3 else "")
    if x < 0.96:
        return f"{r.randint(1990, 2030)}-{r.randint(1, 12):02}-{r.randint(1, 28):02}"
    return r.choice([",", ".", ";", ":", "-", "(", ")", "<", ">", "\r\n", "\n", "#", "@"])


def main():
    out = sys.argv[1]
    size = int(float(sys.argv[2] if len(sys.argv) > 2 else 50) * 1e6)
    r = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 1)
    written = 0
    with open(out, "w", encoding="utf-8", newline="") as f:
        while written < size:
            line = " ".join(piece(r) for _ in range(r.randint(5, 18))) + "\r\n"
            f.write(line)
            written += len(line.encode("utf-8"))


if __name__ == "__main__":
    main()
