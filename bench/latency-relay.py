#!/usr/bin/env python3
"""A TCP relay that puts a round-trip time (and optionally a bandwidth cap)
between a client and a server, for the extraction benchmark: every chunk is
delivered half the round trip after it arrived, in each direction, in order.

latency-relay.py --listen HOST:PORT --target HOST:PORT --rtt-ms MS [--mbit N] [--count-file FILE]

With --mbit, each direction also sends at most N megabits a second (a chunk
leaves once the ones before it have gone out at that rate). The relay reads
at most a few megabytes ahead of what it has delivered, so a slow reader
slows the sender down as a real link would. With --count-file, the bytes
carried so far (all connections together) are written to FILE as
"down N" (server to client) and "up N" lines each time a side of a
connection ends its stream.
Prints "RELAYING" once it listens; runs until killed.
"""
import argparse
import asyncio
import collections
import os
import sys

AHEAD = 8 << 20  # bytes a direction may hold before it stops reading


class Direction:
    """One way of one connection: chunks wait here until they are due."""

    def __init__(self, loop, delay, rate):
        self.loop = loop
        self.delay = delay
        self.rate = rate      # bytes a second, or None
        self.queue = collections.deque()
        self.held = 0
        self.free_at = 0.0    # when the (capped) link is free again
        self.timer = None
        self.src = None       # transport read from
        self.dst = None       # transport written to
        self.paused = False
        self.closing = False
        self.carried = 0      # bytes taken in

    def push(self, data):
        self.carried += len(data)
        now = self.loop.time()
        due = now + self.delay
        if self.rate:
            self.free_at = max(self.free_at, now) + len(data) / self.rate
            due = self.free_at + self.delay
        self.queue.append((due, data))
        self.held += len(data)
        if self.held > AHEAD and not self.paused and self.src:
            self.src.pause_reading()
            self.paused = True
        self.schedule()

    def schedule(self):
        if self.timer is None and self.queue:
            self.timer = self.loop.call_at(self.queue[0][0], self.flush)

    def flush(self):
        self.timer = None
        now = self.loop.time()
        out = []
        while self.queue and self.queue[0][0] <= now + 0.0005:
            _, data = self.queue.popleft()
            self.held -= len(data)
            out.append(data)
        if out and self.dst and not self.dst.is_closing():
            self.dst.write(b"".join(out))
        if self.paused and self.held < AHEAD // 2 and self.src and not self.src.is_closing():
            self.src.resume_reading()
            self.paused = False
        if self.queue:
            self.schedule()
        elif self.closing and self.dst and not self.dst.is_closing():
            if self.dst.can_write_eof():
                self.dst.write_eof()
            else:
                self.dst.close()

    def end(self):
        """The source closed: pass that on once everything queued is out."""
        self.closing = True
        if not self.queue:
            self.flush()


class Side(asyncio.Protocol):
    def __init__(self, inbound=None, outbound=None):
        self.inbound = inbound    # what this side receives goes here
        self.outbound = outbound  # what is written to this side comes from here
        self.transport = None
        self.peer = None
        self.on_close = None

    def connection_made(self, transport):
        self.transport = transport
        self.inbound.src = transport
        self.outbound.dst = transport

    def data_received(self, data):
        self.inbound.push(data)

    def eof_received(self):
        self.inbound.end()
        if self.on_close:
            self.on_close()
        return True

    def connection_lost(self, exc):
        if self.peer and self.peer.transport and not self.peer.transport.is_closing():
            # Whatever is still queued towards the peer goes first.
            self.inbound.end()
        if self.on_close:
            self.on_close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--listen", required=True)
    ap.add_argument("--target", required=True)
    ap.add_argument("--rtt-ms", type=float, required=True)
    ap.add_argument("--mbit", type=float, default=0.0)
    ap.add_argument("--count-file")
    a = ap.parse_args()
    lhost, lport = a.listen.rsplit(":", 1)
    thost, tport = a.target.rsplit(":", 1)
    delay = a.rtt_ms / 2000.0
    rate = a.mbit * 1e6 / 8 if a.mbit > 0 else None

    loop = asyncio.new_event_loop()
    directions = []  # (up, down) of every connection so far

    def write_totals():
        """The bytes carried so far, all connections together."""
        if a.count_file:
            up = sum(u.carried for u, _ in directions)
            down = sum(d.carried for _, d in directions)
            with open(a.count_file + ".tmp", "w") as f:
                f.write("down %d\nup %d\n" % (down, up))
            os.replace(a.count_file + ".tmp", a.count_file)

    class ClientSide(Side):
        def connection_made(self, transport):
            up = Direction(loop, delay, rate)    # client -> server
            down = Direction(loop, delay, rate)  # server -> client
            self.inbound, self.outbound = up, down
            super().connection_made(transport)
            transport.pause_reading()
            server = Side(down, up)
            server.peer, self.peer = self, server
            directions.append((up, down))
            self.on_close = server.on_close = write_totals

            async def connect():
                try:
                    await loop.create_connection(lambda: server, thost, int(tport))
                except OSError:
                    transport.close()
                    return
                transport.resume_reading()

            loop.create_task(connect())

    srv = loop.run_until_complete(loop.create_server(ClientSide, lhost, int(lport), reuse_address=True))
    print("RELAYING %s -> %s, round trip %g ms%s" % (a.listen, a.target, a.rtt_ms,
                                                    ", %g Mbit/s" % a.mbit if rate else ""), flush=True)
    try:
        loop.run_forever()
    finally:
        srv.close()


if __name__ == "__main__":
    sys.exit(main() or 0)
