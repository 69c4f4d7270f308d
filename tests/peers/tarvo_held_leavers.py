#!/usr/bin/python3
"""Tarvo clients of the sample platform that leave while a change of theirs
is held; sharing no code with the library.

tarvo_held_leavers.py PLATFORM TOYASM SCRATCH ROUNDS
    Starts PLATFORM with its Tarvo server on the echo program of
    tarvo_random_clients.py (a semihosting read, the line written back, a
    call extension, again); a feeder streams the program's input requests and
    gives each a line. ROUNDS rounds, the first a warm-up; in each, for every
    change that makes state for its caller (an output stream of the core, an
    event buffer of the core, a proxy event source and a proxy function on
    the global instance aimed at the caller, an interception of the
    program's calls) and every wire form, a client X sends that change and
    leaves at once while it is held:
      sync        while a holder keeps a synchronous INST event of the core
                  unanswered (the simulation waits inside an instruction);
                  the holder answers after X's departure;
      read        while the program's read waits for the feeder's input,
                  given after X's departure;
      unregister  during such a hold, X also unregisters itself before it
                  leaves.
    Then a newcomer registers, a third client uses X's proxies, the feeder
    gives input: the newcomer receives nothing at all. After each round the
    instance list, the event sources and functions of every instance, the
    stream and buffer tables and every id handed out and free again are those
    before the first round; the host's threads and resident memory after the
    last round are those after the warm-up, within margins.
Prints "OK <n>" on success, else the failures (exit status 1).
"""
import os
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tarvo_random_clients as rc  # noqa: E402

failure = rc.failure
FORMS = ["json", "u64", "ws-text", "ws-binary", "http"]
CHANGES = ["stream", "buffer", "proxy source", "proxy function", "intercept"]
# what the departed client's change had to be held for before it left
HELD_S = 0.25
# how long the newcomer listens
LISTEN_S = 0.45


class Feeder:
    """Streams the program's input requests and gives each a line, unless paused."""

    def __init__(self, sh):
        self.c = rc.Client(sh, "json", sh.tag())
        self.c.register()
        self.c.stream(sh.core, "TARVO_SEMIHOSTING_INPUT_REQUEST", "input")
        self.paused = threading.Event()
        self.stop = threading.Event()
        # set by the thread once a pass of it began paused: from then on no
        # input request is answered, and each stays in read_requests
        self.paused_seen = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        try:
            while not self.stop.is_set():
                self.c.auto = not self.paused.is_set()
                if not self.c.auto:
                    self.paused_seen.set()
                # a read waits for one round trip, not for a whole pass
                self.c.pump(0.002)
                if self.c.auto:
                    rc.serve_semihosting(self.c)
        except (rc.Gone, rc.Unanswered) as exc:
            failure("the feeder stopped: %s" % exc)

    def waiting_read(self):
        """Pauses the input, and returns once the program's read waits for it."""
        # The requests are only ever taken by the thread, which answers them
        # all: one taken from it here could be the one the read waits for.
        self.paused_seen.clear()
        self.paused.set()
        deadline = time.monotonic() + rc.CALL_SECONDS
        while not (self.paused_seen.is_set() and self.c.read_requests) and time.monotonic() < deadline:
            time.sleep(0.01)
        return self.paused_seen.is_set() and bool(self.c.read_requests)

    def resume(self):
        self.paused.clear()

    def end(self):
        self.stop.set()
        self.thread.join(rc.CALL_SECONDS)
        self.c.leave(False)


def hold(sh):
    """A holder whose synchronous INST event of the core is kept unanswered."""
    h = rc.Client(sh, "ws-text", sh.tag())
    h.register()
    h.stream(sh.core, "INST", "hold", sync=True)
    h.hold.update(f for f in h.funcs if f.endswith("hold"))
    h.until(lambda: h.held, "synchronous event")
    return h


def send_change(x, change, sh):
    """X's change, sent and not waited for."""
    if change == "stream":
        x.start(sh.core, "eventStream_create", {"evSrcId": 8, "ecInstId": x.me, "ecFunc": x.func("out")})
    elif change == "buffer":
        x.start(sh.core, "eventBuffer_create", {"eventStreamInfos": [{"sInstId": sh.core, "evSrcId": 8}],
                                                "mode": "send", "bufferSize": 16, "ebcFunc": x.func("buf"),
                                                "ebcInstId": x.me})
    elif change == "proxy source":
        name = "HELD_SRC_%d" % x.tag
        x.source_names[name] = x.tag
        x.start(0, "event_registerProxyEventSource", {"name": name})
        return name
    elif change == "proxy function":
        name = "held_fn%d" % x.tag
        x.function_names.add(name)
        x.start(0, "instance_registerProxyFunction", {"name": name})
        return name
    else:
        x.start(sh.core, "eventStream_create", {"evSrcId": 10, "ecInstId": x.me, "ecFunc": x.func("call"),
                                                "syncEc": True})
    return None


def case(sh, feeder, way, change, form):
    what = "%s, %s, %s" % (way, change, form)
    h = None
    if way == "read":
        if not feeder.waiting_read():
            failure("%s: the program's read does not wait" % what)
            feeder.resume()
            return
    else:
        h = hold(sh)
    x = rc.Client(sh, form, sh.tag())
    x.register()
    gone = x.me
    name = send_change(x, change, sh)
    if way == "unregister":
        x.start(0, "instanceRegistry_unregisterInstance", {"aInstId": x.me})
    x.leave(True)
    time.sleep(HELD_S)
    if h is not None:
        h.hold.clear()
        for ident in h.held:
            h.reply(ident, None)
        h.held = []
        h.leave(False)
    feeder.resume()
    time.sleep(0.1)
    # the newcomer is given the id, and receives nothing
    n = rc.Client(sh, form, sh.tag())
    n.register()
    seen = rc.stats.get("foreign frames", 0)
    if name is not None:
        u = rc.Client(sh, "json", sh.tag())
        u.register()
        if change == "proxy source":
            src = u.call(0, "event_getEventSource", {"name": name})
            if src is not None:
                u.call(0, "eventStream_create", {"evSrcId": src["evSrcId"], "ecInstId": u.me, "ecFunc": u.func("px")})
        else:
            u.call(0, name, {})
        u.leave(False)
    n.pump(LISTEN_S)
    if rc.stats.get("foreign frames", 0) != seen:
        failure("%s: the newcomer (instance %d, the departed client's %d) received the above" % (what, n.me, gone))
    n.leave(False)


def still_snapshot(port, core):
    """The snapshot taken while the simulation stands still: the program's
    reads, which the feeder keeps giving lines, then hold no change of the
    snapshot's client (its probes include changes) for the rest of the core's
    quantum."""
    sh = rc.Shared(port, core, 0)
    c = rc.Client(sh, "json", 45000)
    c.register()
    c.call(0, "simulationTime_stop")
    deadline = time.monotonic() + rc.CALL_SECONDS
    while c.call(0, "simulationTime_get")["running"] and time.monotonic() < deadline:
        time.sleep(0.05)
    # gone before the snapshot, which lists the instances
    c.leave(False)
    state = rc.settled_snapshot(port, core)
    c = rc.Client(sh, "json", 45001)
    c.register()
    c.call(0, "simulationTime_run")
    c.leave(False)
    return state


def run(platform, toyasm, scratch, rounds):
    with open(os.path.join(scratch, "echo.s"), "w") as f:
        f.write(rc.ECHO)
    program = os.path.join(scratch, "echo.elf")
    subprocess.run([sys.executable, toyasm, os.path.join(scratch, "echo.s"), program], check=True)
    host, port = rc.start_host(platform, program, scratch)
    n = 0
    try:
        if port is None:
            failure("no Tarvo port: " + rc.host_output(scratch)[-2000:])
            return 0
        core = rc.core_of(port)
        sh = rc.Shared(port, core, 0)
        feeder = Feeder(sh)
        base = still_snapshot(port, core)
        base_res = None
        for r in range(rounds):
            for way in ("sync", "read", "unregister"):
                for k, change in enumerate(CHANGES):
                    form = FORMS[(r + k) % len(FORMS)]
                    try:
                        case(sh, feeder, way, change, form)
                    except (rc.Gone, rc.Unanswered) as exc:
                        failure("%s, %s, %s: %s" % (way, change, form, exc))
                    n += 1
                    if rc.failures:
                        # what a departed client left behind would confuse the cases after it
                        raise rc.Gone("the first failing case ends the run")
            end = still_snapshot(port, core)
            if end != base:
                failure("after round %d:" % r)
                rc.compare(base, end)
            if r == 0:
                base_res = rc.resources(host.pid)
                print("resources: after the warm-up: %d MiB resident, %d threads" % base_res, flush=True)
            if rc.failures:
                break
        if base_res is not None and not rc.failures:
            end_res = rc.resources(host.pid)
            print("resources: at the end: %d MiB resident, %d threads" % end_res, flush=True)
            if end_res[1] > base_res[1] + rc.THREAD_MARGIN or end_res[0] > base_res[0] + rc.RSS_MARGIN_MIB:
                failure("threads or memory grew: %r then %r" % (base_res, end_res))
        feeder.end()
        return n
    except (rc.Gone, rc.Unanswered, OSError) as exc:
        failure("stopped: %r" % exc)
        return n
    finally:
        rc.end_host(host, scratch)


def main():
    if len(sys.argv) != 5:
        print(__doc__)
        return 2
    n = run(sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]))
    rc.failures.extend(rc.wires.failures)
    if rc.failures:
        print("FAILED %d" % len(rc.failures))
        return 1
    print("OK %d" % n)
    return 0


if __name__ == "__main__":
    sys.exit(main())
