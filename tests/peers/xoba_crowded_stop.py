#!/usr/bin/python3
"""A stop and the end of the simulation while small calls of other debuggers
fill the XOBA server's bound, against a running sample platform (toy_platform
-I -S with 64 MiB of core memory on spin.elf, XOBA_COMM_HELD_LIMIT=1). It
starts nothing: the host is the caller's.

xoba_crowded_stop.py TARVO_PORT XOBA_PORT
    A silent Tarvo client holds a synchronous event of the core, and one
    debugger's register read waits for the simulation thread. Ten debuggers
    queue 60 writes of 4000 bytes each (each one's first waits for the
    simulation thread too), more than the bound and the room above it that
    small calls share, and five more send 60 mode queries each, of the
    stop's size. Then a witness asks for a stop, which is answered 0 at
    once, and a debugger of the broker for the end of the simulation, and
    leaves at once. Neither is refused (XOBA_STATUS_InsufficientResources):
    the writes past the room are (their refusals come at once), and the end
    ends the host (the caller checks that it does, with status 0). The end
    waits for no other debugger's call: what they still wait for is
    answered before the host goes, or their connections close with it.
Prints "OK <refused small writes>" on success, else the failures (exit
status 1).
"""
import os
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import debug_servers_lifecycle as dl  # noqa: E402
import xoba_held_bound as hb  # noqa: E402
import xoba_remote_client as xr  # noqa: E402

MIB = 1 << 20
RAM = 32 * MIB
INSUFFICIENT = struct.pack("<I", 6)
# A stop waits for no other debugger's call: one round trip, on a loaded,
# sanitized host.
STOP_SECONDS = 1.0


def answers(d, cid, seqs, seconds=dl.CALL_SECONDS):
    """The answers to calls cid of sequence numbers seqs still to come, in
    any order (a refusal comes ahead of the calls that wait); within seconds
    (those that came meanwhile, when it passes)."""
    bodies = d.early = getattr(d, "early", {})
    deadline = time.monotonic() + seconds
    while len(bodies) < len(seqs):
        left = deadline - time.monotonic()
        if left <= 0:
            break
        try:
            got = d.take(d.frame(left))
        except dl.Silent:
            break
        if got is None:
            continue
        rid, rseq, body = got
        if rid != cid or rseq not in seqs or rseq in bodies:
            dl.foreign(d.who, "answer %d (sequence %r)" % (rid, rseq))
            continue
        bodies[rseq] = body
    if len(bodies) < len(seqs) and seconds == dl.CALL_SECONDS:
        raise dl.Silent("%s: %d of %d answers" % (d.who, len(bodies), len(seqs)))
    return [bodies[seq] for seq in seqs if seq in bodies]


def early(d, cid, seqs):
    """The answers that came by now."""
    return answers(d, cid, seqs, 0.2)


def main():
    tarvo_port, xoba_port = int(sys.argv[1]), int(sys.argv[2])
    smalls = [dl.Debugger(xoba_port, 10 + i) for i in range(10)]
    for d in smalls:
        d.attach()
    queriers = [dl.Debugger(xoba_port, 20 + i) for i in range(5)]
    for d in queriers:
        d.attach()
    witness = dl.Debugger(xoba_port, 2)
    witness.attach()
    broker = xr.Debugger("127.0.0.1", xoba_port)
    broker.bind("_BROKER_CHANNEL_")
    dl.check("broker bind", broker.frame(dl.CALL_SECONDS), struct.pack("<II", 7, 0))
    dl.check("broker version", broker.bypass("TVDI_VERSION 7.1"), struct.pack("<I", 0))
    broker.wrapped = True
    dl.check("select", broker.call(163, struct.pack("<IQQ", 0, 5, 6) + b"\1\1\1"), struct.pack("<Q", 1))

    holder, reader, read_seq = hb.busy_dispatch(tarvo_port, xoba_port, 3)
    sent = {d: [d.start(24, hb.write_args(RAM + i * 4000, 4000)) for _ in range(60)] for i, d in enumerate(smalls)}
    asked = {d: [d.start(14) for _ in range(60)] for d in queriers}
    time.sleep(1.0)
    started = time.monotonic()
    try:
        dl.check("the witness's stop", witness.call(18), struct.pack("<I", 0))
    except dl.PEER_ERRORS as exc:
        dl.failure("the witness's stop: %s" % exc)
    took = time.monotonic() - started
    dl.check("the witness's stop within %.1f s (took %.2f s)" % (STOP_SECONDS, took), took < STOP_SECONDS, True)
    # Refusals come at once; the writes that were taken wait for the hold.
    refused = sum(1 for d, seqs in sent.items() for body in early(d, 24, seqs) if body == INSUFFICIENT)
    queries_refused = sum(1 for d, seqs in asked.items() for body in early(d, 14, seqs) if body == INSUFFICIENT)
    dl.check("small writes past the room above the bound refused", refused > 0, True)
    broker.send_call(161, struct.pack("<I", 1))
    broker.sock.close()
    time.sleep(1.0)
    holder.leave(False)
    for d, cid, seqs in [(reader, 31, [read_seq])] + [(d, 24, s) for d, s in sent.items()] + \
            [(d, 14, s) for d, s in asked.items()]:
        try:
            answers(d, cid, seqs)
        except dl.Closed:
            pass  # the host ended first
        except dl.PEER_ERRORS as exc:
            dl.failure("%s: answers after the hold: %s" % (d.who, exc))
    print("small writes refused: %d of 600, mode queries: %d of 300" % (refused, queries_refused), flush=True)
    for d in [witness, reader] + smalls + queriers:
        d.leave(False)
    if dl.failures:
        sys.exit(1)
    print("OK %d" % refused)


if __name__ == "__main__":
    main()
