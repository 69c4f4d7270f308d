#!/usr/bin/python3
"""Two Tarvo clients of the sample platform while the core's instruction
waits for a synchronous event; sharing no code with the library.

tarvo_mid_instruction.py CASE PLATFORM PROGRAM SCRATCH_DIR
    Starts PLATFORM (the sample platform) with its Tarvo server and a code
    breakpoint at 0, so that the core holds before its first instruction.
    The holder has a synchronous INST stream on "component.top.core0" and
    two steps to go; it keeps the answer to the first instruction's event.
    Meanwhile the other client reads the PC (answered at once, 0: the
    instruction is in progress) and sends a request that changes the core:
    CASE write writes 8 into the PC, CASE restore restores a checkpoint
    saved at the breakpoint. That request is not answered while the holder
    keeps its event; once the holder answers, the instruction completes
    untouched and the request takes effect right after it, at the point
    between instructions where the core's quantum ends for the change: with
    write the events show the PCs 0, 8 (the second instruction is the one
    at 8) and the PC is 12 after the steps; with restore the core is
    back at its breakpoint with the PC and R0-R3 saved, and no other
    instruction runs. Served in the middle of the instruction, the write
    would have been overwritten by its PC update (events 0, 12) and the
    restore mixed with its result. The host then ends with status 0.
Prints "OK <n>" on success, else the failures (exit status 1).
"""
import os
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tarvo_sim_client import Connection, check, core_of, outcome, report  # noqa: E402
from tarvo_toy_core_client import host_session, shut_down, start_host  # noqa: E402

HOLD_S = 1.0


def held_until_stopped(c):
    """Waits for the breakpoint hold: the simulation no longer runs."""
    end = time.monotonic() + 60
    while c.call(0, "simulationTime_get")["result"]["running"] and time.monotonic() < end:
        time.sleep(0.05)


def next_event(c, seconds=30):
    """The next INST event request of the holder's stream (not answered)."""
    end = time.monotonic() + seconds
    c.s.settimeout(0.2)
    try:
        while time.monotonic() < end:
            try:
                message = c.receive()
            except socket.timeout:
                continue
            if message.get("method") == "ec_inst":
                return message
            if "method" not in message:
                c.answers[message.get("id")] = message
    finally:
        c.s.settimeout(60)
    return None


def answered_within(c, ident, seconds):
    """The answer to ident if it comes within seconds, else None."""
    end = time.monotonic() + seconds
    c.s.settimeout(0.1)
    try:
        while ident not in c.answers and time.monotonic() < end:
            try:
                c.pump()
            except socket.timeout:
                pass
    finally:
        c.s.settimeout(60)
    return c.answers.pop(ident, None)


def run(case, platform, program, scratch):
    host, port = start_host(platform, program)
    n = 0
    with host_session(host):
        if port is None:
            return n
        holder = Connection(port, "client.holder")
        other = Connection(port, "client.other")
        core = core_of(holder)
        if core is None:
            return n
        held_until_stopped(holder)
        rsc = {r["name"]: r["rscId"] for r in other.call(core, "resource_getList")["result"]}
        pc = rsc["PC"]
        regs = [rsc[r] for r in ("PC", "R0", "R1", "R2", "R3")]
        at_breakpoint = outcome(other.call(core, "resource_read", {"rscIds": regs}))
        directory = os.path.join(scratch, "cp")
        if case == "restore":
            os.mkdir(directory)
            check("save at the breakpoint", outcome(other.call(core, "checkpoint_save", {"checkpointDir": directory})),
                  ("ok", None))
        source = holder.call(core, "event_getEventSource", {"name": "INST"})["result"]
        stream = holder.call(core, "eventStream_create", {"evSrcId": source["evSrcId"], "ecInstId": holder.me,
                                                          "ecFunc": "ec_inst", "fields": ["PC"],
                                                          "syncEc": True})["result"]
        holder.call(core, "eventStream_setOptions", {"esId": stream, "options": {"useByteArray": False}})
        check("enable", outcome(holder.call(core, "eventStream_enable", {"esId": stream})), ("ok", None))
        check("steps", outcome(holder.call(core, "step_setup", {"steps": 2, "unit": "instruction"})), ("ok", None))
        holder.start(0, "simulationTime_run", {})
        first = next_event(holder)
        check("first event", first is not None, True)
        if first is None:
            return n
        pcs = [first["params"]["fields"]["PC"]]
        n += 1

        # A read is answered while the instruction waits for the event.
        read = answered_within(other, other.start(core, "resource_read", {"rscIds": [pc]}), 10)
        check("read during the event", outcome(read) if read else None, ("ok", {"data": [0]}))
        # A change is held until the instruction is over.
        if case == "write":
            change = other.start(core, "resource_write", {"rscIds": [pc], "data": [8]})
        else:
            change = other.start(core, "checkpoint_restore", {"checkpointDir": directory})
        early = answered_within(other, change, HOLD_S)
        check("the change waits for the instruction", early, None)
        n += 1

        holder.send({"jsonrpc": "2.0", "result": None, "id": first["id"]})
        # The restore puts the core back at its breakpoint: nothing more runs.
        want = [0, 8] if case == "write" else [0]
        while len(pcs) < len(want):
            event = next_event(holder)
            if event is None:
                break
            pcs.append(event["params"]["fields"]["PC"])
            holder.send({"jsonrpc": "2.0", "result": None, "id": event["id"]})
        late = early or answered_within(other, change, 30)
        check("the change answered", outcome(late) if late else None, ("ok", {} if case == "write" else None))
        check("instruction PCs", pcs, want)
        held_until_stopped(other)
        after = outcome(other.call(core, "resource_read", {"rscIds": regs}))
        if case == "write":
            check("the PC after the steps", after[1]["data"][0] if after[0] == "ok" else after, 12)
        else:
            check("the state saved at the breakpoint", after, at_breakpoint)
        n += 1

        shut_down(other, host)
        return n + 1
    return n


def main():
    n = run(sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4])
    return report(n)


if __name__ == "__main__":
    sys.exit(main())
