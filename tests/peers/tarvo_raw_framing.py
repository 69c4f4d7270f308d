"""Raw TarvoJson and TarvoU64Json framing over a plain socket, sharing no code
with the library, shared by the TCP peers."""
import json
import socket
import struct


def connect(port, timeout=20):
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    s.settimeout(timeout)
    return s


def read_exact(s, n, data):
    while len(data) < n:
        chunk = s.recv(65536)
        if not chunk:
            raise EOFError("closed after %d of %d bytes" % (len(data), n))
        data += chunk
    return data


def read_raw_message(s, data, check):
    """One message from the stream: (kind "json" or "u64", payload, rest).
    check(what, got, want) is told about a missing LF or a wrong prefix."""
    data = read_exact(s, 10, data)
    if data.startswith(b"TarvoJson:"):
        while b":" not in data[10:]:
            data = read_exact(s, len(data) + 1, data)
        colon = data.index(b":", 10)
        n = int(data[10:colon])
        total = colon + 1 + n + 1
        data = read_exact(s, total, data)
        check("TarvoJson LF", data[total - 1:total], b"\n")
        return "json", data[colon + 1:colon + 1 + n], data[total:]
    data = read_exact(s, 17, data)
    check("TarvoU64Json prefix", data[:13], b"TarvoU64Json:")
    n = struct.unpack("<I", data[13:17])[0]
    total = 17 + n + 1
    data = read_exact(s, total, data)
    check("TarvoU64Json LF", data[total - 1:total], b"\n")
    return "u64", data[17:17 + n], data[total:]


class JsonStream:
    """A TarvoJson connection after the native handshake. check(what, got,
    want) is told about a wrong handshake answer and, with check_lf, about a
    message that does not end in LF."""

    def __init__(self, port, timeout, check, check_lf=False, chunk_size=65536):
        self.s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.data = b""
        self.check = check
        self.check_lf = check_lf
        self.chunk_size = chunk_size
        self.s.sendall(b"CONNECT / TarvoRpc/1.0\r\nSupported-Formats: TarvoJson\r\n\r\n")
        while b"\r\n\r\n" not in self.data:
            self.more()
        head, _, self.data = self.data.partition(b"\r\n\r\n")
        check("handshake", head.split(b"\r\n")[0], b"TarvoRpc/1.0 200 OK")

    def more(self):
        chunk = self.s.recv(self.chunk_size)
        if not chunk:
            raise EOFError("connection closed by the server")
        self.data += chunk

    def send(self, message):
        text = json.dumps(message).encode()
        self.s.sendall(b"TarvoJson:%d:" % len(text) + text + b"\n")

    def receive(self):
        """One TarvoJson message: "TarvoJson:" length ":" text LF."""
        while not (self.data.startswith(b"TarvoJson:") and b":" in self.data[10:]):
            self.more()
        colon = self.data.index(b":", 10)
        total = colon + 1 + int(self.data[10:colon]) + 1
        while len(self.data) < total:
            self.more()
        if self.check_lf:
            self.check("TarvoJson LF", self.data[total - 1:total], b"\n")
        message = json.loads(self.data[colon + 1:total - 1])
        self.data = self.data[total:]
        return message


def read_http_answer(s):
    """One HTTP answer: (the head up to the blank line, the body of its Content-Length), or None when the
    connection closes before a whole head."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(65536)
        if not chunk:
            return None
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":")[1])
    while len(rest) < length:
        chunk = s.recv(65536)
        if not chunk:
            break
        rest += chunk
    return head, rest[:length]
