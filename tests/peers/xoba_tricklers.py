#!/usr/bin/python3
"""Connections that announce the largest frame and then trickle it in, beside
a debugger that writes and reads large blocks, against a running sample
platform (toy_platform -I -S with 64 MiB of core memory on spin.elf). It
starts nothing: the host is the caller's.

xoba_tricklers.py XOBA_PORT [TRICKLERS [SENT_MIB [TICK_SECONDS]]]
    TRICKLERS connections (4) each send the length word of a 64 MiB frame
    and its first bytes (SENT_MIB MiB of it, 0: 64 bytes, full: all but
    the last 64 bytes), then one byte every TICK_SECONDS (1), within the
    frame time-out. Meanwhile a debugger
    stops the core, writes 12 blocks of 1 MiB and reads 12 of 8 MiB, each
    read left unread for a moment; a second debugger's stop is answered
    within a second. Every write gets the write's own answer (never
    XOBA_STATUS_InsufficientResources), every read its whole 8 MiB with the
    bytes written, and neither debugger loses its connection: what the
    tricklers hold of the server's bound is what they sent, not what they
    announced. Where what they sent leaves the writes' frames or the reads'
    answers no room, the server closes a trickler, which holds the most,
    and not the debugger that writes and reads. Then the tricklers leave.
Prints "OK <tricklers>" on success, else the failures (exit status 1).
"""
import os
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import debug_servers_lifecycle as dl  # noqa: E402
import xoba_remote_client as xr  # noqa: E402

MIB = 1 << 20
# The upper half of the core's 64 MiB is its RAM.
RAM = 32 * MIB
INSUFFICIENT = struct.pack("<I", 6)
# Generous against a loaded, sanitized host: the stop needs one round trip.
STOP_SECONDS = 1.0


class Trickler:
    """Announces the largest frame, sends its first bytes, then one a second."""

    def __init__(self, port, first):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=dl.CALL_SECONDS)
        greet = b""
        while len(greet) < 12:
            chunk = self.sock.recv(12 - len(greet))
            if not chunk:
                raise dl.Closed("trickler: no greeting")
            greet += chunk
        self.sock.sendall(struct.pack("<i", 64 * MIB) + struct.pack("<II", 0, 1) + bytes(first - 8))
        self.sent = first
        self.closed_early = False

    def tick(self):
        try:
            self.sock.sendall(b"\0")
            self.sent += 1
        except OSError:
            self.closed_early = True

    def closed_by_host(self):
        self.sock.settimeout(0.5)
        try:
            return self.sock.recv(1) == b""
        except socket.timeout:
            return False
        except OSError:
            return True

    def leave(self):
        self.sock.close()


def pattern(block):
    return bytes((block * 31 + i) & 0xFF for i in range(256)) * (MIB // 256)


def main():
    port = int(sys.argv[1])
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 4
    sent = sys.argv[3] if len(sys.argv) > 3 else "0"
    tick = float(sys.argv[4]) if len(sys.argv) > 4 else 1.0
    opening = 64 * MIB - 64 if sent == "full" else max(64, int(sent) * MIB)
    tricklers = [Trickler(port, opening) for _ in range(count)]
    done = threading.Event()

    def trickle():
        while not done.wait(tick):
            for t in tricklers:
                t.tick()

    ticker = threading.Thread(target=trickle, daemon=True)
    ticker.start()
    time.sleep(0.5)

    reader = dl.Debugger(port, 1)
    witness = dl.Debugger(port, 2)
    try:
        reader.attach()
        witness.attach()
        reader.stop()
        refused = 0
        for block in range(12):
            body = reader.call(24, xr.addr(0, RAM + block * MIB) + struct.pack("<II", MIB, 1) + pattern(block) + b"\0")
            if body == INSUFFICIENT:
                refused += 1
            else:
                dl.check("write %d: count and status" % block, body, struct.pack("<II", MIB, 0))
        dl.check("1 MiB writes refused beside %d tricklers" % count, refused, 0)
        for block in range(12):
            first = block % 2 * 4
            seq = reader.start(25, xr.addr(0, RAM + first * MIB) + struct.pack("<II", 8 * MIB, 1) + b"\0")
            # Left unread for a moment: the answer waits in the server.
            time.sleep(0.2)
            body = reader.reply_to(25, seq)
            # The count of units, the units, the status.
            dl.check("read %d: count, length and status" % block,
                     (xr.words(body, 1)[0], len(body), body[-4:]), (8 * MIB, 8 * MIB + 8, struct.pack("<I", 0)))
            dl.check("read %d: the bytes written" % block, body[4:4 + MIB] == pattern(first), True)
        started = time.monotonic()
        dl.check("witness stop", witness.call(18), struct.pack("<I", 0))
        took = time.monotonic() - started
        dl.check("witness stop within %.1f s (took %.2f s)" % (STOP_SECONDS, took), took < STOP_SECONDS, True)
    except dl.PEER_ERRORS as exc:
        dl.failure("debuggers beside %d tricklers: %s" % (count, exc))
    done.set()
    ticker.join()
    print("tricklers sent %s bytes" % [t.sent for t in tricklers], flush=True)
    closed = sum(1 for t in tricklers if t.closed_by_host())
    # 64 bytes each hold nothing worth closing; most of a frame each leave
    # the answers no room but by closing one of them.
    dl.check("tricklers closed by the host", closed > 0, opening > 64)
    for t in tricklers:
        t.leave()
    reader.leave(False)
    witness.leave(False)
    if dl.failures:
        sys.exit(1)
    print("OK %d" % count)


if __name__ == "__main__":
    main()
