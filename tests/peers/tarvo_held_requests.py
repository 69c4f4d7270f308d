#!/usr/bin/python3
"""Requests that the sample platform holds while its core waits inside an
instruction, from clients that share no code with the library.

tarvo_held_requests.py fill-both|fill-in-turn|fill-after-answer PLATFORM PROGRAMS
    Starts PLATFORM (the sample platform) on PROGRAMS/hostfill.elf held at
    its breakpoint at 0. The client streams TARVO_SEMIHOSTING_OUTPUT and a
    synchronous TARVO_SEMIHOSTING_CALL_EXTENSION of the core
    and runs it: the program's call (operation 0x101, parameter the address
    of its buffer) asks the client to fill the buffer, which it does with
    memory_write and then semihosting_return (the length). fill-both sends
    both at once inside the call's callback; fill-in-turn waits for the
    write's answer before it returns; fill-after-answer answers the callback
    first and then sends both at once. Every wait is bounded. The program
    must then print what was written and end with the length as its exit
    code, which the platform ends with.
tarvo_held_requests.py leave|unregister PLATFORM PROGRAMS
    The same platform on PROGRAMS/spin.elf (it runs for as long as it is
    let, so the newcomer's listen below sees it run). The holder has a synchronous
    INST stream on the core and keeps the answer to an instruction's event.
    Meanwhile client X sends eventStream_create of an INST stream for
    itself (ecFunc "ec_foreign") and then, with leave, closes its
    connection, or, with unregister, sends its own unregistration and waits
    for its answers; either way X stays listed while its request is held
    and is unregistered once the instruction is over. Once
    the holder has answered, a newcomer that is given X's id must receive
    no "ec_foreign" event while the core runs: nothing X asked for outlives
    it.
Prints "OK <n>" on success, else the failures (exit status 1).
"""
import os
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tarvo_sim_client import Connection, check, core_of, end_host, outcome, pack, report  # noqa: E402
from tarvo_toy_core_client import host_session, shut_down, start_host  # noqa: E402
from tarvo_mid_instruction import answered_within, held_until_stopped, next_event  # noqa: E402

BUFFER = 0x8000
TEXT = b"filled by the host\n"
FILL_OPERATION = 0x101


def receive_for(c, seconds):
    """Pumps c for seconds (callbacks are answered, answers filed)."""
    end = time.monotonic() + seconds
    c.s.settimeout(0.1)
    try:
        while time.monotonic() < end:
            try:
                c.pump()
            except socket.timeout:
                pass
    finally:
        c.s.settimeout(60)


def stream(c, core, name, function, sync):
    source = outcome(c.call(core, "event_getEventSource", {"name": name}))
    check("source " + name, source[0], "ok")
    if source[0] != "ok":
        return None
    made = outcome(c.call(core, "eventStream_create", {"evSrcId": source[1]["evSrcId"], "ecInstId": c.me,
                                                       "ecFunc": function, "syncEc": sync}))
    check("stream " + name, made[0], "ok")
    return made[1] if made[0] == "ok" else None


def unpack(data, size):
    if isinstance(data, dict):
        words = data.get("__u8a", [0])[1:]
    else:
        words = data
    return b"".join(w.to_bytes(8, "little") for w in words)[:size]


def fill(case, platform, programs):  # noqa: C901 (one scenario, in order)
    host, port = start_host(platform, os.path.join(programs, "hostfill.elf"))
    n = 0
    with host_session(host):
        if port is None:
            return n
        c = Connection(port, "client.filler")
        core = core_of(c)
        if core is None:
            return n
        held_until_stopped(c)
        for name, function, sync in (("TARVO_SEMIHOSTING_OUTPUT", "ec_output", False),
                                     ("TARVO_SEMIHOSTING_CALL_EXTENSION", "ec_call", True)):
            if stream(c, core, name, function, sync) is None:
                return n
        n += 1
        c.start(0, "simulationTime_run", {})
        # The call's event, not answered yet.
        call = None
        end = time.monotonic() + 30
        c.s.settimeout(0.2)
        try:
            while call is None and time.monotonic() < end:
                try:
                    message = c.receive()
                except socket.timeout:
                    continue
                if message.get("method") == "ec_call":
                    call = message
                elif "method" in message:
                    c.events.append(message)
                    if message.get("id") is not None:
                        c.send({"jsonrpc": "2.0", "result": None, "id": message["id"]})
                else:
                    c.answers[message.get("id")] = message
        finally:
            c.s.settimeout(60)
        check("the call offered", call is not None, True)
        if call is None:
            return n
        fields = call["params"]["fields"]
        check("call fields", (fields.get("OPERATION"), fields.get("PARAMETER")), (FILL_OPERATION, BUFFER))
        n += 1
        data = TEXT + b"\0"
        write = {"spaceId": 0, "address": BUFFER, "byteWidth": 1, "count": len(data), "data": pack(list(data), 1)}
        if case == "fill-after-answer":
            c.send({"jsonrpc": "2.0", "result": None, "id": call["id"]})
        written = c.start(core, "memory_write", write)
        if case == "fill-in-turn":
            # The core waits for this client: its write is served meanwhile.
            answer = answered_within(c, written, 10)
            check("the write answered while the call waits", outcome(answer) if answer else None, ("ok", {}))
            if answer is None:
                return n
        returned = c.start(core, "semihosting_return", {"retval": len(TEXT)})
        if case != "fill-after-answer":
            c.send({"jsonrpc": "2.0", "result": None, "id": call["id"]})
        if case != "fill-in-turn":
            answer = answered_within(c, written, 10)
            check("the write answered", outcome(answer) if answer else None, ("ok", {}))
        answer = answered_within(c, returned, 10)
        check("the return answered", outcome(answer) if answer else None, ("ok", None))
        n += 1
        # The platform ends at the program's HALT, with its exit code.
        end = time.monotonic() + 30
        try:
            while time.monotonic() < end:
                receive_for(c, 0.2)
        except EOFError:
            pass
        output = b"".join(unpack(e["params"]["fields"].get("DATA", []), e["params"]["fields"].get("SIZE", 0))
                          for e in c.events if e["method"] == "ec_output")
        check("the program prints what the client wrote", output, TEXT)
        n += 1
        # The exit code is the call's answer.
        end_host(host, len(TEXT))
        return n + 1
    return n


def listed_for(observer, inst_id, seconds):
    """Whether inst_id is still registered after seconds (False as soon as it is not)."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if inst_id not in [i["instId"] for i in observer.call(0, "instanceRegistry_getList", {})["result"]]:
            return False
        time.sleep(0.05)
    return True


def leaver(case, platform, programs):  # noqa: C901 (one scenario, in order)
    host, port = start_host(platform, os.path.join(programs, "spin.elf"))
    n = 0
    with host_session(host):
        if port is None:
            return n
        holder = Connection(port, "client.holder")
        observer = Connection(port, "client.observer")
        core = core_of(holder)
        if core is None:
            return n
        held_until_stopped(holder)
        x = Connection(port, "client.x")
        gone_id = x.me
        source = holder.call(core, "event_getEventSource", {"name": "INST"})["result"]["evSrcId"]
        sync = stream(holder, core, "INST", "ec_inst", True)
        if sync is None:
            return n
        check("steps", outcome(holder.call(core, "step_setup", {"steps": 3, "unit": "instruction"})), ("ok", None))
        holder.start(0, "simulationTime_run", {})
        first = next_event(holder)
        check("first event", first is not None, True)
        if first is None:
            return n
        n += 1

        # X asks for a stream of its own while the core waits, then goes.
        created = x.start(core, "eventStream_create", {"evSrcId": source, "ecInstId": x.me, "ecFunc": "ec_foreign",
                                                       "fields": ["PC"]})
        if case == "unregister":
            unregistered = x.start(0, "instanceRegistry_unregisterInstance", {"aInstId": x.me})
        else:
            x.s.close()
        # X's unregistration, the one it asked for or the one its departure
        # brings, is its last message: it follows X's held request, so X is
        # still listed while the core waits.
        check("the client that left is listed while its request is held", listed_for(observer, gone_id, 1), True)
        n += 1

        holder.send({"jsonrpc": "2.0", "result": None, "id": first["id"]})
        for _ in range(2):
            event = next_event(holder)
            if event is None:
                break
            holder.send({"jsonrpc": "2.0", "result": None, "id": event["id"]})
        held_until_stopped(observer)
        # Once the instruction is over, its request and then its departure run.
        check("the client that left is unregistered once the instruction is over", listed_for(observer, gone_id, 10),
              False)
        if case == "unregister":
            for what, ident in (("create", created), ("unregister", unregistered)):
                answer = answered_within(x, ident, 10)
                check("X's %s answered once the instruction is over" % what, answer is not None, True)
            x.s.close()
        check("holder's stream destroyed", outcome(holder.call(core, "eventStream_destroy", {"esId": sync})),
              ("ok", None))
        n += 1

        # The newcomer is given X's id and must receive nothing of X's.
        newcomer = None
        end = time.monotonic() + 10
        while time.monotonic() < end:
            newcomer = Connection(port, "client.newcomer")
            if newcomer.me == gone_id:
                break
            newcomer.s.close()
            newcomer = None
            time.sleep(0.1)
        check("a newcomer is given the id of the client that left", newcomer is not None, True)
        if newcomer is None:
            return n
        check("run", outcome(observer.call(0, "simulationTime_run", {})), ("ok", None))
        receive_for(newcomer, 1.0)
        check("stop", outcome(observer.call(0, "simulationTime_stop", {})), ("ok", None))
        receive_for(newcomer, 0.2)
        foreign = [e for e in newcomer.events if e["method"] == "ec_foreign"]
        check("events of the client that left reaching the newcomer", len(foreign), 0)
        n += 1
        shut_down(observer, host)
        return n + 1
    return n


def main():
    case = sys.argv[1]
    n = (fill if case.startswith("fill") else leaver)(case, sys.argv[2], sys.argv[3])
    return report(n)


if __name__ == "__main__":
    sys.exit(main())
