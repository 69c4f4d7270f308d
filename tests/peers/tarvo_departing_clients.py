#!/usr/bin/python3
"""Tarvo clients that leave at once, against the sample platform running
spin.elf with its Tarvo server; sharing no code with the library.

tarvo_departing_clients.py reuse PLATFORM PROGRAMS ROUNDS
    Each round: client A registers, sends 50 simulationTime_get (every
    fourth round it also unregisters itself) and resets its connection;
    at once client B registers and calls instanceRegistry_getList, then
    pings instance 0. B must receive exactly its handshake answer, its
    registration answer, its list and its ping answer, in that order:
    never a frame meant for A, whatever instance and channel ids the host
    reuses. Then the host is asked to shut down and must end with status 0.
tarvo_departing_clients.py unregister PLATFORM PROGRAMS ROUNDS
    Each round two clients register; each sends its own unregistration and
    resets its connection at once, the second while the first one's is
    still being served. The host must go on (a last client's ping is
    answered) and end with status 0, with no error line.
tarvo_departing_clients.py shutdown PLATFORM PROGRAMS RUNS
    Each run starts a host; a client registers, sends
    simulation_requestShutdown and closes its connection at once. The host
    must end with status 0, with no error line in its output.
Prints "OK <n>" on success, else the failures (exit status 1).
"""
import os
import socket
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tarvo_raw_framing as raw_framing  # noqa: E402
import tarvo_sim_client as sim  # noqa: E402
from tarvo_sim_client import check, failures, report, wait_host  # noqa: E402



def start_host(platform, programs):
    return sim.start_read_host(platform, ["-R", os.path.join(programs, "spin.elf")], failed=failures)


def end_host(host, lines, reader, asked, what="host"):
    """The host must end with status 0 and print no error line."""
    status = wait_host(host, reader, asked)
    check(what + " exit status", status, 0)
    check(what + " error lines", error_lines(lines), [])
    if failures:
        failures.append("host output: " + "".join(lines)[-3000:])


def request(ident, inst, method, **params):
    return {"jsonrpc": "2.0", "id": ident, "method": method, "params": dict(params, instId=inst)}


def reset(sock):
    """Closes with a reset (RST), as a client that is killed does."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


class Stream(raw_framing.JsonStream):
    def __init__(self, port):
        super().__init__(port, 30, check)
        self.received = []

    def take(self):
        message = self.receive()
        self.received.append(message)
        return message

    def register(self, ident, name):
        """Registers name with request id ident; the instId of the answer,
        which must be the next frame."""
        self.send(request(ident, 0, "instanceRegistry_registerInstance", instName=name))
        answer = self.take()
        result = answer.get("result")
        if answer.get("id") != ident or not isinstance(result, dict) or "instId" not in result:
            raise ValueError("%s: the first frame is not its registration answer: %r" % (name, answer))
        return result["instId"]


def departing(port, round_no):
    """Client A: registers, sends 50 requests, maybe unregisters, resets."""
    a = Stream(port)
    me = a.register(1, "client.leaver")
    for n in range(50):
        a.send(request((me << 32) | (2 + n), 0, "simulationTime_get"))
    if round_no % 4 == 3:
        a.send(request((me << 32) | 60, 0, "instanceRegistry_unregisterInstance", aInstId=me))
    reset(a.s)
    return me


def arriving(port):
    """Client B: its own ids stay clear of A's (sequence numbers from 1000)."""
    b = Stream(port)
    b.send(request(1000, 0, "instanceRegistry_registerInstance", instName="client.arriving"))
    first = b.take()
    check("B's first frame is its registration answer", (first.get("id"), "instId" in first.get("result", {})),
          (1000, True))
    me = first.get("result", {}).get("instId", 0)
    list_id = (me << 32) | 1001
    ping_id = (me << 32) | 1002
    b.send(request(list_id, 0, "instanceRegistry_getList"))
    second = b.take()
    check("B's second frame is its list", (second.get("id"), isinstance(second.get("result"), list)), (list_id, True))
    if isinstance(second.get("result"), list):
        names = [i.get("instName") for i in second["result"]]
        check("B listed once", names.count("client.arriving"), 1)
    b.send(request(ping_id, 0, "instance_ping", payload=7))
    third = b.take()
    check("B's third frame is its ping answer", (third.get("id"), third.get("result")), (ping_id, 7))
    # Nothing else comes: the ping answer was the last frame sent to B.
    b.s.settimeout(0.2)
    try:
        extra = b.take()
        failures.append("B received a frame it did not ask for: %r" % (extra,))
    except (socket.timeout, EOFError):
        pass
    b.s.close()


def shutdown_of(port):
    c = Stream(port)
    c.s.settimeout(60)
    me = c.register(1, "client.shutdown")
    c.send(request((me << 32) | 2, 0, "simulation_requestShutdown"))
    c.s.close()


def error_lines(lines):
    return [line for line in lines if "error" in line.lower()]


def run_reuse(platform, programs, rounds):
    host, port, lines, reader = start_host(platform, programs)
    n = 0
    try:
        if port is None:
            return n
        for r in range(rounds):
            departing(port, r)
            arriving(port)
            if failures:
                failures.append("in round %d" % r)
                break
        n += 1
        shutdown_of(port)
        n += 1
    finally:
        end_host(host, lines, reader, n == 2)
    return n


def unregistering(port):
    leavers = []
    for name in ("client.first", "client.second"):
        c = Stream(port)
        leavers.append((c, c.register(1, name)))
    for c, me in leavers:
        c.send(request((me << 32) | 2, 0, "instanceRegistry_unregisterInstance", aInstId=me))
        reset(c.s)


def run_unregister(platform, programs, rounds):
    host, port, lines, reader = start_host(platform, programs)
    n = 0
    try:
        if port is None:
            return n
        for r in range(rounds):
            unregistering(port)
        last = Stream(port)
        me = last.register(1, "client.last")
        last.send(request((me << 32) | 2, 0, "instance_ping", payload=5))
        check("the last client's ping", last.take().get("result"), 5)
        last.s.close()
        n += 1
        shutdown_of(port)
        n += 1
    finally:
        end_host(host, lines, reader, n == 2)
    return n


def run_shutdown(platform, programs, runs):
    n = 0
    for r in range(runs):
        host, port, lines, reader = start_host(platform, programs)
        asked = False
        try:
            if port is None:
                return n
            shutdown_of(port)
            asked = True
        finally:
            end_host(host, lines, reader, asked, "run %d: host" % r)
        if failures:
            return n
        n += 1
    return n


def main():
    mode, platform, programs, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    try:
        run = {"reuse": run_reuse, "unregister": run_unregister, "shutdown": run_shutdown}[mode]
        n = run(platform, programs, count)
    except (OSError, EOFError, ValueError, KeyError, TypeError) as e:
        failures.append("%s: %s" % (type(e).__name__, e))
        n = 0
    sys.exit(report(n))


if __name__ == "__main__":
    main()
