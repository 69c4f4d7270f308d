#!/usr/bin/python3
"""A client of the sample platform that destroys event streams that are not
its own; the client speaks TarvoJson itself and uses none of the library's
code.

tarvo_foreign_streams.py PLATFORM PROGRAMS
    Starts PLATFORM on spin.elf with its Tarvo server. Client B subscribes to
    instance 0's TARVO_INSTANCE_REGISTRY_CHANGED; client C makes a stream of
    its own on it too. C's eventStream_destroy of every other stream id of
    instance 0 up to B's plus four (the host's own subscriptions among them)
    is refused with E_unknown_event_stream_id, of its own stream answered
    Null; C's eventStream_destroyAll at instance 0 is answered Null and
    leaves B's stream and the host's subscriptions alone: a client D that
    registers is seen by B, and a client X that makes a stream on the core
    and leaves takes that stream along (the core learns of its departure
    through its subscription at instance 0), so that a client given X's id
    next receives nothing. A client N that tears its streams down without
    waiting (eventStream_destroy of one of its two streams at instance 0,
    eventStream_destroyAll there, and eventStream_destroy of B's stream, all
    sent as notifications) destroys its own and not B's: when a client
    registers next, B sees it and N receives nothing. Then the host is asked
    to shut down and must end with status 0.
Prints "OK <n>" on success, else the failures (exit status 1).
"""
import os
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tarvo_sim_client as sim  # noqa: E402
from tarvo_sim_client import check, failures, report  # noqa: E402

UNKNOWN_STREAM = 0xE106


def code(reply):
    return reply.get("error", {}).get("code", 0) & 0xFFFFFFFF if "error" in reply else 0


def listed(c, name):
    return name in [i.get("instName") for i in c.call(0, "instanceRegistry_getList")["result"]]


def wait_gone(c, name):
    for _ in range(400):
        if not listed(c, name):
            return True
        time.sleep(0.02)
    failures.append("%s still listed after 8 s" % name)
    return False


def silent(conn, seconds):
    conn.s.settimeout(seconds)
    try:
        m = conn.receive()
        failures.append("the newcomer received %r" % (m,))
        return False
    except (socket.timeout, EOFError):
        return True
    finally:
        conn.s.settimeout(60)


def notified_teardown(port, b, source, es_b):
    """N's streams go by notifications from N; B's stays."""
    t = sim.Connection(port, "client.notifier")
    mine = [t.call(0, "eventStream_create", {"evSrcId": source, "ecInstId": t.me})["result"] for _ in range(2)]
    t.start(0, "eventStream_destroy", {"esId": mine[0]}, notify=True)
    t.start(0, "eventStream_destroy", {"esId": es_b}, notify=True)
    t.start(0, "eventStream_destroyAll", {}, notify=True)
    # Served after the notifications, which came first on the connection.
    t.call(0, "instance_ping", {})
    t.events.clear()
    b.events.clear()
    e = sim.Connection(port, "client.second")
    b.pump_for(10, lambda: any("client.second" in str(m) for m in b.events), 0.2)
    t.pump_for(0.5)
    check("B still sees a registration after N's notifications",
          any("client.second" in str(m) for m in b.events), True)
    check("N's streams are gone after its notifications (events it got: %r)" % [m.get("params", {}).get("esId")
                                                                               for m in t.events],
          t.events, [])
    e.s.close()
    t.s.close()
    return 1


def run(platform, programs):
    host, port, lines, reader = sim.start_read_host(platform, ["-R", os.path.join(programs, "spin.elf")],
                                                    failed=failures)
    n = 0
    asked = False
    try:
        if port is None:
            return n
        b = sim.Connection(port, "client.subscriber")
        c = sim.Connection(port, "client.destroyer")
        core = sim.core_of(c)
        source = c.call(0, "event_getEventSource", {"name": "TARVO_INSTANCE_REGISTRY_CHANGED"})["result"]["evSrcId"]
        es_b = b.call(0, "eventStream_create", {"evSrcId": source, "ecInstId": b.me})["result"]
        es_c = c.call(0, "eventStream_create", {"evSrcId": source, "ecInstId": c.me})["result"]
        for es in range(max(es_b, es_c) + 5):
            if es == es_c:
                continue
            check("destroy of stream %d, not C's" % es, code(c.call(0, "eventStream_destroy", {"esId": es})),
                  UNKNOWN_STREAM)
            n += 1
        check("destroy of C's own stream", code(c.call(0, "eventStream_destroy", {"esId": es_c})), 0)
        check("destroyAll at instance 0", code(c.call(0, "eventStream_destroyAll", {})), 0)
        check("destroyAll at the core", code(c.call(core, "eventStream_destroyAll", {})), 0)
        b.events.clear()
        d = sim.Connection(port, "client.arrival")
        b.wait_events(1, 10)
        check("B still sees a registration", any(e["params"].get("fields", {}).get("INST_NAME") == "client.arrival"
                                                 or "client.arrival" in str(e) for e in b.events), True)
        d.s.close()
        x = sim.Connection(port, "client.leaver")
        inst = c.call(core, "event_getEventSource", {"name": "INST"})["result"]["evSrcId"]
        check("X's stream on the core", "result" in x.call(core, "eventStream_create",
                                                           {"evSrcId": inst, "ecInstId": x.me}), True)
        x.s.close()
        if wait_gone(c, "client.leaver"):
            y = sim.Connection(port, "client.newcomer")
            if y.me == x.me:
                silent(y, 0.5)
            y.s.close()
        n += 3
        n += notified_teardown(port, b, source, es_b)
        c.send({"jsonrpc": "2.0", "id": (c.me << 32) | 9999, "method": "simulation_requestShutdown",
                "params": {"instId": 0}})
        asked = True
        c.s.close()
        b.s.close()
    except (OSError, EOFError, ValueError, KeyError, TypeError) as e:
        failures.append("%s: %s" % (type(e).__name__, e))
    finally:
        sim.finish_read_host(host, reader, lines, asked)
    return n


def main():
    sys.exit(report(run(sys.argv[1], sys.argv[2])))


if __name__ == "__main__":
    main()
