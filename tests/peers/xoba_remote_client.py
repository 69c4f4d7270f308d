#!/usr/bin/python3
"""Independent debugger for the remote XOBA server, sharing no code with
the library: frames are a signed 32-bit little-endian length and the
payload of little-endian u32 words; the server greets with (0x58424931,
channel id); requests on an unbound channel are (0, id); (7, name) binds;
from version 0x70001 on calls and answers carry (3, sequence) in front.

Usage: xoba_remote_client.py HOST PORT
Expects the toy core "top.core0" (target "toycore"), whose profiling follows
the rules written in tests/support/RemoteXobaToyTarget.h, and "top.sysc0",
which has no profiling.
Prints OK and exits 0 when every exchange matched.
"""
import os
import pwd
import socket
import struct
import sys
import time

GREETING = 0x58424931


def fail(msg):
    print("FAIL: " + msg)
    sys.exit(1)


def check(cond, msg):
    if not cond:
        fail(msg)


def words(payload, n, off=0):
    return list(struct.unpack_from("<%dI" % n, payload, off))


def cstrings(payload, off, n):
    out = []
    for _ in range(n):
        end = payload.index(b"\0", off)
        out.append(payload[off:end].decode())
        off = end + 1
    return out, off


class Debugger:
    def __init__(self, host, port):
        self.sock = socket.create_connection((host, port), timeout=10)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.wrapped = False
        self.seq = 0
        self.callbacks = []
        greet = self.frame()
        check(len(greet) == 8 and words(greet, 1)[0] == GREETING, "greeting %r" % greet)

    def recv_exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                fail("connection closed")
            data += chunk
        return data

    def frame(self, timeout=10):
        self.sock.settimeout(timeout)
        (length,) = struct.unpack("<i", self.recv_exact(4))
        check(0 <= length < 1 << 26, "frame length %d" % length)
        return self.recv_exact(length)

    def send(self, payload):
        self.sock.sendall(struct.pack("<i", len(payload)) + payload)

    def unwrap(self, p):
        """A frame's kind, id, sequence number (None unless wrapped) and body."""
        seq = None
        if self.wrapped and words(p, 1)[0] == 3:
            seq = words(p, 1, 4)[0]
            p = p[8:]
        kind, cid = words(p, 2)
        return kind, cid, seq, p[8:]

    def send_call(self, cid, args=b""):
        """Sends a call without waiting for its answer."""
        self.seq += 1
        head = struct.pack("<II", 0, cid)
        if self.wrapped:
            head = struct.pack("<II", 3, self.seq) + head
        self.send(head + args)

    def call(self, cid, args=b""):
        """Sends a call, returns the results after (0, id); callbacks that
        arrive meanwhile are kept."""
        self.send_call(cid, args)
        while True:
            kind, rid, seq, body = self.unwrap(self.frame())
            if kind == 1:
                self.callbacks.append((rid, body, seq))
                continue
            check(kind == 0 and rid == cid, "answer %d,%d to call %d" % (kind, rid, cid))
            if self.wrapped:
                check(seq == self.seq, "sequence %r, sent %d" % (seq, self.seq))
            return body

    def next_callback(self, timeout=5):
        """The next frame, which must be a callback: (id, body, sequence)."""
        kind, cid, seq, body = self.unwrap(self.frame(timeout))
        check(kind == 1, "expected a callback, got kind %d" % kind)
        return cid, body, seq

    def callback(self, timeout=5):
        if self.callbacks:
            return self.callbacks.pop(0)
        return self.next_callback(timeout)

    def no_callback(self, wait=0.3):
        if self.callbacks:
            fail("extra callback %r" % (self.callbacks[0],))
        self.sock.settimeout(wait)
        try:
            data = self.sock.recv(4)
        except socket.timeout:
            return
        fail("unexpected frame %r" % data)

    def answer(self, cid, seq, body):
        head = struct.pack("<II", 2, cid)
        if seq is not None:
            head = struct.pack("<II", 3, seq) + head
        self.send(head + body)

    def bypass(self, text, max_response=0):
        # bounded text: the length counts the terminating zero
        cmd = text.encode() + b"\0"
        return self.call(6, struct.pack("<I", len(cmd)) + cmd + struct.pack("<I", max_response))

    def conn(self, cid, extra=b""):
        self.send(struct.pack("<II", 0, cid) + extra)
        p = self.frame()
        return p

    def bind(self, name):
        self.send(struct.pack("<I", 7) + name.encode() + b"\0")


def addr(space, address):
    # XOBAAddrComplete_t from 7.1: overlay, space, address (8 bytes)
    return struct.pack("<IIQ", 0, space, address)


def process_header(texts):
    """hostname, working directory, user, start time, simulator type: this
    process runs where the server runs, as the same user."""
    check(texts[1] == os.getcwd(), "working directory %r" % texts[1])
    check(texts[2] == pwd.getpwuid(os.getuid()).pw_name, "user %r" % texts[2])
    check(texts[4] == "tlvr", "simulator type %r" % texts[4])


def counted(text):
    raw = text.encode() + b"\0"
    return struct.pack("<I", len(raw)) + raw


# Profiling calls of a 7.x debugger, each with arguments that a target
# without profiling answers with status 4 and empty results in the reply's
# own form.
EMPTY_PROFILING = (
    (32, struct.pack("<II", 1, 0), struct.pack("<I", 4)),
    (33, struct.pack("<I", 1), struct.pack("<I", 4)),
    (34, struct.pack("<III", 1, 2, 3), struct.pack("<I", 4)),
    (35, struct.pack("<II", 0, 4), struct.pack("<III", 0, 0, 4)),
    (36, struct.pack("<II", 0, 4), struct.pack("<III", 0, 0, 4)),
    (37, struct.pack("<II", 0, 4), struct.pack("<II", 0, 4)),
    (119, struct.pack("<II", 0, 0), struct.pack("<II", 0, 4)),
    (120, struct.pack("<II", 0, 0), struct.pack("<II", 0, 4)),
    (121, struct.pack("<IIQI", 0, 0, 0x40, 3), struct.pack("<II", 0, 4)),
    (122, struct.pack("<IIQI", 0, 0, 0x40, 0), struct.pack("<II", 0, 4)),
    (123, struct.pack("<QI", 0x40, 3), struct.pack("<II", 0, 4)),
    (124, struct.pack("<QI", 0x40, 0), struct.pack("<II", 0, 4)),
    (125, b"", struct.pack("<II", 0, 4)),
    (126, struct.pack("<I", 3), struct.pack("<II", 0, 4)),
    (127, struct.pack("<I", 0), struct.pack("<II", 0, 4)),
    (128, struct.pack("<I", 0), struct.pack("<II", 0, 4)),
    (146, counted("bus") + struct.pack("<I", 3), struct.pack("<I", 4)),
    (147, counted("bus"), struct.pack("<I", 4)),
    (148, b"", struct.pack("<I", 4)),
    (149, b"", struct.pack("<I", 4)),
)


def no_profiling_checks(d):
    """d: bound to a target without profiling, at 7.1."""
    for cid, args, reply in EMPTY_PROFILING:
        p = d.call(cid, args)
        check(p == reply, "profiling call %d without profiling: %r" % (cid, p))


def profiling_checks(d):
    """d: bound to the toy core at 7.1; its rules are in RemoteXobaToyTarget.h."""
    ok = struct.pack("<I", 0)
    setup = struct.pack("<IIIQQ", 1, 2, 3, 4, 5) * 2
    check(d.call(32, struct.pack("<II", 5, 2) + setup) == ok, "set-up")
    check(d.call(33, struct.pack("<I", 9)) == ok, "control")
    check(d.call(34, struct.pack("<III", 1, 2, 3)) == ok, "trace control")
    p = d.call(35, struct.pack("<II", 1, 10))
    check(p == struct.pack("<II3QI", 7, 3, 1001, 1002, 1003, 0), "execution %r" % p)
    p = d.call(36, struct.pack("<II", 0, 2))
    check(p == struct.pack("<II2QI", 9, 2, 2000, 2001, 0), "memory %r" % p)
    p = d.call(37, struct.pack("<II", 0, 5))
    check(p == struct.pack("<IIIQIIII", 3, 0, 7, 0x1122334455, 1, 8, 2, 0), "trace %r" % p)
    p = d.call(119, struct.pack("<II", 10, 2) + struct.pack("<IQQ", 1, 0, 0) + struct.pack("<IQQ", 4, 0, 0))
    check(p == struct.pack("<I", 2) + struct.pack("<IQQ", 1, 12, 3) + struct.pack("<IQQ", 4, 18, 12) + ok,
          "register accesses %r" % p)
    p = d.call(120, struct.pack("<II", 0, 3) + struct.pack("<IQQ", 1, 2, 3) * 3)
    check(p == struct.pack("<II", 3, 0), "set register accesses %r" % p)
    p = d.call(121, addr(2, 0x500) + struct.pack("<I", 5))
    check(p == struct.pack("<I", 2) + struct.pack("<QQQ", 0x500, 1, 2) + struct.pack("<QQQ", 0x501, 2, 2) + ok,
          "memory accesses %r" % p)
    p = d.call(122, addr(2, 0x500) + struct.pack("<I", 1) + struct.pack("<QQQ", 0x500, 1, 2))
    check(p == struct.pack("<II", 1, 0), "set memory accesses %r" % p)
    p = d.call(123, struct.pack("<QI", 0x40, 3))
    check(p == struct.pack("<I3QI", 3, 0x40, 0x41, 0x42, 0), "address frequencies %r" % p)
    p = d.call(124, struct.pack("<QI", 0x40, 2) + struct.pack("<QQ", 1, 2))
    check(p == struct.pack("<II", 2, 0), "set address frequencies %r" % p)
    check(d.call(125) == struct.pack("<II", 3, 0), "number of instructions")
    p = d.call(126, struct.pack("<I", 5))
    want = struct.pack("<I", 3)
    for i in range(3):
        want += struct.pack("<I", i) + b"op%d\0" % i + b"op%d r%d\0" % (i, i) + struct.pack("<Q", 0)
    check(p == want + ok, "instruction results %r" % p)
    p = d.call(127, struct.pack("<III", 2, 1, 2))
    check(p == struct.pack("<IQQI", 2, 105, 205, 0), "instruction frequencies %r" % p)
    p = d.call(128, struct.pack("<IIQ", 1, 1, 9))
    check(p == struct.pack("<II", 1, 0), "set instruction frequencies %r" % p)
    check(d.call(146, counted("bus") + struct.pack("<I", 3)) == ok, "register a resource")
    check(d.call(147, counted("nothing")) == struct.pack("<I", 3), "unregister an unknown resource")
    check(d.call(148) == ok, "register the profiling callbacks")
    check(d.bypass("profile") == ok, "model reports")
    cid, body, _ = d.callback()
    check(cid == 150 and body == counted("bus") + struct.pack("<I", 3), "resource access %d %r" % (cid, body))
    cid, body, _ = d.callback()
    hazard = struct.pack("<IIQ", 1, 2, 77) + b"op1".ljust(1024, b"\0") + b"op2".ljust(1024, b"\0")
    check(cid == 151 and body == hazard, "register hazard %d %r" % (cid, body[:16]))
    check(d.call(149) == ok, "unregister the profiling callbacks")
    check(d.call(149) == struct.pack("<I", 3), "unregister them again")
    check(d.bypass("profile") == ok, "model reports to nobody")
    d.no_callback()


def connection_requests(d, port):
    check(d.conn(3) == struct.pack("<III", 0, 3, 0), "heartbeat")
    p = d.conn(9)
    check(p[:12] == struct.pack("<III", 0, 9, 24) and p[12:] == b"SUPPORTS_XOBA20_FACTORY\0", "features %r" % p)
    check(d.conn(10) == struct.pack("<III", 0, 10, 2), "unknown request")
    # short list
    p = d.conn(1)
    check(words(p, 3)[:2] == [0, 1], "short list head")
    texts, off = cstrings(p, 12, 5)
    process_header(texts)
    (n,) = words(p, 1, off)
    off += 4
    names = []
    for _ in range(n):
        (ident, kind), off = cstrings(p, off, 2)
        (iport,) = words(p, 1, off)
        off += 4
        check(iport == port, "port-map port %d" % iport)
        names.append((ident, kind))
    check(("top.core0", "toycore") in names and ("top.sysc0", "systemc_model") in names, "targets %r" % names)
    for cid, extra, reply_id in ((2, b"", 2), (6, struct.pack("<I", 1), 6), (6, struct.pack("<I", 0), 8)):
        p = d.conn(cid, extra)
        check(words(p, 2) == [0, reply_id], "list %d head" % cid)
        check(b"top.core0\0" in p and b"top.sysc0\0" in p and struct.pack("<I", port) in p, "list %d" % cid)
    p = d.conn(4)
    check(struct.pack("<II", port, 0) == p[-8:], "process list port")
    d.bind("no.such.target")
    check(d.conn(3) == struct.pack("<III", 0, 3, 0), "heartbeat after unknown bind")
    d.bind("top.core0")
    check(d.frame() == struct.pack("<II", 7, 0), "bind answer")


def main():
    host, port = sys.argv[1], int(sys.argv[2])
    a = Debugger(host, port)
    connection_requests(a, port)
    check(a.bypass("TVDI_VERSION 7.1") == struct.pack("<I", 0), "version answer")
    a.wrapped = True
    p = a.call(2)
    check(b"toycore\0" in p and words(p, 1, len(p) - 4)[0] == 0, "features")
    check(a.call(4, bytes([1] * 16)) == struct.pack("<I", 0), "addcallback")
    profiling_checks(a)
    p = a.call(27, struct.pack("<II", 0, 8))
    check(words(p, 2) == [1, 0] and b"core\0" in p, "register groups status first")
    regs = b"".join(struct.pack("<I", n) + bytes(16) + struct.pack("<HBI", 0, 0, 0) for n in range(5))
    p = a.call(31, struct.pack("<I", 5) + regs + b"\0")
    check(words(p, 1)[0] == 5 and words(p, 1, len(p) - 4)[0] == 0, "register read")
    values = [struct.unpack_from("<Q", p, 4 + i * 27 + 4)[0] for i in range(5)]
    check(values == [0x100, 0x101, 0x102, 0x103, 0], "registers %r" % values)
    data = bytes(range(16))
    p = a.call(24, addr(0, 0x200) + struct.pack("<II", 16, 1) + data + b"\0")
    check(p == struct.pack("<II", 16, 0), "memory write %r" % p)
    p = a.call(25, addr(0, 0x200) + struct.pack("<II", 16, 1) + b"\0")
    check(p == struct.pack("<I", 16) + data + struct.pack("<I", 0), "memory read %r" % p)
    bpt = (addr(0, 0x40) + struct.pack("<QI", 0, 1) + bytes(1024) + b"\0" +
           struct.pack("<IQIII", 0, 0, 0, 0, 0) + struct.pack("<III", 0, 0, 0) + b"\0" + struct.pack("<I", 0))
    p = a.call(8, bpt)
    check(words(p, 2) == [1, 0], "breakpoint set %r" % p)
    check(a.call(17) == struct.pack("<I", 0), "continue")
    cid, body, _ = a.callback()
    check(cid == 5 and words(body, 2) == [0, 1], "modeChange on the breakpoint: %d %r" % (cid, body))
    check(a.call(15, struct.pack("<I", 1) + b"\0\0") == struct.pack("<I", 0), "single step")
    p = a.call(158, struct.pack("<IQII", 0, 0x40, 0, 2))
    check(words(p, 1)[0] == 2 and b"tnop 0\0" in p and words(p, 1, len(p) - 4)[0] == 0, "disassembly %r" % p)
    # id 172: plain and wrapped
    a.send(struct.pack("<II", 0, 172))
    check(a.frame() == struct.pack("<III", 0, 172, 2), "plain 172")
    a.send(struct.pack("<IIII", 3, 9, 0, 172))
    check(a.frame() == struct.pack("<IIIII", 3, 9, 0, 172, 2), "wrapped 172")
    # bounds
    p = a.call(25, addr(0, 0) + struct.pack("<II", 0x10000000, 1) + b"\0")
    check(p == struct.pack("<II", 0, 9), "oversized read %r" % p)
    big = "x" * 100000  # 100001 bytes with its zero
    p = a.bypass(big, 4)
    check(p == bytes(4) + struct.pack("<I", 3), "oversized bypass %r" % p)

    # a second debugger at 0x60000 on the same target
    b = Debugger(host, port)
    b.bind("top.core0")
    check(b.frame() == struct.pack("<II", 7, 0), "second bind")
    check(b.bypass("TVDI_VERSION 6") == struct.pack("<I", 0), "second version")
    check(b.call(4, bytes([1] * 16)) == struct.pack("<I", 0), "second addcallback")
    # a second registration makes a second object: a gets the refresh twice
    check(a.call(4, bytes([1] * 16)) == struct.pack("<I", 0), "repeated addcallback")
    check(a.bypass("refresh") == struct.pack("<I", 0), "refresh")
    for _ in range(2):
        cid, body, _ = a.callback()
        check(cid == 13 and words(body, 1) == [0], "refresh for 7.1: %d" % cid)
    cid, body, _ = b.callback()
    check(cid == 5 and words(body, 2) == [0, 0], "refresh as modeChange for 6.0: %d" % cid)
    a.no_callback()
    b.no_callback()

    # console input: a holds its answer while b is served
    check(a.bypass("input 8") == struct.pack("<I", 0), "input request")
    cid, body, seq = a.callback()
    check(cid == 1 and words(body, 2) == [0, 8], "appliInput %d %r" % (cid, body))
    start = time.monotonic()
    p = b.call(25, struct.pack("<IIQ", 0, 0, 0x200) + struct.pack("<II", 4, 1) + b"\0")
    check(p == struct.pack("<I", 4) + data[:4] + struct.pack("<I", 0), "b's read while a holds")
    check(time.monotonic() - start < 0.9, "b waited %.2f s" % (time.monotonic() - start))
    time.sleep(1.0)
    a.answer(1, seq, struct.pack("<II", 0, 0))
    check(a.call(107, struct.pack("<I", 0xFFFFFFFF)) == struct.pack("<I", 0), "notify input")
    cid, body, seq = a.callback()
    check(cid == 1, "second appliInput %d" % cid)
    a.answer(1, seq, struct.pack("<II", 0, 100) + b"abcdefghij")
    p = a.bypass("lastinput", 32)
    check(p[:9] == b"abcdefgh\0", "clamped input %r" % p[:12])

    # a target without profiling: below 7.0 the instruction count alone, then
    # every profiling call in its empty form
    c = Debugger(host, port)
    c.bind("top.sysc0")
    check(c.frame() == struct.pack("<II", 7, 0), "bind the model")
    check(c.bypass("TVDI_VERSION 6") == struct.pack("<I", 0), "model version 6")
    check(c.call(125) == struct.pack("<I", 0), "number of instructions for 6.0")
    check(c.bypass("TVDI_VERSION 7.1") == struct.pack("<I", 0), "model version 7.1")
    c.wrapped = True
    no_profiling_checks(c)
    print("OK")


if __name__ == "__main__":
    main()
