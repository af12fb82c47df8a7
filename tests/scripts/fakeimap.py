#!/usr/bin/env python3
"""A scripted IMAP server over implicit TLS, for what a real server will not
do on request: drop the connection, stall, answer BAD or NO, send literal
folder names or oversized data, send an unsolicited FETCH first.

fakeimap.py --cert PEM --key PEM --scenario NAME --hosts 127.0.0.5,127.0.0.6
Binds port 993 on the first free address of --hosts, prints
"LISTENING <address>", then one line "CMD <command line>" per command it
receives. Runs until killed.
"""
import argparse
import socket
import ssl
import sys
import threading
import time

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

MESSAGE = b"Subject: fake\r\nFrom: a@example.com\r\n\r\nhello {5}\r\n) body\r\n"


def out(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def stall():
    while True:
        time.sleep(3600)


def serve(conn, scenario):
    def send(*lines):
        conn.sendall(b"".join(l + b"\r\n" for l in lines))

    if scenario == "greeting-stall":
        stall()
    if scenario == "greeting-bye":
        send(b"* BYE not today")
        return
    send(b"* OK [CAPABILITY IMAP4rev1 LITERAL+] fake server ready")
    buf = b""
    while True:
        while b"\n" not in buf:
            data = conn.recv(65536)
            if not data:
                return
            buf += data
        line, buf = buf.split(b"\n", 1)
        line = line.rstrip(b"\r")
        out("CMD " + line.decode("latin-1"))
        parts = line.split(b" ", 2)
        tag = parts[0]
        cmd = parts[1].upper() if len(parts) > 1 else b""
        arg = parts[2] if len(parts) > 2 else b""
        if cmd == b"LOGIN":
            if scenario == "login-bad":
                send(tag + b" BAD what?")
            elif scenario == "no-unselect":
                send(tag + b" OK [CAPABILITY IMAP4rev1] Logged in")
            else:
                if scenario == "login-slow":
                    time.sleep(2)
                send(tag + b" OK [CAPABILITY IMAP4rev1 UNSELECT] Logged in")
        elif cmd == b"CAPABILITY":
            if scenario == "no-unselect":
                send(b"* CAPABILITY IMAP4rev1", tag + b" OK done")
            else:
                send(b"* CAPABILITY IMAP4rev1 UNSELECT", tag + b" OK done")
        elif cmd == b"LIST":
            if scenario == "list-drop":
                send(*LIST_OK[:2])
                conn.shutdown(socket.SHUT_RDWR)
                return
            if scenario == "list-stall":
                stall()
            if scenario == "list-bad":
                send(tag + b" BAD LIST arguments invalid")
            elif scenario == "list-no":
                send(tag + b" NO [SERVERBUG] cannot list now")
            elif scenario == "list-empty":
                send(tag + b" OK LIST done")
            elif scenario == "list-long-literal":
                conn.sendall(b'* LIST () "/" {300000000}\r\n' + b"x" * 65536)
                stall()
            elif scenario == "list-long-line":
                conn.sendall(b'* LIST () "/" "' + b"y" * (2 << 20))
                stall()
            elif scenario == "list-garbage":
                send(b'* LIST (\\HasNoChildren "/" "unterminated', tag + b" OK LIST done")
            else:
                send(*LIST_OK)
                send(tag + b" OK LIST done")
        elif cmd == b"SELECT":
            name = arg.strip(b'"')
            if name == b"ro":
                send(b"* 3 EXISTS", tag + b" OK [READ-ONLY] selected")
            elif name == b"nope":
                send(tag + b" NO no such mailbox")
            elif name == b"bad":
                send(tag + b" BAD bad mailbox")
            else:
                send(b"* 3 EXISTS", tag + b" OK [READ-WRITE] selected")
        elif cmd == b"SEARCH":
            send(b"* SEARCH 1 2 3 4", tag + b" OK done")
        elif cmd == b"FETCH":
            n = arg.split(b" ")[0]
            lit = b"{%d}\r\n" % len(MESSAGE) + MESSAGE
            if n == b"1":
                # An unsolicited flag update for another message comes first.
                send(b"* 2 FETCH (FLAGS (\\Seen))", b"* 1 FETCH (RFC822 " + lit + b")", tag + b" OK done")
            elif n == b"2":
                send(b"* 2 FETCH (FLAGS (\\Seen) RFC822 " + lit + b")", tag + b" OK done")
            elif n == b"3":
                send(tag + b" NO message gone")
            elif n == b"4":
                send(tag + b" OK nothing")
            else:
                send(tag + b" BAD no such message")
        elif cmd in (b"STORE", b"EXPUNGE", b"CLOSE"):
            send(tag + b" NO not permitted")
        elif cmd == b"UNSELECT":
            if scenario == "no-unselect":
                send(tag + b" BAD unknown command")
            else:
                send(tag + b" OK unselected")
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
    a = ap.parse_args()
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
            conn = ctx.wrap_socket(raw, server_side=True)
        except (ssl.SSLError, OSError):
            raw.close()
            return
        try:
            serve(conn, a.scenario)
        except (OSError, ssl.SSLError):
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
