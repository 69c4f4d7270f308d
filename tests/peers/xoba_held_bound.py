#!/usr/bin/python3
"""Debuggers that queue large calls while their calls wait for the simulation
thread, against a running sample platform (toy_platform -I -S with 64 MiB of
core memory on spin.elf). It starts nothing: the host is the caller's.

xoba_held_bound.py TARVO_PORT XOBA_PORT HOST_PID [RSS_LIMIT_MIB]
    A silent Tarvo client holds a synchronous event of the core and one
    debugger's register read waits for the simulation thread, as does the
    first call of each debugger below. Then 30 debuggers each queue 60
    memory writes of 1 MiB; then the hold ends and every debugger gets an
    answer to each of its calls, its own, either the write's or
    XOBA_STATUS_InsufficientResources alone, unless the bound closed its
    connection (a frame that finds no room closes the one that holds the
    most); a few may be so closed. Then, held again, 24 debuggers
    each send one 60 MiB write and leave, and a debugger asks for the end
    of the simulation and leaves at once; the hold ends. The host's resident memory stays below
    RSS_LIMIT_MIB throughout; the caller checks that the host ends.
Prints "OK <refused>" on success, else the failures (exit status 1);
"resources:" lines give what was measured.
"""
import os
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import debug_servers_lifecycle as dl  # noqa: E402
import xoba_remote_client as xr  # noqa: E402

RSS_LIMIT_MIB = 1400
MIB = 1 << 20
INSUFFICIENT = struct.pack("<I", 6)


class Peak:
    """Samples the host's resident memory until stopped."""

    def __init__(self, pid):
        self.pid = pid
        self.peak = 0
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.done.is_set():
            try:
                self.peak = max(self.peak, dl.resources(self.pid)[0])
            except OSError:
                return
            time.sleep(0.02)

    def stop(self):
        self.done.set()
        self.thread.join()
        return self.peak


def busy_dispatch(tarvo_port, xoba_port, tag):
    """The Tarvo client that holds a synchronous event, and the debugger whose
    register read waits for the simulation thread."""
    holder = dl.Client("json", tarvo_port, tag)
    holder.register()
    reader = dl.Debugger(xoba_port, tag)
    reader.attach()
    holder.hold_sync_event()
    regs = b"".join(struct.pack("<I", n) + bytes(16) + struct.pack("<HBI", 0, 0, 0) for n in range(5))
    seq = reader.start(31, struct.pack("<I", 5) + regs + b"\0")
    return holder, reader, seq


def write_args(address, size):
    return xr.addr(0, address) + struct.pack("<II", size, 1) + bytes(size) + b"\0"


def main():
    global RSS_LIMIT_MIB
    tarvo_port, xoba_port, pid = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    if len(sys.argv) > 4:
        RSS_LIMIT_MIB = int(sys.argv[4])
    print("resources: at the start %d MiB" % dl.resources(pid)[0], flush=True)

    # Stayers: attached before the simulation thread is held.
    stayers = [dl.Debugger(xoba_port, 100 + i) for i in range(30)]
    for d in stayers:
        d.attach()
    holder, reader, read_seq = busy_dispatch(tarvo_port, xoba_port, 1)
    peak = Peak(pid)
    sent = {}
    # A frame that finds no room in the bound closes the connection that
    # holds the most (its output, the frame it sends, its calls that wait):
    # a debugger may lose its connection here, and then gets no answer.
    closed = set()
    for i, d in enumerate(stayers):
        try:
            sent[d] = [d.start(24, write_args(i * MIB, MIB)) for _ in range(60)]
        except (dl.Closed, OSError):
            closed.add(d)
    time.sleep(1.0)
    queued_peak = peak.stop()
    print("resources: 30 debuggers queueing 60 writes of 1 MiB: peak %d MiB" % queued_peak, flush=True)
    dl.check("peak of the host while 30 debuggers queue (MiB below %d)" % RSS_LIMIT_MIB,
             queued_peak < RSS_LIMIT_MIB, True)
    holder.leave(False)
    dl.check("the busy register read", xr.words(reader.reply_to(31, read_seq), 1)[0], 5)
    refused = accepted = 0
    for d, seqs in sent.items():
        # A refusal comes at once, ahead of the answers to the calls that wait.
        bodies = {}
        try:
            while len(bodies) < len(seqs):
                got = d.take(d.frame(dl.CALL_SECONDS))
                if got is None:
                    continue
                rid, rseq, body = got
                if rid != 24 or rseq not in seqs or rseq in bodies:
                    dl.foreign(d.who, "answer %d (sequence %r)" % (rid, rseq))
                    continue
                bodies[rseq] = body
        except (dl.Closed, ConnectionError):
            closed.add(d)
        except dl.PEER_ERRORS as exc:
            dl.failure("%s: %d of 60 answers: %s" % (d.who, len(bodies), exc))
        for body in bodies.values():
            if body == INSUFFICIENT:
                refused += 1
            elif len(body) == 8:
                # The write's own answer (the core may refuse a write while it runs).
                accepted += 1
            else:
                dl.failure("%s: write answer %r" % (d.who, body[:16]))
    print("resources: %d writes refused, %d written, %d of 30 debuggers closed by the bound" %
          (refused, accepted, len(closed)), flush=True)
    dl.check("writes past the bound refused", refused > 0, True)
    dl.check("writes within the bound answered", accepted > 0, True)
    for d in stayers:
        try:
            d.leave(False)
        except OSError:
            pass

    # Leavers, and the end of the simulation asked for by one that leaves.
    broker = xr.Debugger("127.0.0.1", xoba_port)
    broker.bind("_BROKER_CHANNEL_")
    dl.check("broker bind", broker.frame(dl.CALL_SECONDS), struct.pack("<II", 7, 0))
    dl.check("broker version", broker.bypass("TVDI_VERSION 7.1"), struct.pack("<I", 0))
    broker.wrapped = True
    dl.check("select", broker.call(163, struct.pack("<IQQ", 0, 5, 6) + b"\1\1\1"), struct.pack("<Q", 1))
    leavers = [dl.Debugger(xoba_port, 300 + i) for i in range(24)]
    for d in leavers:
        d.attach()
    holder, reader, read_seq = busy_dispatch(tarvo_port, xoba_port, 2)
    peak = Peak(pid)
    for d in leavers:
        d.start(24, write_args(0, 60 * MIB))
        d.leave(False)
    broker.send_call(161, struct.pack("<I", 1))
    broker.sock.close()
    time.sleep(1.0)
    left_peak = peak.stop()
    print("resources: 24 debuggers that send 60 MiB and leave: peak %d MiB" % left_peak, flush=True)
    dl.check("peak of the host while 24 debuggers leave their writes (MiB below %d)" % RSS_LIMIT_MIB,
             left_peak < RSS_LIMIT_MIB, True)
    holder.leave(False)
    reader.leave(False)
    if dl.failures:
        sys.exit(1)
    print("OK %d" % refused)


if __name__ == "__main__":
    main()
