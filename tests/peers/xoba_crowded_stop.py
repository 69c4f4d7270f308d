#!/usr/bin/python3
"""A stop and the end of the simulation while small calls of other debuggers
fill the XOBA server's bound, against a running sample platform (toy_platform
-I -S with 64 MiB of core memory on spin.elf, XOBA_COMM_HELD_LIMIT=1). It
starts nothing: the host is the caller's.

xoba_crowded_stop.py TARVO_PORT XOBA_PORT
    The dispatch thread is busy (a silent Tarvo client holds a synchronous
    event of the core, one debugger's register read waits for the
    simulation thread). Ten debuggers queue 60 writes of 4000 bytes each,
    more than the bound and the room above it that small calls share, and
    five more queue 60 mode queries each, of the stop's size, to use up what
    the writes left. Then a witness asks for a stop
    and a debugger of the broker for the end of the simulation, and leaves
    at once. Neither is refused (XOBA_STATUS_InsufficientResources): once
    the hold ends the stop is answered 0, and the end ends the host (the
    caller checks that it does, with status 0).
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


def answers(d, cid, seqs):
    """The answers to calls cid of sequence numbers seqs, in any order (a
    refusal comes ahead of the calls that wait)."""
    bodies = {}
    while len(bodies) < len(seqs):
        got = d.take(d.frame(dl.CALL_SECONDS))
        if got is None:
            continue
        rid, rseq, body = got
        if rid != cid or rseq not in seqs or rseq in bodies:
            dl.foreign(d.who, "answer %d (sequence %r)" % (rid, rseq))
            continue
        bodies[rseq] = body
    return [bodies[seq] for seq in seqs]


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
    stop_seq = witness.start(18)
    broker.send_call(161, struct.pack("<I", 1))
    broker.sock.close()
    time.sleep(1.0)
    holder.leave(False)
    refused = queries_refused = 0
    try:
        dl.check("the busy register read", xr.words(reader.reply_to(31, read_seq), 1)[0], 5)
        for d, seqs in sent.items():
            refused += sum(1 for body in answers(d, 24, seqs) if body == INSUFFICIENT)
        dl.check("small writes past the room above the bound refused", refused > 0, True)
        for d, seqs in asked.items():
            queries_refused += sum(1 for body in answers(d, 14, seqs) if body == INSUFFICIENT)
        dl.check("the witness's stop", witness.reply_to(18, stop_seq), struct.pack("<I", 0))
    except dl.PEER_ERRORS as exc:
        dl.failure("answers after the hold: %s" % exc)
    print("small writes refused: %d of 600, mode queries: %d of 300" % (refused, queries_refused), flush=True)
    for d in [witness, reader] + smalls + queriers:
        d.leave(False)
    if dl.failures:
        sys.exit(1)
    print("OK %d" % refused)


if __name__ == "__main__":
    main()
