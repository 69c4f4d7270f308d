#!/usr/bin/python3
"""Independent client of the remote XOBA wire, sharing no code with the library:
frames are a signed 32-bit little-endian payload length and the payload; the
server greets with (0x58424931, channel id); words are little-endian u32;
peers of version 0x70001 and later wrap messages in (3, sequence number).

Usage: xoba_wire_client.py HOST PORT VERSION
Talks to the test server (bind kind 7; call 1000 echoes words reversed; call
1001 makes callback 4 with a counted text and a word, answered by word + 1).
Prints OK and exits 0 when every exchange matched.
"""
import socket
import struct
import sys

GREETING = 0x58424931


def fail(msg):
    print("FAIL: " + msg)
    sys.exit(1)


class Peer:
    def __init__(self, host, port, version):
        self.sock = socket.create_connection((host, port), timeout=10)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.version = version
        self.seq = 0

    def recv_exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                fail("connection closed after %d of %d bytes" % (len(data), n))
            data += chunk
        return data

    def read_frame(self):
        (length,) = struct.unpack("<i", self.recv_exact(4))
        if length < 0 or length > 1 << 20:
            fail("bad frame length %d" % length)
        return self.recv_exact(length)

    def send_frame(self, payload):
        self.sock.sendall(struct.pack("<i", len(payload)) + payload)

    def sequenced(self):
        return self.version >= 0x70001

    def send_words(self, words, seq=None):
        if self.sequenced():
            words = [3, self.seq if seq is None else seq] + list(words)
        self.send_frame(struct.pack("<%dI" % len(words), *words))

    def strip(self, payload):
        """Returns (sequence number or None, rest of the payload)."""
        if self.sequenced() and len(payload) >= 8 and struct.unpack_from("<I", payload)[0] == 3:
            return struct.unpack_from("<I", payload, 4)[0], payload[8:]
        return None, payload


def words(payload):
    if len(payload) % 4:
        fail("payload of %d bytes is not whole words" % len(payload))
    return list(struct.unpack("<%dI" % (len(payload) // 4), payload))


def main():
    host, port, version = sys.argv[1], int(sys.argv[2]), int(sys.argv[3], 0)
    p = Peer(host, port, version)

    greeting = p.read_frame()
    if len(greeting) != 8:
        fail("greeting of %d bytes" % len(greeting))
    word, channel = struct.unpack("<II", greeting)
    if word != GREETING:
        fail("greeting word 0x%08x" % word)
    if channel == 0:
        fail("channel id 0")

    # Bind (unsequenced: the server learns the version from it).
    p.send_frame(struct.pack("<II", 7, version))
    if words(p.read_frame()) != [7, 0]:
        fail("bind refused")

    # A frame of an unknown kind is dropped; the channel keeps working.
    p.send_frame(struct.pack("<II", 9, 9))

    # Echo: a call of id 1000 with three words.
    p.send_words([0, 1000, 3, 10, 20, 30], seq=41)
    seq, rest = p.strip(p.read_frame())
    if p.sequenced() and seq != 41:
        fail("echo reply sequence %r" % seq)
    if words(rest) != [0, 1000, 30, 20, 10, 0]:
        fail("echo reply %r" % words(rest))

    # A call that makes the server call back and wait for our answer.
    p.send_words([0, 1001, 41])
    seq, cb = p.strip(p.read_frame())
    kind, cbid, size = struct.unpack_from("<III", cb)
    if kind != 1 or cbid != 4:
        fail("callback kind %d id %d" % (kind, cbid))
    text = cb[12:12 + size].split(b"\0")[0]
    (value,) = struct.unpack_from("<I", cb, 12 + size)
    if text != b"ping" or value != 41:
        fail("callback arguments %r %d" % (text, value))
    if p.sequenced():
        if seq is None:
            fail("callback without sequence prefix")
        # A stale answer first: the server must discard it and keep waiting.
        p.send_words([2, 4, 999], seq=seq + 100)
    reply = [2, 4, value + 1]
    p.send_words(reply, seq=seq)
    seq2, rest = p.strip(p.read_frame())
    if words(rest) != [0, 1001, 42, 0]:
        fail("callback call reply %r" % words(rest))

    p.sock.close()
    print("OK channel=%d" % channel)


if __name__ == "__main__":
    main()
