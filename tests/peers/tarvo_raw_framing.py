"""Raw TarvoJson and TarvoU64Json framing over a plain socket, from the wire
description, shared by the TCP peers."""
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
