#!/usr/bin/python3
"""Reads a vCard file with an independent reader (vobject) and prints its
cards as JSON: [{"version", "fn", "email": [...], "tel": [...], "n": bool}].

  vcarddump.py FILE
"""
import json
import sys

import vobject


def main():
    with open(sys.argv[1], encoding="utf-8", newline="") as f:
        text = f.read()
    cards = []
    for card in vobject.readComponents(text):
        if card.name != "VCARD":
            raise SystemExit("not a VCARD: " + card.name)
        c = card.contents
        cards.append({
            "version": card.version.value,
            "fn": [p.value for p in c.get("fn", [])],
            "email": [p.value for p in c.get("email", [])],
            "tel": [p.value for p in c.get("tel", [])],
            "n": "n" in c,
        })
    json.dump(cards, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
