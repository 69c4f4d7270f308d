#!/usr/bin/python3
"""What the XOBA session checkers share: a sample-platform host they start
themselves (toy_platform -I -S -p, its output in a file), its resources as
/proc tells them, and a debugger of the remote XOBA server, sharing no code
with the library, that checks that every frame it gets is its own and that
every frame comes whole within its time-out.

Frames: a signed 32-bit little-endian length, then little-endian u32 words;
the server greets with (0x58424931, channel id); (7, name) binds; once the
debugger has asked for version 7.1, calls and answers carry (3, sequence)
in front, callbacks are (1, id) and answers (0, id).
"""
import os
import re
import socket
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import loopback_ports  # noqa: E402

GREETING = 0x58424931
MAX_FRAME = 64 << 20
# Calls: the numbers of the XOBA functions on the wire.
ADD_CALLBACK, BYPASS, BPT_SET, BPT_CLEAR = 4, 6, 8, 9
GET_MODE, SINGLE_STEP, CONTINUE, STOP = 14, 15, 17, 18
MEM_WRITE, MEM_READ, REG_WRITE, REG_READ = 24, 25, 30, 31
INSTRUCTION_COUNT, GET_PC = 113, 115
MODE_CHANGE = 5
# Modes and statuses.
MODE_STOP, MODE_RUN, MODE_BPT = 0, 1, 2
STATUS_OK, STATUS_TARGET_BUSY = 0, 8
# The sample core's PC register number.
PC_REGISTER = 4

_lock = threading.Lock()
failures = []


def failure(text):
    """Kept and printed at once, so that a driver that is ended still tells its story."""
    with _lock:
        failures.append(text[:800])
    print("FAIL: " + text[:800], flush=True)


def check(what, got, want):
    if got != want:
        failure("%s: got %r, want %r" % (what, got, want))
        return False
    return True


def note(text):
    print(text, flush=True)


class Closed(Exception):
    """The host closed the connection."""


class Silent(Exception):
    """Nothing, or only part of a frame, came within the time-out."""


def words(payload, n, off=0):
    return list(struct.unpack_from("<%dI" % n, payload, off))


def addr(space, address):
    return struct.pack("<IIQ", 0, space, address)


def bpt_request(address):
    """A program breakpoint at address of space 0."""
    return (addr(0, address) + struct.pack("<QI", 0, 1) + bytes(1024) + b"\0" +
            struct.pack("<IQIII", 0, 0, 0, 0, 0) + struct.pack("<III", 0, 0, 0) + b"\0" + struct.pack("<I", 0))


# ---- the host

class Host:
    """toy_platform -I -S -p on spin.elf, held for its debuggers."""

    def __init__(self, platform, programs, scratch, mem_size=1 << 20, cores=1, env=None):
        self.out_path = os.path.join(scratch, "host.out")
        e = dict(os.environ)
        e.pop("TARVO_START_SERVER", None)
        e.pop("TARVO_ALLOW_REMOTE_CONNECTION", None)
        e["TOLVARPATH"] = scratch
        # Memory an address-sanitized host frees stays resident in its
        # quarantine (256 MiB unless asked): a small one keeps what the
        # host holds readable from its resident size.
        e["ASAN_OPTIONS"] = e.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=16"
        e.update(env or {})
        argv = [platform]
        if cores > 1:
            argv += ["--cores", str(cores)]
        argv += ["-I", "-S", "-p"] + loopback_ports.server_options()
        for c in range(cores):
            argv += ["-C", "top.core%d.mem_size=%#x" % (c, mem_size)]
        argv.append(os.path.join(programs, "spin.elf"))
        self.out = open(self.out_path, "wb")
        self.proc = subprocess.Popen(argv, stdout=self.out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=e)
        self.pid = self.proc.pid
        self.tarvo = self.port("Tarvo")
        self.xoba = self.port("XOBA")

    def text(self):
        with open(self.out_path, "rb") as f:
            return f.read().decode(errors="replace")

    def port(self, server, seconds=60):
        pattern = re.compile(server + r" server started listening to port ([0-9]+)\n")
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            m = pattern.search(self.text())
            if m:
                return int(m.group(1))
            if self.proc.poll() is not None:
                break
            time.sleep(0.05)
        raise Closed("the host printed no %s port:\n%s" % (server, self.text()[-3000:]))

    def wait_end(self, seconds):
        try:
            return self.proc.wait(seconds)
        except subprocess.TimeoutExpired:
            return None

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.out.close()

    def reports(self):
        """Sanitizer and error lines of the host's output."""
        return [line for line in self.text().splitlines()
                if any(m in line for m in ("Sanitizer", "runtime error", "ERROR", "Fatal", "Exception"))]


def resources(pid):
    """Resident MiB, threads, descriptors."""
    with open("/proc/%d/status" % pid) as f:
        rss = [int(line.split()[1]) for line in f if line.startswith("VmRSS:")][0] // 1024
    return rss, len(os.listdir("/proc/%d/task" % pid)), len(os.listdir("/proc/%d/fd" % pid))


def peak_mib(pid):
    with open("/proc/%d/status" % pid) as f:
        return [int(line.split()[1]) for line in f if line.startswith("VmHWM:")][0] // 1024


def reset_peak(pid):
    with open("/proc/%d/clear_refs" % pid, "w") as f:
        f.write("5")


def settled(pid, base, margins, seconds=15.0):
    """Resources once departed connections have been taken down (their
    threads, descriptors and buffers go a little after the peer)."""
    deadline = time.monotonic() + seconds
    now = resources(pid)
    while time.monotonic() < deadline and any(n > b + m for n, b, m in zip(now, base, margins)):
        time.sleep(0.2)
        now = resources(pid)
    return now


def check_flat(pid, base, margins, what):
    now = settled(pid, base, margins)
    note("resources: %s: %d MiB resident, %d threads, %d descriptors (start %d, %d, %d)" % ((what,) + now + base))
    for name, n, b, m in zip(("resident MiB", "threads", "descriptors"), now, base, margins):
        check("%s %s (start %d, margin %d)" % (name, what, b, m), n <= b + m, True)


class PeakWatch(threading.Thread):
    """Samples the host's resident size (its VmHWM misses nothing between samples)."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid = pid
        self.peak = 0
        self.done = threading.Event()

    def run(self):
        while not self.done.is_set():
            try:
                self.peak = max(self.peak, peak_mib(self.pid))
            except (OSError, IndexError):
                return
            self.done.wait(0.1)

    def stop(self):
        self.done.set()
        self.join(5)
        try:
            self.peak = max(self.peak, peak_mib(self.pid))
        except (OSError, IndexError):
            pass
        return self.peak


# ---- a debugger

class Debugger:
    """One connection to the remote XOBA server. Frames it gets must be its
    own: answers only to sequence numbers it sent and has not had answered,
    callbacks only once it registered its callbacks."""

    def __init__(self, port, tag, rcvbuf=None, timeout=30.0):
        self.who = "debugger %d" % tag
        self.timeout = timeout
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if rcvbuf:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        self.sock.settimeout(timeout)
        self.sock.connect(("127.0.0.1", port))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buf = bytearray()
        self.wrapped = False
        self.attached = False
        # Sequence numbers of each debugger are its own range.
        self.seq = tag * 1000000
        self.pending = {}
        self.answers = {}
        self.callbacks = []
        self.closed = False
        # How it reads: bytes per receive and a pause after each.
        self.pace = (1 << 20, 0.0)
        greet = self.frame()
        if len(greet) != 8 or words(greet, 1)[0] != GREETING:
            failure("%s: in place of the greeting: %r" % (self.who, bytes(greet[:64])))
            raise Closed("no greeting")

    # -- frames

    def frame(self, timeout=None):
        """The next whole frame; Silent names what came of it when it does not."""
        deadline = time.monotonic() + (self.timeout if timeout is None else timeout)
        while True:
            if len(self.buf) >= 4:
                (length,) = struct.unpack_from("<i", self.buf, 0)
                if length < 0 or length > MAX_FRAME:
                    raise Closed("%s: frame length %d" % (self.who, length))
                if len(self.buf) >= 4 + length:
                    payload = bytes(self.buf[4:4 + length])
                    del self.buf[:4 + length]
                    return payload
            left = deadline - time.monotonic()
            if left <= 0:
                if self.buf:
                    got = len(self.buf) - 4
                    want = struct.unpack_from("<i", self.buf, 0)[0] if len(self.buf) >= 4 else -1
                    raise Silent("%s: a frame left half sent: %d of %d bytes within %.0f s" %
                                 (self.who, got, want, timeout or self.timeout))
                raise Silent("%s: no frame within %.0f s" % (self.who, timeout or self.timeout))
            self.sock.settimeout(left)
            try:
                chunk = self.sock.recv(self.pace[0])
                if self.pace[1]:
                    time.sleep(self.pace[1])
            except socket.timeout:
                continue
            except OSError as exc:
                self.closed = True
                raise Closed("%s: %s" % (self.who, exc))
            if not chunk:
                self.closed = True
                raise Closed("%s: closed by the host" % self.who)
            self.buf += chunk

    def send(self, *parts):
        """One frame from its parts (a large part is sent as it is, not copied)."""
        n = sum(len(p) for p in parts)
        try:
            self.sock.sendall(struct.pack("<i", n) + (parts[0] if parts else b""))
            for p in parts[1:]:
                self.sock.sendall(p)
        except OSError as exc:
            self.closed = True
            raise Closed("%s: while sending: %s" % (self.who, exc))

    def take(self, p):
        """Files a frame: an answer under its sequence number, a callback in the list."""
        seq = None
        if self.wrapped and len(p) >= 8 and words(p, 1)[0] == 3:
            seq = words(p, 1, 4)[0]
            p = p[8:]
        if len(p) < 8:
            failure("%s: a frame of %d bytes" % (self.who, len(p)))
            return
        kind, cid = words(p, 2)
        body = p[8:]
        if kind == 1:
            if not self.attached:
                failure("%s received a frame that is not its own: callback %d before it attached" %
                        (self.who, cid))
            self.callbacks.append((cid, body))
            return
        if seq not in self.pending or self.pending[seq] != cid:
            failure("%s received a frame that is not its own: answer %d (sequence %r); waiting for %s" %
                    (self.who, cid, seq, sorted(self.pending.items())[:6]))
            return
        del self.pending[seq]
        self.answers[seq] = body

    # -- calls

    def start(self, cid, *parts):
        if not self.wrapped:
            raise ValueError("plain calls are not tracked")
        self.seq += 1
        self.pending[self.seq] = cid
        self.send(struct.pack("<IIII", 3, self.seq, 0, cid) + (parts[0] if parts else b""), *parts[1:])
        return self.seq

    def wait(self, seq, timeout=None):
        deadline = time.monotonic() + (self.timeout if timeout is None else timeout)
        while seq not in self.answers:
            self.take(self.frame(max(0.001, deadline - time.monotonic())))
        return self.answers.pop(seq)

    def call(self, cid, *parts, timeout=None):
        return self.wait(self.start(cid, *parts), timeout)

    def plain(self, cid, args=b""):
        """An unwrapped call, before the version is set."""
        self.send(struct.pack("<II", 0, cid) + args)
        while True:
            p = self.frame()
            if words(p, 1)[0] == 1:
                self.callbacks.append((words(p, 1, 4)[0], p[8:]))
                continue
            check("%s: answer to call %d" % (self.who, cid), words(p, 2), [0, cid])
            return p[8:]

    def bind(self, target="top.core0", wait=True):
        self.send(struct.pack("<I", 7) + target.encode() + b"\0")
        if wait:
            check("%s: bind %s" % (self.who, target), self.frame(), struct.pack("<II", 7, 0))

    def version(self):
        text = b"TVDI_VERSION 7.1\0"
        got = self.plain(BYPASS, struct.pack("<I", len(text)) + text + struct.pack("<I", 0))
        check("%s: version" % self.who, got, struct.pack("<I", 0))
        self.wrapped = True

    def attach(self, target="top.core0"):
        self.bind(target)
        self.version()
        self.attached = True
        check("%s: callbacks" % self.who, self.call(ADD_CALLBACK, bytes([1] * 16)), struct.pack("<I", 0))

    def drain(self, seconds=0.0):
        """Takes what has come within seconds."""
        deadline = time.monotonic() + seconds
        while True:
            try:
                self.take(self.frame(max(0.001, deadline - time.monotonic())))
            except Silent as exc:
                if "half sent" in str(exc):
                    raise
                return

    def leave(self, reset=False):
        if reset:
            try:
                self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            except OSError:
                pass
        self.sock.close()
        self.closed = True

    # -- run control and state

    def mode(self):
        return tuple(words(self.call(GET_MODE), 2))

    def count(self):
        p = self.call(INSTRUCTION_COUNT)
        return struct.unpack_from("<Q", p, 0)[0]

    def pc(self):
        return struct.unpack_from("<Q", self.call(GET_PC), 0)[0]

    def status(self, cid, *parts):
        return words(self.call(cid, *parts), 1)[0]

    def wait_stopped(self, seconds=None):
        deadline = time.monotonic() + (seconds or self.timeout)
        while time.monotonic() < deadline:
            if self.mode() == (MODE_STOP, STATUS_OK):
                return True
            time.sleep(0.005)
        raise Silent("%s: the target does not stop within %.0f s" % (self.who, seconds or self.timeout))

    def stop(self):
        check("%s: stop" % self.who, self.status(STOP), STATUS_OK)
        self.wait_stopped()

    def set_bpt(self, address):
        p = self.call(BPT_SET, bpt_request(address))
        check("%s: breakpoint at %d" % (self.who, address), words(p, 1, 4)[0], STATUS_OK)
        return words(p, 1)[0]

    def clear_bpt(self, ident):
        return self.status(BPT_CLEAR, struct.pack("<I", ident))

    def write_pc(self, value):
        regs = struct.pack("<IQQHBI", PC_REGISTER, value, 0, 0, 0, 0)
        p = self.call(REG_WRITE, struct.pack("<I", 1) + regs + struct.pack("<I", 0))
        check("%s: PC write" % self.who, p, struct.pack("<II", 1, 0))

    def read_start(self, address, n):
        return self.start(MEM_READ, addr(0, address) + struct.pack("<II", n, 1) + b"\0")

    def write_start(self, address, data):
        return self.start(MEM_WRITE, addr(0, address) + struct.pack("<II", len(data), 1), data, b"\0")


def main_guard(run):
    """Runs a scenario; prints OK or the failures; the exit status."""
    try:
        n = run()
    except (Closed, Silent, OSError, ValueError, KeyError, IndexError, struct.error) as exc:
        failure("stopped: %s" % exc)
        n = 0
    if failures:
        print("FAILED %d" % len(failures), flush=True)
        return 1
    print("OK %d" % n, flush=True)
    return 0


if __name__ == "__main__":
    print(__doc__)
    sys.exit(2)
