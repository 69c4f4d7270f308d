#!/usr/bin/python3
"""The header bounds and the log of the Tarvo TCP server's wire, as a user
meets them with curl and plain sockets.

tarvo_wire_bounds.py MODE PLATFORM PROGRAMS
    Starts PLATFORM (the sample platform) quiet (-q) on PROGRAMS/spin.elf
    with its Tarvo server, then by MODE:
    http       on one keep-alive HTTP connection, a registration and then a
               request whose header is 20 KB: the second is answered 431 and
               the connection closes within 10 s, with a log line that names
               the connection; the same with curl (two requests on one
               connection, which must end with the statuses 200 and 431), and
               a later request that is not JSON answered 415 without leaving
               curl waiting.
    pipeline   on one HTTP connection, after a registration, in one write: a
               request the simulation thread answers, one that is not JSON,
               a notification, a second request and one whose header is 20 KB:
               the answers come in that order (200, 415, 204, 200, 431), each
               the answer of its own request, and then the connection closes.
    handshake  native handshakes of 16384 bytes (taken: 200) and of 16385,
               20,000, 100,000 and 200,000 bytes (refused: 400), each sent in
               one write, and the 20,000-byte one in two writes: the bound is
               the same whatever the reads.
    flood      37 MiB of junk on each of three connections: "POST \\r" after a
               request that is read, "POST \\r\\n\\r\\n" after one, and garbage
               after the native handshake; then 20,000 requests that are
               refused (their caller is not registered), each answered; the
               connection still registers and the host shuts down with
               status 0, having written less than 1 MB in all.
Prints "OK <n>" on success, else the failures (exit status 1).
"""
import json
import os
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import loopback_ports  # noqa: E402
import tarvo_raw_framing as raw_framing  # noqa: E402
import tarvo_sim_client as sim  # noqa: E402

check = sim.check
FLOOD = 37 << 20
REFUSED = 20000
REGISTER = {"jsonrpc": "2.0", "id": 1, "method": "instanceRegistry_registerInstance",
            "params": {"instId": 0, "instName": "client.bounds"}}


class Host:
    """The host, with a thread that reads all it writes: its size, and the first 2 MB of it."""

    def __init__(self, platform, programs):
        self.p = subprocess.Popen([platform, "-q", "--tarvo-server", "--print-port-number"] +
                                  loopback_ports.tarvo_options() + [os.path.join(programs, "spin.elf")],
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.size = 0
        self.text = b""
        self.port = None
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()
        end = time.monotonic() + 60
        while self.port is None and time.monotonic() < end and self.reader.is_alive():
            time.sleep(0.05)
            with self.lock:
                for line in self.text.split(b"\n"):
                    if line.startswith(b"Tarvo server started listening to port "):
                        self.port = int(line.split()[-1])

    def read(self):
        while True:
            chunk = self.p.stdout.read1(1 << 20)
            if not chunk:
                return
            with self.lock:
                self.size += len(chunk)
                if len(self.text) < (2 << 20):
                    self.text += chunk

    def output(self):
        with self.lock:
            return self.text.decode(errors="replace")

    def shut_down(self):
        """Asks the host to end over a new native connection; its exit status."""
        try:
            s = raw_framing.JsonStream(self.port, 30, check)
            s.send(REGISTER)
            me = s.receive()["result"]["instId"]
            s.send({"jsonrpc": "2.0", "id": (me << 32) | 1, "method": "simulation_requestShutdown",
                    "params": {"instId": 0}})
            s.receive()
        except (OSError, EOFError, KeyError, ValueError) as e:
            sim.failures.append("shutdown request: %r" % e)
            self.p.kill()
        try:
            status = self.p.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.p.kill()
            status = "still running after 60 s"
            self.p.wait()
        self.reader.join(timeout=30)
        return status


def post(body, headers=b"Content-Type: application/json\r\n"):
    return b"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + b"Content-Length: %d\r\n\r\n" % len(body) + body


def closed_within(s, seconds):
    """True when the peer closes the connection within seconds (what it sends before is read)."""
    s.settimeout(seconds)
    try:
        while s.recv(65536):
            pass
        return True
    except socket.timeout:
        return False
    except OSError:
        return True


def run_http(host):
    pad = b"X-Pad: " + b"a" * 20000 + b"\r\n"
    s = socket.create_connection(("127.0.0.1", host.port), timeout=10)
    s.sendall(post(json.dumps(REGISTER).encode()))
    first = raw_framing.read_http_answer(s)
    check("socket: first answer", first is not None and first[0].startswith(b"HTTP/1.1 200 OK"), True)
    check("socket: registered", first is not None and "result" in json.loads(first[1]), True)
    start = time.monotonic()
    s.sendall(post(b"{}", b"Content-Type: application/json\r\n" + pad))
    try:
        second = raw_framing.read_http_answer(s)
    except socket.timeout:
        second = None
    check("socket: a 20 KB header is answered", second is not None and second[0].split(b"\r\n")[0],
          b"HTTP/1.1 431 Request Header Fields Too Large")
    check("socket: and the connection closes", closed_within(s, 10), True)
    check("socket: within 10 s", time.monotonic() - start < 10, True)
    s.close()

    url = "http://127.0.0.1:%d/" % host.port
    register = json.dumps(dict(REGISTER, params=dict(REGISTER["params"], instName="client.curl")))
    json_type = ["-H", "Content-Type: application/json"]
    for what, second, want in [("a 20 KB header", json_type + ["-H", "X-Pad: " + "a" * 20000], "200 431"),
                               ("a body that is not JSON", ["-H", "Content-Type: text/plain"], "200 415")]:
        start = time.monotonic()
        each = ["-sS", "--http1.1", "-m", "20", "-o", "/dev/null", "-w", "%{http_code} "]
        r = subprocess.run(["curl"] + each + json_type + ["-d", register, url, "--next"] + each + second +
                           ["-d", "{}", url], capture_output=True, text=True)
        check("curl, %s: statuses" % what, r.stdout.split(), want.split())
        check("curl, %s: ends at once" % what, time.monotonic() - start < 10, True)
        check("curl, %s: status" % what, (r.returncode, r.stderr), (0, ""))
    time.sleep(0.5)
    out = host.output()
    lines = [l for l in out.splitlines() if "Parse error in parsing HTTP header" in l]
    check("the refusals are logged", len(lines), 2)
    check("naming their connection", all("socket:tcpclient=127.0.0.1:" in l for l in lines), True)
    check("no garbage skipped", "bytes of received garbage" in out, False)
    return 3


def run_pipeline(host):
    s = socket.create_connection(("127.0.0.1", host.port), timeout=10)
    s.sendall(post(json.dumps(REGISTER).encode()))
    first = raw_framing.read_http_answer(s)
    me = json.loads(first[1])["result"]["instId"]
    get_list = {"jsonrpc": "2.0", "id": (me << 32) | 2, "method": "instanceRegistry_getList", "params": {"instId": 0}}
    ping = {"jsonrpc": "2.0", "id": (me << 32) | 3, "method": "instance_ping", "params": {"instId": 0}}
    note = {"jsonrpc": "2.0", "method": "instance_ping", "params": {"instId": 0}}
    pad = b"X-Pad: " + b"a" * 20000 + b"\r\n"
    s.sendall(post(json.dumps(get_list).encode()) + post(b"{}", b"Content-Type: text/plain\r\n") +
              post(json.dumps(note).encode()) + post(json.dumps(ping).encode()) +
              post(b"{}", b"Content-Type: application/json\r\n" + pad))
    # All it sends until it closes, then cut into answers.
    data = b""
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    except socket.timeout:
        sim.failures.append("the connection still open after 10 s")
    answers = []
    while b"\r\n\r\n" in data:
        head, _, data = data.partition(b"\r\n\r\n")
        length = 0
        for line in head.split(b"\r\n")[1:]:
            if line.lower().startswith(b"content-length:"):
                length = int(line.split(b":")[1])
        body, data = data[:length], data[length:]
        answers.append((head.split(b"\r\n")[0].decode(), json.loads(body).get("id") if body else None))
    s.close()
    check("the answers, in the order of their requests", answers,
          [("HTTP/1.1 200 OK", get_list["id"]), ("HTTP/1.1 415 Unsupported Media Type", None),
           ("HTTP/1.1 204 No Content", None), ("HTTP/1.1 200 OK", ping["id"]),
           ("HTTP/1.1 431 Request Header Fields Too Large", None)])
    return 1


def run_handshake(host):
    def handshake(size, pieces=1):
        head = b"CONNECT / TarvoRpc/1.0\r\nSupported-Formats: TarvoJson\r\nX-Pad: "
        request = head + b"a" * (size - len(head) - 4) + b"\r\n\r\n"
        s = socket.create_connection(("127.0.0.1", host.port), timeout=10)
        at = 0
        try:
            for i in range(pieces):
                end = len(request) if i == pieces - 1 else at + len(request) // pieces
                s.sendall(request[at:end])
                at = end
                time.sleep(0.2)
        except OSError:
            pass  # refused before all of it was sent
        answer = b""
        try:
            while b"\r\n\r\n" not in answer:
                chunk = s.recv(4096)
                if not chunk:
                    break
                answer += chunk
        except OSError:
            pass
        s.close()
        return answer.split(b"\r\n")[0]

    ok = b"TarvoRpc/1.0 200 OK"
    refused = b"TarvoRpc/1.0 400 Bad Request (header too large)"
    cases = [(16384, 1, ok), (16385, 1, refused), (20000, 1, refused), (100000, 1, refused), (200000, 1, refused),
             (20000, 2, refused), (16384, 2, ok)]
    for size, pieces, want in cases:
        check("a handshake of %d bytes in %d writes" % (size, pieces), handshake(size, pieces), want)
    return len(cases)


def run_flood(host):
    request = post(json.dumps(REGISTER).encode())

    def flood(what, opening, unit):
        s = socket.create_connection(("127.0.0.1", host.port), timeout=60)
        start = time.monotonic()
        block = unit * ((1 << 20) // len(unit))
        sent = 0
        try:
            s.sendall(opening)
            while sent < FLOOD:
                s.sendall(block)
                sent += len(block)
        except OSError:
            pass  # closed by the server: the rest is not needed
        s.close()
        print("%s: %d bytes sent in %.1f s" % (what, sent, time.monotonic() - start))

    flood("POST \\r after a request", request, b"POST \r")
    flood("POST \\r\\n\\r\\n after a request", request, b"POST \r\n\r\n")
    flood("garbage after the native handshake", b"CONNECT / TarvoRpc/1.0\r\nSupported-Formats: TarvoJson\r\n\r\n",
          b"Tarvo")
    # Requests the server refuses, each answered: the lines they cause are
    # counted as the framing's are.
    c = raw_framing.JsonStream(host.port, 60, check)
    refused = {"jsonrpc": "2.0", "id": (77 << 32) | 1, "method": "instance_ping", "params": {"instId": 0}}
    text = json.dumps(refused).encode()
    frame = b"TarvoJson:%d:" % len(text) + text + b"\n"
    sender = threading.Thread(target=lambda: c.s.sendall(frame * REFUSED), daemon=True)
    sender.start()
    answers = 0
    while answers < REFUSED and "error" in c.receive():
        answers += 1
    sender.join()
    print("refused requests: %d bytes sent, %d answered" % (len(frame) * REFUSED, answers))
    check("every refused request answered", answers, REFUSED)
    c.send(REGISTER)
    check("a registration afterwards", "result" in c.receive(), True)
    c.s.close()
    return 4


def main():
    mode, platform, programs = sys.argv[1], sys.argv[2], sys.argv[3]
    host = Host(platform, programs)
    if host.port is None:
        host.p.kill()
        sim.failures.append("no port printed: " + host.output()[-2000:])
        return sim.report(0)
    n = 0
    try:
        n = {"http": run_http, "pipeline": run_pipeline, "handshake": run_handshake, "flood": run_flood}[mode](host)
    except (OSError, EOFError, ValueError, KeyError) as e:
        sim.failures.append("%s: %r" % (mode, e))
    status = host.shut_down()
    out = host.output()
    check("host exit status", status, 0)
    check("no sanitizer report", "ERROR: AddressSanitizer" in out or "runtime error:" in out, False)
    print("the host wrote %d bytes" % host.size)
    if mode == "flood":
        check("the host wrote less than 1 MB", host.size < 1000000, True)
    if sim.failures:
        sim.failures.append("host output: " + out[-3000:])
    return sim.report(n)


if __name__ == "__main__":
    sys.exit(main())
