#!/usr/bin/env python3
"""A scripted IMAP server over implicit TLS, for what a real server will not
do on request: drop the connection, stall, answer BAD or NO, send literal
folder names or oversized data, send unsolicited FETCH responses, answer
pipelined fetches out of order, change the mailbox in the middle of a window.

fakeimap.py --cert PEM --key PEM --scenario NAME[,NAME...] --hosts 127.0.0.5,127.0.0.6 [--plain]
            [--maildir DIR [--inbox-count N]]
Binds port 993 on the first free address of --hosts, prints
"LISTENING <address>", then one line "CMD <command line>" per command it
receives (a client line within AUTHENTICATE as "CMD (response) <line>"),
and before it "PIPELINED <tag>" when the client sent the command without
waiting for the answer to the one before (it came with that one's bytes).
Runs until killed. With --plain it speaks IMAP without TLS (a server that
does not offer IMAP over TLS on port 993).

A literal in a command line is logged in place as {n}<bytes> or {n+}<bytes>,
the bytes as UTF-8 with CR, LF and NUL written \\r, \\n, \\0. A synchronizing
literal gets "+ go ahead" first; a non-synchronizing one the server did not
announce (LITERAL+, or LITERAL- up to 4096 bytes) is answered BAD and the
connection closed.

Provider behaviours (the answers as the providers send them):
  throttled       every body fetch ends "OK Success [THROTTLED]" (Gmail)
  ms-throttle     the second body fetch, and every one that comes sooner than
                  300 ms after a refusal, is refused with Microsoft's back-off
                  text; the tenth refusal is followed by BYE and the close
  select-throttle the first SELECT and the first UID SEARCH are refused once
                  with Microsoft's back-off text (300 ms)
  fetch-throttle  every body fetch is refused with Microsoft's back-off text
                  asking for a minute
  overquota       from the second body fetch on: NO [OVERQUOTA] (Gmail's cap)
  bye-midwindow   after the second body fetch: BYE Session expired, then close
  rate-limit      the second body fetch: NO [LIMIT] ... Rate limit hit., BYE,
                  close (Yahoo, AOL)
  too-many-connections  LOGIN and AUTHENTICATE: NO [ALERT] Too many
                  simultaneous connections. (Failure) (Gmail)
  unsafe-login    offers ID; SELECT is refused "Unsafe Login" until ID came
                  (163.com)
  messagelimit    MESSAGELIMIT=3, ENABLE and UIDONLY; a folder of 8 messages;
                  SEARCH and FETCH answer for the 3 highest UIDs they name
                  with OK [MESSAGELIMIT 3 <lowest UID>]; after ENABLE UIDONLY
                  data comes as UIDFETCH (no-uidonly: UIDONLY not offered)
Login variants: no-literalplus (no LITERAL+), literal-minus (LITERAL- in its
place), auth-plain (AUTH=PLAIN), id (ID).

Scenario "mime" serves the messages of DIR/cur (file name order) with what
lean reading asks for: RFC822.SIZE, BODYSTRUCTURE and BODY.PEEK[section]
(fakemime.py); STORE and EXPUNGE are answered OK. INBOX holds the first N messages (all
by default). Beside it:
  gmail     X-GM-EXT-1 and COMPRESS=DEFLATE; "[Gmail]/All Mail" holds every
            message under other UIDs, each message with one X-GM-MSGID
  objectid  OBJECTID; "Archive" as above, each message with one EMAILID
  bs-upper  BODYSTRUCTURE with upper-cased types and dispositions
  bs-lie    BODYSTRUCTURE names every text/html part text/plain
  bs-no     a FETCH asking for BODYSTRUCTURE is answered NO
  id        ID is offered (id-late: its answer comes 300 ms late)
UID EXPUNGE removes the messages it names from the folder, with an EXPUNGE
response each. Hostile variants (nothing a sound server sends):
  short     every second message (the 2nd, 4th ...) comes as a stub: its
            RFC822.SIZE and BODYSTRUCTURE are those of the whole message,
            every body, section and partial answer is cut to a third
  repeat    every FETCH response that carries a body section is sent 48 times
  bomb      (with gmail: after COMPRESS) the first body fetch is answered with
            1 GB of FETCH data for a message nobody asked for, 8 MB literals
            of zeros that deflate to next to nothing
  deep      BODYSTRUCTURE nested 200,000 lists deep
  flood     the first body fetch is answered with flag updates that never end
  slow      every FETCH response carrying a whole message (BODY[]) comes
            20 ms after the last
Deletion variants (\\Deleted flags are kept per folder; UID SEARCH DELETED
and EXPUNGE use them):
  no-uidplus      UIDPLUS is not offered
  others-deleted  every third message (the 3rd, 6th ...) of INBOX is flagged
                  \\Deleted by another client from the start
  refuse-unflag   the first STORE -FLAGS takes the flag from its first UID only
                  and is answered NO
  refuse-expunge  EXPUNGE is answered NO
  cut-expunge     the first EXPUNGE or UID EXPUNGE of the server's life closes
                  the connection unanswered
"""
import re
import argparse
import os
import socket
import ssl
import sys
import threading
import time
import zlib

import fakemime

LIST_OK = [
    b'* LIST (\\HasNoChildren) "/" Zeta',
    b'* LIST (\\HasChildren \\Noselect) "/" "Alpha"',
    b'* LIST (\\HasNoChildren) "/" {10}\r\nLit "Name"',
    b'* LIST (\\HasNoChildren) "/" "Zeta"',
    b'* LIST (\\HasNoChildren) "/" "Tom &- Jerry"',
    b'* LIST (\\HasNoChildren) "/" "&ZeVnLIqe-"',
    b'* LIST (\\Noselect) "/" ""',
    b'* LIST (\\HasNoChildren) "/" "Say \\"hi\\" there"',
    b'* LIST (\\HasNoChildren) "/" INBOX',
    b'* LIST (\\HasNoChildren) "/" "Bad&Utf7"',
]


def message(uid):
    # The "{5}" inside the text must not be taken for a literal announcement.
    return (b"Subject: fake %d\r\nFrom: uid%d@example.com\r\n\r\nhello {5}\r\n) body\r\n" % (uid, uid))


def command(line):
    """A client's command line, reported: (tag, upper-cased command, arguments);
    "UID FETCH" and the like count as one command."""
    line = line.rstrip(b"\r")
    out("CMD " + line.decode("utf-8", "backslashreplace"))
    parts = line.split(b" ", 2)
    tag = parts[0]
    cmd = parts[1].upper() if len(parts) > 1 else b""
    arg = parts[2] if len(parts) > 2 else b""
    if cmd == b"UID":
        sub, _, arg = arg.partition(b" ")
        cmd = b"UID " + sub.upper()
    return tag, cmd, arg


class ConnectionEnd(Exception):
    """The server closes the connection (after its BYE)."""


def out(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def stall():
    while True:
        time.sleep(3600)


def uid_set(text):
    """The UIDs of a sequence set ("101:103,105"); "*" stands for the largest."""
    result = []
    for part in text.split(b","):
        lo, _, hi = part.partition(b":")
        lo = 2 ** 31 if lo == b"*" else int(lo)
        hi = lo if not hi else (2 ** 31 if hi == b"*" else int(hi))
        result.append((min(lo, hi), max(lo, hi)))
    return result


def in_set(uid, ranges):
    return any(lo <= uid <= hi for lo, hi in ranges)


class Mailbox:
    """The selected mailbox: UIDs in sequence order. By default four
    messages, UIDs 101..104 (never equal to their sequence numbers): 101 is
    answered after flag updates that are no one's data, 103 cannot be read
    (its FETCH ends NO) and 104 has vanished (no data)."""

    def __init__(self, count):
        self.uids = list(range(101, 101 + count))
        self.next_uid = 101 + count

    def seq(self, uid):
        return self.uids.index(uid) + 1 if uid in self.uids else None


def serve(conn, flags):
    def send(*lines):
        conn.sendall(b"".join(l + b"\r\n" for l in lines))

    if "greeting-stall" in flags:
        stall()
    if "greeting-bye" in flags:
        send(b"* BYE not today")
        return
    caps = b"IMAP4rev1"
    if "literal-minus" in flags:
        caps += b" LITERAL-"
    elif "no-literalplus" not in flags:
        caps += b" LITERAL+"
    if "auth-plain" in flags:
        caps += b" AUTH=PLAIN"
    if "id" in flags or "unsafe-login" in flags:
        caps += b" ID"
    if "messagelimit" in flags:
        caps += b" ENABLE MESSAGELIMIT=3" if "no-uidonly" in flags else b" ENABLE UIDONLY MESSAGELIMIT=3"
    if "no-unselect" not in flags:
        caps += b" UNSELECT"
    if "no-uidplus" not in flags:
        caps += b" UIDPLUS"
    if "xoauth2" in flags:
        caps += b" AUTH=XOAUTH2"
    if "sasl-ir" in flags:
        caps += b" SASL-IR"
    if "bare-greeting" in flags:
        send(b"* OK fake server ready")  # capabilities only when asked
    else:
        send(b"* OK [CAPABILITY " + caps + b"] fake server ready")
    count = 40 if "many" in flags else 8 if "messagelimit" in flags else 4
    box = Mailbox(count)
    deferred = []      # body fetches held back: (tag, uid)
    answered = [0]     # body fetches answered so far in this mailbox
    session = {"id": False, "uidonly": False, "refusals": 0, "refused_at": None, "body_fetches": 0,
               "throttled_once": set()}
    limit = 3 if "messagelimit" in flags else None

    def limited(uids):
        """The UIDs a command covers under MESSAGELIMIT: the highest ones."""
        return uids if limit is None or len(uids) <= limit else sorted(uids)[-limit:]

    def limit_code(asked, covered):
        if len(covered) < len(asked):
            return b"[MESSAGELIMIT %d %d] " % (limit, covered[0])
        return b""

    def throttled_once(tag, command):
        """Microsoft's back-off text for the first of these commands; True when given."""
        if "select-throttle" not in flags or command in session["throttled_once"]:
            return False
        session["throttled_once"].add(command)
        send(tag + b" NO Request is throttled. Suggested Backoff Time: 300 milliseconds")
        return True

    def provider_refusal(tag):
        """A provider's answer to a body fetch instead of its data; True when given."""
        session["body_fetches"] += 1
        n = session["body_fetches"]
        if "overquota" in flags and n >= 2:
            send(tag + b" NO [OVERQUOTA] Account exceeded command or bandwidth limits.")
            return True
        if "rate-limit" in flags and n == 2:
            send(tag + b" NO [LIMIT] UID FETCH Rate limit hit.", b"* BYE IMAP4rev1 Server logging out")
            raise ConnectionEnd()
        if "fetch-throttle" in flags:
            send(tag + b" NO Request is throttled. Suggested Backoff Time: 60000 milliseconds")
            return True
        if "ms-throttle" in flags:
            early = session["refused_at"] is not None and time.monotonic() - session["refused_at"] < 0.3
            if n == 2 or early:
                session["refusals"] += 1
                session["refused_at"] = time.monotonic()
                send(tag + b" NO Request is throttled. Suggested Backoff Time: 300 milliseconds")
                if session["refusals"] >= 10:
                    send(b"* BYE Connection closed. 14")
                    raise ConnectionEnd()
                return True
        return False

    def answer_fetch(tag, uids):
        """Data for each message of a UID FETCH, then its tagged reply."""
        if provider_refusal(tag):
            return
        refused = False
        asked = uids
        uids = limited(uids)
        for uid in uids:
            seq = box.seq(uid)
            answered[0] += 1
            if "midwindow" in flags and answered[0] == 2:
                # The mailbox changes in the middle of the window: a later
                # message goes, a new one comes.
                gone = box.uids[2]
                send(b"* %d EXPUNGE" % box.seq(gone))
                box.uids.remove(gone)
                box.uids.append(box.next_uid)
                box.next_uid += 1
                send(b"* %d EXISTS" % len(box.uids))
                seq = box.seq(uid)
            if seq is None or (uid == 104 and count == 4):
                continue  # vanished: no data
            if uid == 103 and count == 4:
                refused = True
                continue
            body = message(uid)
            lit = b"{%d}\r\n" % len(body) + body
            if uid == 101:
                # Flag updates first: one for another message we also fetch
                # (with its UID, without data), one without a UID.
                send(b"* 2 FETCH (UID 102 FLAGS (\\Seen))", b"* 3 FETCH (FLAGS (\\Seen))")
            if session["uidonly"]:
                send(b"* %d UIDFETCH (FLAGS () BODY[] " % uid + lit + b")")
            else:
                send(b"* %d FETCH (UID %d FLAGS () BODY[] " % (seq, uid) + lit + b")")
        if refused:
            send(tag + b" NO some messages cannot be read")
        elif "throttled" in flags:
            send(tag + b" OK Success [THROTTLED]")
        else:
            send(tag + b" OK " + limit_code(asked, uids) + b"done")
        if "bye-midwindow" in flags and session["body_fetches"] == 2:
            send(b"* BYE Session expired, please login again.")
            raise ConnectionEnd()

    def flush_deferred():
        batch = list(deferred)
        del deferred[:]
        if "ooo" in flags:
            batch.reverse()
        for tag, uids in batch:
            answer_fetch(tag, uids)

    buf = b""
    hold = "ooo" in flags or "drop30" in flags

    def client_line():
        """One line of the client outside a command (an AUTHENTICATE response)."""
        nonlocal buf
        while b"\n" not in buf:
            data = conn.recv(65536)
            if not data:
                return None
            buf += data
        line, buf = buf.split(b"\n", 1)
        line = line.rstrip(b"\r")
        out("CMD (response) " + line.decode("latin-1"))
        return line

    def more():
        """Reads what comes; False at the end of the connection."""
        nonlocal buf
        while True:
            if "ooo" in flags and deferred:
                conn.settimeout(0.3)
            try:
                data = conn.recv(65536)
            except socket.timeout:
                data = None
            finally:
                conn.settimeout(None)
            if data is None:
                if "ooo" in flags:
                    flush_deferred()
                continue
            if not data:
                return False
            buf += data
            return True

    def next_line():
        nonlocal buf
        while b"\n" not in buf:
            if not more():
                return None
        line, buf = buf.split(b"\n", 1)
        return line.rstrip(b"\r")

    def next_bytes(n):
        nonlocal buf
        while len(buf) < n:
            if not more():
                return None
        data, buf = buf[:n], buf[n:]
        return data

    def shown(data):
        text = data.decode("utf-8", "backslashreplace")
        return text.replace("\r", "\\r").replace("\n", "\\n").replace("\0", "\\0").encode("utf-8")

    def next_command():
        """One command line, its literals read and written in place."""
        if b"\n" in buf:
            out("PIPELINED " + buf.split(b" ", 1)[0].decode("latin-1"))
        line = next_line()
        while line is not None:
            m = re.search(rb"\{(\d+)(\+?)\}$", line)
            if not m:
                return line
            n, plus = int(m.group(1)), m.group(2) == b"+"
            if plus and not (b"LITERAL+" in caps or (b"LITERAL-" in caps and n <= 4096)):
                out("CMD " + line.decode("latin-1"))
                send(line.split(b" ", 1)[0] + b" BAD literal not announced")
                return None
            if not plus:
                send(b"+ go ahead")
            data = next_bytes(n)
            rest = next_line()
            if data is None or rest is None:
                return None
            line = line + b"<" + shown(data) + b">" + rest
        return None

    while True:
        line = next_command()
        if line is None:
            return
        tag, cmd, arg = command(line)
        is_body_fetch = cmd == b"UID FETCH" and b"BODY.PEEK[]" in arg.upper()
        if deferred and not is_body_fetch:
            flush_deferred()
        if cmd in (b"LOGIN", b"AUTHENTICATE") and "too-many-connections" in flags:
            if cmd == b"AUTHENTICATE" and b" " not in arg:
                send(b"+ ")
                if client_line() is None:
                    return
            send(tag + b" NO [ALERT] Too many simultaneous connections. (Failure)")
        elif cmd == b"ID":
            session["id"] = True
            send(b'* ID ("name" "fake")', tag + b" OK ID completed")
        elif cmd == b"ENABLE":
            if "messagelimit" in flags and b"UIDONLY" in arg.upper():
                session["uidonly"] = True
                send(b"* ENABLED UIDONLY", tag + b" OK enabled")
            else:
                send(b"* ENABLED", tag + b" OK nothing enabled")
        elif cmd == b"LOGIN":
            if "login-bad" in flags:
                send(tag + b" BAD what?")
            else:
                if "login-slow" in flags:
                    time.sleep(2)
                send(tag + b" OK [CAPABILITY " + caps + b"] Logged in")
        elif cmd == b"CAPABILITY":
            send(b"* CAPABILITY " + caps, tag + b" OK done")
        elif cmd == b"AUTHENTICATE":
            # Token mechanisms: the response on the line (SASL-IR) or after
            # an empty challenge; "auth-refuse" answers it with an RFC 7628
            # error challenge and, after the client's acknowledgement, NO;
            # "auth-nag" challenges again and again until the client cancels.
            if b" " not in arg:
                send(b"+ ")
                if client_line() is None:
                    return
            if "auth-nag" in flags:
                while True:
                    send(b"+ bW9yZT8=")
                    answer = client_line()
                    if answer is None:
                        return
                    if answer == b"*":
                        send(tag + b" BAD AUTHENTICATE cancelled")
                        break
            elif "auth-refuse" in flags:
                send(b"+ eyJzdGF0dXMiOiI0MDEiLCJzY2hlbWVzIjoiYmVhcmVyIiwic2NvcGUiOiJtYWlsIn0=")
                if client_line() is None:
                    return
                send(tag + b" NO [AUTHENTICATIONFAILED] Authentication failed.")
            else:
                send(tag + b" OK [CAPABILITY " + caps + b"] Logged in")
        elif cmd == b"LIST":
            if "list-drop" in flags:
                send(*LIST_OK[:2])
                conn.shutdown(socket.SHUT_RDWR)
                return
            if "list-stall" in flags:
                stall()
            if "list-bad" in flags:
                send(tag + b" BAD LIST arguments invalid")
            elif "list-no" in flags:
                send(tag + b" NO [SERVERBUG] cannot list now")
            elif "list-empty" in flags:
                send(tag + b" OK LIST done")
            elif "list-long-literal" in flags:
                conn.sendall(b'* LIST () "/" {300000000}\r\n' + b"x" * 65536)
                stall()
            elif "list-long-line" in flags:
                conn.sendall(b'* LIST () "/" "' + b"y" * (17 << 20))
                stall()
            elif "list-garbage" in flags:
                send(b'* LIST (\\HasNoChildren "/" "unterminated', tag + b" OK LIST done")
            else:
                send(*LIST_OK)
                send(tag + b" OK LIST done")
        elif cmd == b"SELECT":
            name = arg.strip(b'"')
            box = Mailbox(count)
            answered[0] = 0
            if throttled_once(tag, cmd):
                pass
            elif "unsafe-login" in flags and not session["id"]:
                send(tag + b" NO SELECT Unsafe Login. Please contact kefu@188.com for help")
            elif name == b"ro":
                send(b"* %d EXISTS" % count, tag + b" OK [READ-ONLY] selected")
            elif name == b"nope":
                send(tag + b" NO no such mailbox")
            elif name == b"bad":
                send(tag + b" BAD bad mailbox")
            else:
                send(b"* %d EXISTS" % count, b"* OK [UIDVALIDITY 7] ok", tag + b" OK [READ-WRITE] selected")
        elif cmd == b"UID SEARCH" and throttled_once(tag, cmd):
            pass
        elif cmd == b"UID SEARCH":
            m = re.match(rb"UID (\S+) ", arg + b" ", re.I)
            ranges = uid_set(m.group(1)) if m else [(1, 2 ** 31)]
            asked = [u for u in box.uids if in_set(u, ranges)]
            found = limited(asked)
            send(b"* SEARCH " + b" ".join(b"%d" % u for u in found), tag + b" OK " + limit_code(asked, found) + b"done")
        elif cmd == b"UID FETCH" and not is_body_fetch:
            ranges = uid_set(arg.split(b" ")[0])
            asked = [u for u in box.uids if in_set(u, ranges)]
            covered = limited(asked)
            for u in covered:
                if session["uidonly"]:
                    send(b"* %d UIDFETCH (RFC822.SIZE %d)" % (u, len(message(u))))
                else:
                    send(b"* %d FETCH (UID %d RFC822.SIZE %d)" % (box.seq(u), u, len(message(u))))
            send(tag + b" OK " + limit_code(asked, covered) + b"done")
        elif is_body_fetch:
            ranges = uid_set(arg.split(b" ")[0])
            uids = [u for lo, hi in ranges for u in range(lo, hi + 1)]
            if "fetch-stall" in flags:
                stall()
            if hold:
                deferred.append((tag, uids))
                if "drop30" in flags and len(deferred) == 30:
                    conn.shutdown(socket.SHUT_RDWR)
                    return
            else:
                answer_fetch(tag, uids)
        elif cmd in (b"UID STORE", b"UID EXPUNGE", b"EXPUNGE", b"CLOSE"):
            if "refuse-changes" in flags:
                send(tag + b" NO not permitted")
            elif cmd == b"UID EXPUNGE" and "no-uidplus" in flags:
                send(tag + b" BAD unknown command")
            else:
                send(tag + b" OK done")
        elif cmd == b"UNSELECT":
            if "no-unselect" in flags:
                send(tag + b" BAD unknown command")
            else:
                send(tag + b" OK unselected")
        elif cmd == b"LOGOUT":
            send(b"* BYE bye", tag + b" OK done")
            return
        else:
            send(tag + b" BAD unknown command")


def fetch_items(text):
    """The data items of a FETCH command: "(A B[1 2] C)" -> [A, B[1 2], C]."""
    text = text.strip()
    if text.startswith(b"(") and text.endswith(b")"):
        text = text[1:-1]
    items, depth, cur = [], 0, b""
    for ch in text:
        c = bytes([ch])
        if c == b" " and depth == 0:
            if cur:
                items.append(cur)
            cur = b""
            continue
        depth += c == b"["
        depth -= c == b"]"
        cur += c
    if cur:
        items.append(cur)
    return items


class MimeStore:
    """The messages of a Maildir and the folders that hold them."""

    def __init__(self, maildir, inbox_count, flags):
        names = sorted(os.listdir(os.path.join(maildir, "cur")))
        self.messages = []
        for n in names:
            with open(os.path.join(maildir, "cur", n), "rb") as f:
                self.messages.append(fakemime.Message(f.read().replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")))
        count = len(self.messages) if inbox_count is None else inbox_count
        # folder -> list of (uid, message index); message ids are per message
        self.folders = {b"INBOX": [(101 + i, i) for i in range(count)]}
        if "gmail" in flags:
            self.folders[b"[Gmail]/All Mail"] = [(5001 + i, i) for i in range(len(self.messages))]
        if "objectid" in flags:
            self.folders[b"Archive"] = [(7001 + i, i) for i in range(len(self.messages))]
        self.deleted = {name: set() for name in self.folders}
        if "others-deleted" in flags:
            self.deleted[b"INBOX"] = {u for u, i in self.folders[b"INBOX"] if i % 3 == 2}
        self.unflags = 0     # STORE -FLAGS commands so far
        self.cut = False     # the cut-expunge cut happened
        self.lock = threading.Lock()


def serve_mime(conn, flags, store):
    """The "mime" scenario (see the file comment)."""
    deflate = [None, None]  # (compressor, decompressor) once COMPRESS is on

    def send(*lines):
        data = b"".join(l + b"\r\n" for l in lines)
        if deflate[0]:
            data = deflate[0].compress(data) + deflate[0].flush(zlib.Z_SYNC_FLUSH)
        conn.sendall(data)

    def hostile_answer():
        """The bomb or the flood, once the first body is asked for."""
        if "bomb" in flags:
            lines = b"* 1 FETCH (UID 999999 BODY[] {%d}\r\n" % (8 << 20) + bytes(8 << 20) + b")\r\n"
            if deflate[0]:
                # After a full flush the stream starts afresh: the same
                # bytes deflate the same again.
                conn.sendall(deflate[0].flush(zlib.Z_FULL_FLUSH))
                block = deflate[0].compress(lines) + deflate[0].flush(zlib.Z_FULL_FLUSH)
                for _ in range(128):
                    conn.sendall(block)
            else:
                for _ in range(128):
                    conn.sendall(lines)
            return True
        if "flood" in flags:
            # Long lines: the cap on unasked data is reached in few of them.
            chunk = (b"* 1 FETCH (FLAGS (\\Seen $" + b"k" * 1000 + b"))\r\n") * 1000
            while True:
                send(chunk[:-2])
        return False

    caps = b"IMAP4rev1 LITERAL+ UNSELECT" + (b"" if "no-uidplus" in flags else b" UIDPLUS")
    if "gmail" in flags:
        caps += b" X-GM-EXT-1 COMPRESS=DEFLATE"
    if "objectid" in flags:
        caps += b" OBJECTID"
    if "id" in flags or "id-late" in flags:
        caps += b" ID"
    send(b"* OK [CAPABILITY " + caps + b"] fake mime server ready")
    folder = None
    buf = b""
    while True:
        if b"\n" in buf:
            out("PIPELINED " + buf.split(b" ", 1)[0].decode("latin-1"))
        while b"\n" not in buf:
            data = conn.recv(1 << 20)
            if not data:
                return
            if deflate[1]:
                data = deflate[1].decompress(data)
            buf += data
        line, buf = buf.split(b"\n", 1)
        tag, cmd, arg = command(line)
        if cmd == b"ID" and b" ID" in caps:
            if "id-late" in flags:
                time.sleep(0.3)
            send(b'* ID ("name" "fake")', tag + b" OK ID completed")
        elif cmd in (b"LOGIN", b"CAPABILITY", b"NOOP"):
            if cmd == b"CAPABILITY":
                send(b"* CAPABILITY " + caps)
            send(tag + b" OK [CAPABILITY " + caps + b"] done")
        elif cmd == b"COMPRESS" and "gmail" in flags:
            send(tag + b" OK compressing")
            deflate[0] = zlib.compressobj(zlib.Z_DEFAULT_COMPRESSION, zlib.DEFLATED, -15)
            deflate[1] = zlib.decompressobj(-15)
            if buf:
                buf = deflate[1].decompress(buf)
        elif cmd == b"SELECT":
            name = arg.strip().strip(b'"')
            if name not in store.folders:
                send(tag + b" NO no such mailbox")
                continue
            folder = name
            send(b"* %d EXISTS" % len(store.folders[folder]), b"* OK [UIDVALIDITY 9] ok",
                 tag + b" OK [READ-WRITE] selected")
        elif cmd == b"UID SEARCH":
            deleted_only = arg.strip().upper() == b"DELETED"
            uids = [u for u, _ in store.folders[folder] if not deleted_only or u in store.deleted[folder]]
            send(b"* SEARCH " + b" ".join(b"%d" % u for u in uids), tag + b" OK done")
        elif cmd == b"UID FETCH":
            setspec, _, rest = arg.partition(b" ")
            ranges = uid_set(setspec)
            items = fetch_items(rest)
            if "bs-no" in flags and any(i.upper() == b"BODYSTRUCTURE" for i in items):
                send(tag + b" NO [SERVERBUG] BODYSTRUCTURE cannot be given")
                continue
            if any(i.upper().startswith(b"BODY.PEEK[") for i in items) and hostile_answer():
                continue
            for seq, (uid, index) in enumerate(store.folders[folder], 1):
                if not in_set(uid, ranges):
                    continue
                msg = store.messages[index]
                stub = "short" in flags and index % 2 == 1
                body_items = False
                out_items = [b"UID %d" % uid]
                for item in items:
                    name = item.upper()
                    if name == b"RFC822.SIZE":
                        out_items.append(b"RFC822.SIZE %d" % len(msg.raw))
                    elif name == b"INTERNALDATE":
                        out_items.append(b'INTERNALDATE "05-Mar-2024 10:%02d:00 +0000"' % (index % 60))
                    elif name == b"X-GM-MSGID" and "gmail" in flags:
                        out_items.append(b"X-GM-MSGID %d" % (1278455344230334865 + index))
                    elif name == b"EMAILID" and "objectid" in flags:
                        out_items.append(b"EMAILID (M%08x)" % (0x6d99ac32 + index))
                    elif name == b"BODYSTRUCTURE" and "deep" in flags:
                        out_items.append(b"BODYSTRUCTURE " + b"(" * 200000 + b"NIL" + b")" * 200000)
                    elif name == b"BODYSTRUCTURE":
                        out_items.append(b"BODYSTRUCTURE " + fakemime.structure(msg.top, flags))
                    elif name.startswith(b"BODY.PEEK[") and b"]" in name:
                        spec, _, partial = item[10:].partition(b"]")
                        data = fakemime.section(msg, spec)
                        body_items = True
                        if stub and data is not None:
                            data = data[:len(data) // 3]
                        origin = b""
                        if partial:  # <origin.count>: those bytes, named by the origin
                            first, _, count = partial.strip(b"<>").partition(b".")
                            origin = b"<" + first + b">"
                            if data is not None:
                                data = data[int(first):int(first) + int(count)]
                        value = b"NIL" if data is None else b"{%d}\r\n" % len(data) + data
                        out_items.append(b"BODY[" + spec + b"]" + origin + b" " + value)
                    else:
                        send(tag + b" BAD unknown data item")
                        out_items = None
                        break
                if out_items is None:
                    break
                if "slow" in flags and any(i.upper() == b"BODY.PEEK[]" for i in items):
                    time.sleep(0.02)
                for _ in range(48 if body_items and "repeat" in flags else 1):
                    send(b"* %d FETCH (" % seq + b" ".join(out_items) + b")")
            else:
                send(tag + b" OK done")
        elif cmd in (b"UID EXPUNGE", b"EXPUNGE"):
            with store.lock:
                if "cut-expunge" in flags and not store.cut:
                    store.cut = True
                    return
                if cmd == b"EXPUNGE" and "refuse-expunge" in flags:
                    send(tag + b" NO [EXPUNGEISSUED] not now")
                    continue
                ranges = uid_set(arg.strip()) if cmd == b"UID EXPUNGE" else None
                messages = store.folders[folder]
                for seq in range(len(messages), 0, -1):
                    uid = messages[seq - 1][0]
                    if uid in store.deleted[folder] and (ranges is None or in_set(uid, ranges)):
                        del messages[seq - 1]
                        store.deleted[folder].discard(uid)
                        send(b"* %d EXPUNGE" % seq)
            send(tag + b" OK done")
        elif cmd == b"UID STORE":
            setspec, _, rest = arg.partition(b" ")
            ranges = uid_set(setspec)
            with store.lock:
                uids = [u for u, _ in store.folders[folder] if in_set(u, ranges)]
                if b"\\DELETED" in rest.upper() and rest.lstrip().startswith(b"-"):
                    store.unflags += 1
                    if "refuse-unflag" in flags and store.unflags == 1:
                        store.deleted[folder].difference_update(uids[:1])
                        send(tag + b" NO [SERVERBUG] could not store")
                        continue
                    store.deleted[folder].difference_update(uids)
                elif b"\\DELETED" in rest.upper():
                    store.deleted[folder].update(uids)
            send(tag + b" OK done")
        elif cmd in (b"CLOSE", b"UNSELECT"):
            send(tag + b" OK done")
        elif cmd == b"LOGOUT":
            send(b"* BYE bye", tag + b" OK done")
            return
        else:
            send(tag + b" BAD unknown command")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--scenario", default="ok")
    ap.add_argument("--hosts", default="127.0.0.5,127.0.0.6,127.0.0.7,127.0.0.8,127.0.0.9")
    ap.add_argument("--port", type=int, default=993)
    ap.add_argument("--plain", action="store_true")
    ap.add_argument("--maildir")
    ap.add_argument("--inbox-count", type=int)
    a = ap.parse_args()
    scenario = set(a.scenario.split(","))
    store = MimeStore(a.maildir, a.inbox_count, scenario) if "mime" in scenario else None
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(a.cert, a.key)
    srv = None
    for host in a.hosts.split(","):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        # Connections of an earlier run may linger in TIME_WAIT; a listener
        # that is still alive keeps the address busy all the same.
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind((host, a.port))
            s.listen(8)
        except OSError:
            s.close()
            continue
        srv = s
        break
    if srv is None:
        out("NOADDRESS")
        return 1
    out("LISTENING " + srv.getsockname()[0])

    def handle(raw):
        try:
            conn = raw if a.plain else ctx.wrap_socket(raw, server_side=True)
        except (ssl.SSLError, OSError):
            raw.close()
            return
        try:
            if store:
                serve_mime(conn, scenario, store)
            else:
                serve(conn, scenario)
        except (OSError, ssl.SSLError, ConnectionEnd):
            pass
        finally:
            try:
                conn.close()
            except OSError:
                pass

    while True:
        raw, _ = srv.accept()
        threading.Thread(target=handle, args=(raw,), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main() or 0)
