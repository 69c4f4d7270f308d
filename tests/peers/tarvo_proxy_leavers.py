#!/usr/bin/python3
"""Clients that register proxies at instance 0 and leave, against the sample
platform running spin.elf with its Tarvo server; sharing no code with
the library.

tarvo_proxy_leavers.py PLATFORM PROGRAMS ROUNDS
    A third client C stays connected throughout. Each round client A
    registers, offers instance 0 a proxy event source (CLIENT_TICK) and a
    proxy function (client_echo) aimed at itself, answering the host's
    event_getEventSource and instance_getFunctionInfo, and resets its
    connection. Once A is gone from the instance list, client B registers
    and is given A's id. C's eventStream_create on the proxy source and its
    call of client_echo at instance 0 are answered with errors, B receives
    nothing, instance 0 lists neither name any more, and the next round's A
    registers both names again. Then the host is asked to shut down and must
    end with status 0.
Prints "OK <n>" on success, else the failures (exit status 1).
"""
import os
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tarvo_raw_framing as raw_framing  # noqa: E402
import tarvo_sim_client as sim  # noqa: E402
from tarvo_sim_client import check, failures, report, wait_host  # noqa: E402

SOURCE = "CLIENT_TICK"
FUNCTION = "client_echo"


def request(ident, inst, method, **params):
    return {"jsonrpc": "2.0", "id": ident, "method": method, "params": dict(params, instId=inst)}


class Stream(raw_framing.JsonStream):
    def __init__(self, port):
        super().__init__(port, 20, check)

    def register(self, ident, name):
        self.send(request(ident, 0, "instanceRegistry_registerInstance", instName=name))
        answer = self.receive()
        result = answer.get("result")
        if answer.get("id") != ident or not isinstance(result, dict) or "instId" not in result:
            raise ValueError("%s: the first frame is not its registration answer: %r" % (name, answer))
        return result["instId"]

    def call(self, ident, inst, method, **params):
        """Sends a request and returns its answer (the next frame)."""
        self.send(request(ident, inst, method, **params))
        answer = self.receive()
        if answer.get("id") != ident:
            raise ValueError("%s: answer with id %r, want %r: %r" % (method, answer.get("id"), ident, answer))
        return answer


def reset(sock):
    """Closes with a reset (RST), as a client that is killed does."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


def serve_until_answer(a, ident, me):
    """A's side of a proxy registration: it answers what the host asks of it
    until the answer to its own request ident comes."""
    while True:
        m = a.receive()
        method = m.get("method")
        if method is None:
            if m.get("id") != ident:
                raise ValueError("A: unexpected answer %r" % (m,))
            return m
        if method == "event_getEventSource":
            a.send({"jsonrpc": "2.0", "id": m["id"],
                    "result": {"name": SOURCE, "evSrcId": 0, "description": "A client's ticks.", "fields": []}})
        elif method == "instance_getFunctionInfo":
            a.send({"jsonrpc": "2.0", "id": m["id"],
                    "result": {FUNCTION: {"description": "Echoes nothing.", "args": {},
                                          "retval": {"type": "Null", "description": "Nothing."}}}})
        else:
            raise ValueError("A: unexpected request %r" % (m,))


def names_at_zero(c, ident):
    sources = c.call(ident, 0, "event_getEventSources").get("result", [])
    functions = c.call(ident + 1, 0, "instance_getFunctionInfo").get("result", {})
    return ([s.get("name") for s in sources if isinstance(s, dict)], sorted(functions))


def wait_gone(c, next_id, name):
    """Polls the instance list (bounded) until no instance has name."""
    for _ in range(200):
        listed = c.call(next_id(), 0, "instanceRegistry_getList").get("result", [])
        if name not in [i.get("instName") for i in listed]:
            return True
        time.sleep(0.02)
    failures.append("%s still listed after 4 s" % name)
    return False


def one_round(port, c, me_c, next_id, round_no):
    a = Stream(port)
    me_a = a.register(1, "client.proxyowner")
    a.send(request((me_a << 32) | 2, 0, "event_registerProxyEventSource", name=SOURCE))
    check("round %d: A's proxy source" % round_no, serve_until_answer(a, (me_a << 32) | 2, me_a).get("error"), None)
    a.send(request((me_a << 32) | 3, 0, "instance_registerProxyFunction", name=FUNCTION))
    check("round %d: A's proxy function" % round_no, serve_until_answer(a, (me_a << 32) | 3, me_a).get("error"),
          None)
    info = c.call(next_id(), 0, "event_getEventSource", name=SOURCE).get("result", {})
    source_id = info.get("evSrcId")
    reset(a.s)
    if not wait_gone(c, next_id, "client.proxyowner"):
        return
    b = Stream(port)
    me_b = b.register(1, "client.newcomer")
    check("round %d: B is given A's id" % round_no, me_b, me_a)
    for what, method, params in (("stream on the proxy source", "eventStream_create",
                                  {"evSrcId": source_id, "ecInstId": me_c}),
                                 ("call of the proxy function", FUNCTION, {})):
        ident = next_id()
        c.send(request(ident, 0, method, **params))
        # Nothing reaches B: it asked for nothing but its registration.
        b.s.settimeout(0.3)
        try:
            extra = b.receive()
            failures.append("round %d: C's %s reached B: %r" % (round_no, what, extra))
        except (socket.timeout, EOFError):
            pass
        c.s.settimeout(5)
        try:
            answer = c.receive()
            check("round %d: C's %s is answered" % (round_no, what), answer.get("id"), ident)
            check("round %d: C's %s is refused" % (round_no, what), "error" in answer, True)
        except socket.timeout:
            failures.append("round %d: C's %s was not answered within 5 s" % (round_no, what))
            return
        c.s.settimeout(20)
    sources, functions = names_at_zero(c, next_id() + 1000)
    check("round %d: the proxy source is listed" % round_no, SOURCE in sources, False)
    check("round %d: the proxy function is listed" % round_no, FUNCTION in functions, False)
    b.s.close()
    wait_gone(c, next_id, "client.newcomer")


def run(platform, programs, rounds):
    host, port, lines, reader = sim.start_read_host(platform, ["-R", os.path.join(programs, "spin.elf")],
                                                    failed=failures)
    n = 0
    asked = False
    try:
        if port is None:
            return n
        c = Stream(port)
        me_c = c.register(1, "client.third")
        counter = [10]

        def next_id():
            counter[0] += 1
            return (me_c << 32) | counter[0]

        before = names_at_zero(c, next_id() + 5000)
        for r in range(rounds):
            one_round(port, c, me_c, next_id, r)
            if failures:
                break
            n += 1
        check("names at instance 0 after all rounds", names_at_zero(c, next_id() + 6000), before)
        c.send(request(next_id(), 0, "simulation_requestShutdown"))
        asked = True
        c.s.close()
    finally:
        status = wait_host(host, reader, asked)
        if asked:
            check("host exit status", status, 0)
        if failures:
            failures.append("host output: " + "".join(lines)[-3000:])
    return n


def main():
    platform, programs, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
    try:
        n = run(platform, programs, rounds)
    except (OSError, EOFError, ValueError, KeyError, TypeError) as e:
        failures.append("%s: %s" % (type(e).__name__, e))
        n = 0
    sys.exit(report(n))


if __name__ == "__main__":
    main()
