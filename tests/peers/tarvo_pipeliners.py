#!/usr/bin/python3
"""Many Tarvo clients that pipeline memory reads and never read the answers,
beside a witness client, against the sample platform running spin.elf with
its Tarvo server and its default bounds; sharing no code with the library.

tarvo_pipeliners.py PLATFORM PROGRAMS CLIENTS REQUESTS SECONDS WITNESS_S RSS_MIB
    CLIENTS clients each send REQUESTS memory_read requests of 8 KiB
    (byteWidth 8, count 1024) on component.top.core0 at once and then read
    nothing. For SECONDS the witness pings instance 0 and reads 8 bytes of
    the core's memory every 100 ms: each answer must come within WITNESS_S,
    and the host's resident memory must stay below RSS_MIB (0: not
    checked). Then all pipeliners read: each gets all its answers, in order
    and whole, or is named by a line of the host's bound on the output of
    all connections; some get all.
Prints "OK <n>" on success, else the failures (exit status 1).
"""
import json
import os
import re
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tarvo_sim_client import Connection, check, core_of, failures, report, start_read_host, wait_host  # noqa: E402
from tarvo_nonreader import check_host_output, resident_bytes  # noqa: E402

WORDS = 1024
CLOSING = re.compile(r"TarvoTcpServer: connections hold (\d+) bytes of output not yet sent, more than the limit of "
                     r"(\d+) \(TARVO_TCP_OUTPUT_BUFFER_LIMIT\): closing socket:tcpclient=127\.0\.0\.1:(\d+), "
                     r"which holds (\d+)")


def requests(c, core, count):
    out = []
    for _ in range(count):
        c.seq += 1
        text = json.dumps({"jsonrpc": "2.0", "id": (c.me << 32) | c.seq, "method": "memory_read",
                           "params": {"instId": core, "spaceId": 0, "address": 0, "byteWidth": 8,
                                      "count": WORDS}}).encode()
        out.append(b"TarvoJson:%d:" % len(text) + text + b"\n")
    return b"".join(out)


def flood(c, data, errors):
    try:
        c.s.settimeout(120)
        c.s.sendall(data)
    except OSError as e:
        # A pipeliner the host closed may not get all of it out.
        errors.append(e)


def read_answers(c, first, count, got):
    """Reads the answers to ids first .. first + count - 1 of c until the host closes it; got[c] is the number read
    in order and whole, or -1 after a wrong one."""
    c.s.settimeout(60)
    n = 0
    try:
        while n < count:
            reply = c.receive()
            if reply.get("id") != (c.me << 32) | (first + n) or len(reply.get("result", {}).get("data", [])) != WORDS:
                failures.append("pipeliner %d: answer %d is %s" % (c.me, n, json.dumps(reply)[:200]))
                n = -1
                break
            n += 1
    except (OSError, EOFError):
        pass
    got[c] = n


def run(platform, programs, clients, count, seconds, witness_limit, rss_limit):  # noqa: C901 (one scenario)
    # Freed memory of an address-sanitized host stays resident in its
    # quarantine; a small one keeps the memory bound meaningful.
    env = {"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=16"}
    host, port, lines, reader = start_read_host(platform, ["-R", os.path.join(programs, "spin.elf")], env)
    n = 0
    try:
        if port is None:
            return n
        witness = Connection(port, "client.witness")
        core = core_of(witness)
        pipeliners = [Connection(port, "client.pipeliner%d" % i) for i in range(clients)]
        ports = {c.s.getsockname()[1]: c for c in pipeliners}
        firsts = {c: c.seq + 1 for c in pipeliners}
        data = [requests(c, core, count) for c in pipeliners]
        n += 1
        errors = []
        senders = [threading.Thread(target=flood, args=(c, d, errors), daemon=True) for c, d in zip(pipeliners, data)]
        for t in senders:
            t.start()
        witness.s.settimeout(60)
        longest = 0.0
        # Sampled apart from the witness, whose calls may take long.
        peak = [0]
        over = threading.Event()

        def sample():
            while not over.is_set():
                peak[0] = max(peak[0], resident_bytes(host.pid))
                if rss_limit and peak[0] >> 20 >= rss_limit:
                    over.set()
                time.sleep(0.05)

        sampler = threading.Thread(target=sample, daemon=True)
        sampler.start()
        end = time.monotonic() + seconds
        k = 0
        # Past the memory bound there is nothing more to learn (and the host may be growing fast).
        while time.monotonic() < end and not over.is_set():
            started = time.monotonic()
            if k % 2:
                reply = witness.call(core, "memory_read", {"spaceId": 0, "address": 0, "byteWidth": 8, "count": 1})
                ok = len(reply.get("result", {}).get("data", [])) == 1
            else:
                reply = witness.call(0, "instance_ping", {"payload": k})
                result = reply.get("result")
                ok = (result.get("payload") if isinstance(result, dict) else result) == k
            took = time.monotonic() - started
            longest = max(longest, took)
            check("witness answer %d" % k, ok, True)
            k += 1
            time.sleep(max(0.0, 0.1 - took))
        stopped = over.is_set()
        over.set()
        sampler.join()
        peak = peak[0]
        if stopped:
            failures.append("stopped after %d witness answers" % k)
        check("witness answered within %.1f s (longest %.3f s)" % (witness_limit, longest),
              longest <= witness_limit, True)
        if rss_limit:
            check("host resident memory below %d MiB (peak %d MiB)" % (rss_limit, peak >> 20),
                  peak >> 20 < rss_limit, True)
        if failures:
            return n
        n += 1
        # All pipeliners read now: each gets all its answers, or the host
        # closed it for the bound (which it may still do while they read).
        got = {}
        readers = [threading.Thread(target=read_answers, args=(c, firsts[c], count, got), daemon=True)
                   for c in pipeliners]
        for t in readers:
            t.start()
        for t in readers:
            t.join(timeout=120)
        closed = {}
        for line in lines:
            m = CLOSING.search(line)
            if m:
                total, limit, peer, holds = (int(x) for x in m.groups())
                check("a closing line's total above its limit", total > limit, True)
                check("a closing line's share within its total", 0 < holds <= total, True)
                closed[peer] = holds
        check("pipeliners closed for the bound of all connections", len(closed) > 0, True)
        check("only pipeliners closed", set(closed) <= set(ports), True)
        complete = [c for c in pipeliners if got.get(c) == count]
        check("some pipeliners answered in full", len(complete) > 0, True)
        for peer, c in ports.items():
            if got.get(c) != count and peer not in closed:
                failures.append("pipeliner %d: %s of %d answers, not closed for the bound" %
                                (c.me, got.get(c), count))
        print("longest witness answer %.3f s, peak host memory %d MiB, %d of %d pipeliners closed, %d answered in full"
              % (longest, peak >> 20, len(closed), clients, len(complete)))
        n += 1
        check("witness still answered", witness.call(0, "instance_ping", {"payload": 1}).get("result") is not None,
              True)
        return n + 1
    finally:
        wait_host(host, reader, False, 30)
        check_host_output(reader, lines)


def main():
    if len(sys.argv) != 8:
        print(__doc__)
        return 2
    n = run(sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5]), float(sys.argv[6]),
            int(sys.argv[7]))
    return report(n)


if __name__ == "__main__":
    sys.exit(main())
