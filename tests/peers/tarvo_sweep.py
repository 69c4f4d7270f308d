#!/usr/bin/python3
"""Every function of the global instance and of the sample core, called with
extreme arguments from a client that speaks TarvoJson over the native
handshake itself and uses none of the library's code.

tarvo_sweep.py PLATFORM PROGRAMS [numbers|strings|arrays ...]
    Starts PLATFORM on PROGRAMS/spin.elf held at its first instruction (its
    working directory a fresh temporary one) and reads the FunctionInfo of
    instance 0 and of "component.top.core0". Each function is then called
    once per value: with numbers, every NumberU64 argument at 0, 1, 2^31,
    2^32, 2^63 and 2^64-1 (the other arguments at a small valid-looking
    value); with strings, every String argument 16 MiB long; with arrays,
    every array argument of 1 Mi elements; with names, every function that
    makes the host keep a text it is given (see names_sweep). Functions that
    end the host or
    reach out of it (the shutdown, plug-in loading, service and server
    functions) are left out. Every call must be answered (a result or an
    error) within its time-out, and the host must stay alive, its resident
    memory under 4 GiB; at the end it still answers instance_ping and shuts
    down with status 0.
Prints "OK <n>" on success, else the failures (exit status 1).

The names sweep gives every text that the host keeps for its client (instance
names, callback function names, proxy event source and proxy function names
and the descriptions their targets give, a string parameter, breakpoint
texts) at its bound, one byte past it and 16 MiB long: at the bound it is
taken (and what it made is undone again), past it the call is refused with an
error that names the bound. Then 20 event buffers with a 16 MiB ebcFunc and
10 registrations of a 16 MiB instName are refused, instanceRegistry_getList
still answers within 2 s, and (with SWEEP_RSS not 0) the host's resident size
stays under 256 MiB.
"""
import os
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import loopback_ports  # noqa: E402
import tarvo_sim_client as sim  # noqa: E402
from tarvo_sim_client import Connection  # noqa: E402

NUMBERS = [0, 1, 1 << 31, 1 << 32, 1 << 63, (1 << 64) - 1]
LEFT_OUT = {"simulation_requestShutdown", "plugin_load", "service_connect", "service_disconnect", "tcpServer_start",
            "tcpServer_stop", "instanceRegistry_unregisterInstance", "simulation_reset"}
ANSWER_SECONDS = 90


def rss_mib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) // 1024
    return 0


def small(kind):
    if kind == "NumberU64":
        return 1
    if kind == "String":
        return "x"
    if kind == "Boolean":
        return False
    if kind == "ByteArray":
        return {"__u8a": [(0xCB << 56) + 1, 0]}
    if kind and kind.endswith("[]"):
        return []
    if kind in ("Object", "Map[String]Value"):
        return {}
    return None


def variants(args, what):
    """The argument sets of one function for one sweep."""
    if what == "numbers":
        numbers = [a for a, d in args.items() if d.get("type") == "NumberU64"]
        if not numbers:
            return []
        return [{a: (v if a in numbers else small(d.get("type"))) for a, d in args.items() if a != "instId"}
                for v in NUMBERS]
    if what == "strings":
        strings = [a for a, d in args.items() if d.get("type") == "String"]
        if not strings:
            return []
        return [{a: ("s" * (16 << 20) if a in strings else small(d.get("type"))) for a, d in args.items()
                 if a != "instId"}]
    arrays = [a for a, d in args.items() if str(d.get("type", "")).endswith("[]")]
    if not arrays:
        return []
    return [{a: ([0] * (1 << 20) if a in arrays else small(d.get("type"))) for a, d in args.items() if a != "instId"}]


BOUND = 4096
DESCRIBED = 64 << 10
HUGE = 16 << 20
E_INVALID_INST_NAME = 0xE10E
E_UNSUPPORTED_ARGUMENT_VALUE = 0xE112
E_ERROR_WRITING_RESOURCE = 0xE13A
E_INVALID_BREAKPOINT_CONDITION = 0xE14C


def code_of(reply):
    return reply.get("error", {}).get("code", 0) & 0xFFFFFFFF if "error" in reply else 0


def register(c, name):
    """A second instance on c's connection, named name."""
    c.seq += 1
    c.send({"jsonrpc": "2.0", "id": c.seq, "method": "instanceRegistry_registerInstance",
            "params": {"instId": 0, "instName": name}})
    return c.wait(c.seq)


def serving(c, method, answer):
    """Calls made while c answers the host's method request with answer(params)."""
    def pump():
        message = c.receive()
        if message.get("method") == method and message.get("id") is not None:
            c.send({"jsonrpc": "2.0", "result": answer(message.get("params", {})), "id": message["id"]})
        elif "method" in message:
            if message.get("id") is not None:
                c.send({"jsonrpc": "2.0", "result": None, "id": message["id"]})
        else:
            c.answers[message.get("id")] = message
    return pump


def call_serving(c, inst, method, params, asked, answer):
    ident = c.start(inst, method, params)
    pump = serving(c, asked, answer)
    while ident not in c.answers:
        pump()
    return c.answers.pop(ident)


def name_cases(c, core):
    """(what, [(length, code it is refused with, 0 when taken)], call(text) -> reply, undo(reply))."""
    log_source = c.call(0, "event_getEventSource", {"name": "TARVO_LOG_MESSAGE"})["result"]["evSrcId"]
    inst_source = c.call(core, "event_getEventSource", {"name": "INST"})["result"]["evSrcId"]
    resources = {r["name"]: r["rscId"] for r in c.call(core, "resource_getList")["result"]}
    core_functions = c.call(core, "instance_getFunctionInfo", {})["result"]

    def lengths(bound, refusal):
        return [(bound, 0), (bound + 1, refusal), (HUGE, refusal)]

    def stream(inst, source):
        return (lambda text: c.call(inst, "eventStream_create", {"evSrcId": source, "ecInstId": c.me,
                                                                 "ecFunc": "ec_" + text[3:], "disable": True}),
                lambda reply: c.call(inst, "eventStream_destroy", {"esId": reply["result"]}))

    def buffer(inst):
        return (lambda text: c.call(inst, "eventBuffer_create", {"eventStreamInfos": [], "ebcFunc": text}),
                lambda reply: c.call(inst, "eventBuffer_destroy", {"evBufId": reply["result"]["evBufId"]}))

    def breakpoint(params):
        return (lambda text: c.call(core, "breakpoint_set", params(text)),
                lambda reply: c.call(core, "breakpoint_delete", {"bptId": reply["result"]}))

    source_info = {"evSrcId": 0, "description": "A client's ticks.", "fields": []}
    function_info = {"description": "Echoes nothing.", "args": {}, "retval": {"type": "Null"}}
    # The descriptions' bound holds for the whole record the target gives.
    described = [(DESCRIBED - 1024, 0), (DESCRIBED + 1, E_UNSUPPORTED_ARGUMENT_VALUE),
                 (HUGE, E_UNSUPPORTED_ARGUMENT_VALUE)]
    cases = [
        ("instName", lengths(BOUND, E_INVALID_INST_NAME), lambda text: register(c, "client." + text[7:]),
         lambda reply: c.call(0, "instanceRegistry_unregisterInstance", {"aInstId": reply["result"]["instId"]})),
        ("ecFunc at instance 0", lengths(BOUND, E_UNSUPPORTED_ARGUMENT_VALUE)) + stream(0, log_source),
        ("ecFunc at the core", lengths(BOUND, E_UNSUPPORTED_ARGUMENT_VALUE)) + stream(core, inst_source),
        ("ebcFunc at instance 0", lengths(BOUND, E_UNSUPPORTED_ARGUMENT_VALUE)) + buffer(0),
        ("ebcFunc at the core", lengths(BOUND, E_UNSUPPORTED_ARGUMENT_VALUE)) + buffer(core),
        ("proxy event source name", lengths(BOUND, E_UNSUPPORTED_ARGUMENT_VALUE),
         lambda text: call_serving(c, 0, "event_registerProxyEventSource", {"name": text, "targetInstId": c.me},
                                   "event_getEventSource", lambda p: dict(source_info, name=p.get("name"))),
         lambda reply: c.call(0, "event_unregisterProxyEventSource", {"name": "x" * BOUND})),
        ("proxy event source description", described,
         lambda text: call_serving(c, 0, "event_registerProxyEventSource",
                                   {"name": "CLIENT_TICK", "targetInstId": c.me}, "event_getEventSource",
                                   lambda p: dict(source_info, name=p.get("name"), description=text)),
         lambda reply: c.call(0, "event_unregisterProxyEventSource", {"name": "CLIENT_TICK"})),
        ("proxy function name", lengths(BOUND, E_UNSUPPORTED_ARGUMENT_VALUE),
         lambda text: call_serving(c, 0, "instance_registerProxyFunction", {"name": text, "targetInstId": c.me},
                                   "instance_getFunctionInfo", lambda p: {p.get("prefix"): function_info}),
         lambda reply: c.call(0, "instance_unregisterProxyFunction", {"name": "x" * BOUND})),
        ("proxy function description", described,
         lambda text: call_serving(c, 0, "instance_registerProxyFunction",
                                   {"name": "client_echo", "targetInstId": c.me}, "instance_getFunctionInfo",
                                   lambda p: {p.get("prefix"): dict(function_info, description=text)}),
         lambda reply: c.call(0, "instance_unregisterProxyFunction", {"name": "client_echo"})),
        # The parameter's record holds 1,023 characters: a longer text is refused for that resource.
        ("string parameter", lengths(1023, E_ERROR_WRITING_RESOURCE),
         lambda text: c.call(core, "resource_write", {"rscIds": [resources["id_text"]], "data": [],
                                                      "strings": [text]}),
         lambda reply: c.call(core, "resource_write", {"rscIds": [resources["id_text"]], "data": [],
                                                       "strings": ["toy4"]})),
    ]
    # Breakpoint texts, where the core takes breakpoints.
    if "breakpoint_set" in core_functions:
        cases += [
            ("breakpoint instructionSet", lengths(BOUND, E_UNSUPPORTED_ARGUMENT_VALUE)) + breakpoint(
                lambda text: {"type": "opcode", "opcodeInfo": {"pattern": 0, "mask": 0, "instructionSet": text}}),
            ("breakpoint action", lengths(BOUND, E_UNSUPPORTED_ARGUMENT_VALUE)) + breakpoint(
                lambda text: {"type": "code", "address": 0, "spaceId": 0, "dontStop": True,
                              "action": {"action": "eventStream_" + text[12:]}}),
        ]
    return cases


def refusal_of(reply):
    """The code a call was refused with: its error, or for a resource write the code of its one failed resource."""
    if "error" in reply:
        return code_of(reply), reply["error"].get("message", "")
    errors = reply.get("result", {}).get("error", []) if isinstance(reply.get("result"), dict) else []
    return (errors[1] & 0xFFFFFFFF if len(errors) >= 2 else 0), ""


def names_sweep(c, core, host, check_rss):
    n = 0
    for what, cases, call, undo in name_cases(c, core):
        for length, refusal in cases:
            reply = call("x" * length)
            got, message = refusal_of(reply)
            sim.check("%s of %d bytes: answered with %r" % (what, length, str(reply)[:200]), got, refusal)
            if refusal == 0 and got == 0:
                undo(reply)
            if refusal and "error" in reply:
                sim.check("%s of %d bytes: the error names the bound (%r)" % (what, length, message[:200]),
                          str(BOUND) in message or str(DESCRIBED) in message, True)
            sim.check("%s of %d bytes: the host is alive" % (what, length), host.poll(), None)
            n += 1
    for i in range(20):
        reply = c.call(0, "eventBuffer_create", {"eventStreamInfos": [], "ebcFunc": "e" * HUGE})
        sim.check("buffer %d with a 16 MiB ebcFunc refused" % i, code_of(reply), E_UNSUPPORTED_ARGUMENT_VALUE)
    for i in range(10):
        reply = register(c, "client." + "n" * HUGE)
        sim.check("registration %d of a 16 MiB name refused" % i, code_of(reply), E_INVALID_INST_NAME)
    started = time.monotonic()
    listed = c.call(0, "instanceRegistry_getList", {})
    took = time.monotonic() - started
    sim.check("instanceRegistry_getList answered within 2 s (%.1f s)" % took, "result" in listed and took < 2, True)
    if check_rss:
        mib = rss_mib(host.pid)
        sim.check("host resident MiB (%d) under 256 after the names" % mib, mib < 256, True)
    return n + 30


def main():
    platform, programs = sys.argv[1], sys.argv[2]
    sweeps = sys.argv[3:] or ["numbers", "strings", "arrays"]
    work = tempfile.mkdtemp(prefix="pyx-sweep-")
    env = dict(os.environ)
    for name in ("TARVO_START_SERVER", "TARVO_ALLOW_REMOTE_CONNECTION", "TARVO_PRINT_PORT_NUMBER"):
        env.pop(name, None)
    # The host's output goes to a file: a warning that quotes a 16 MiB
    # argument would fill a pipe nobody reads meanwhile.
    log = os.path.join(work, "host.out")
    # Freed memory is not held back for long: the resident size measures
    # what the host keeps.
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=8"
    with open(log, "wb") as out:
        host = subprocess.Popen([platform, "--tarvo-server", "--print-port-number", "--break", "0"] +
                                loopback_ports.tarvo_options() + [os.path.join(programs, "spin.elf")], env=env,
                                cwd=work, stdout=out, stderr=subprocess.STDOUT)
    n = 0
    try:
        port = None
        end = time.monotonic() + 60
        while time.monotonic() < end and port is None and host.poll() is None:
            with open(log, "rb") as f:
                for line in f.read().decode(errors="replace").splitlines():
                    if "Tarvo server started listening to port " in line:
                        port = int(line.split("port ")[-1].split()[0])
            time.sleep(0.05)
        if port is None:
            sim.failures.append("no port printed")
            return sim.report(0)
        c = Connection(port, "client.sweep")
        c.s.settimeout(ANSWER_SECONDS)
        core = sim.core_of(c)
        if "names" in sweeps:
            n += names_sweep(c, core, host, os.environ.get("SWEEP_RSS", "1") != "0")
            sweeps = [w for w in sweeps if w != "names"]
        for inst in (0, core) if sweeps else ():
            info = c.call(inst, "instance_getFunctionInfo", {})["result"]
            for name in sorted(info):
                if name in LEFT_OUT or name.startswith("ec_") or name in os.environ.get("SWEEP_SKIP", "").split(","):
                    continue
                args = info[name].get("args") or {}
                for what in sweeps:
                    for params in variants(args, what):
                        started = time.monotonic()
                        try:
                            reply = c.call(inst, name, params)
                        except (socket.timeout, EOFError, OSError) as e:
                            sim.failures.append("%d %s (%s): no answer: %r" % (inst, name, what, e))
                            return sim.report(n)
                        took = time.monotonic() - started
                        if "result" not in reply and "error" not in reply:
                            sim.failures.append("%d %s (%s): %r" % (inst, name, what, str(reply)[:200]))
                        if os.environ.get("SWEEP_VERBOSE"):
                            print("%d %s %s %.2fs %s" % (inst, name, what, took, str(reply)[:120]), flush=True)
                        if host.poll() is not None:
                            sim.failures.append("host ended after %d %s (%s)" % (inst, name, what))
                            return sim.report(n)
                        mib = rss_mib(host.pid)
                        if mib > 4096:
                            sim.failures.append("host at %d MiB after %d %s (%s)" % (mib, inst, name, what))
                        n += 1
                        # A call that started the run leaves it running: stopped again for the next.
                        if name in ("simulationTime_run", "step_syncStep", "step_setup"):
                            sim.stop_simulation(c, 30)
        sim.check("ping at the end", "result" in c.call(0, "instance_ping", {}), True)
        sim.check("shutdown", sim.outcome(c.call(0, "simulation_requestShutdown", {}))[0], "ok")
        try:
            status = host.wait(timeout=60)
        except subprocess.TimeoutExpired:
            status = "still running"
        with open(log, "rb") as f:
            rest = f.read().decode(errors="replace")
        sim.check("host exit status", status, 0)
        sim.check("host clean", "ERROR: AddressSanitizer" in rest or "runtime error:" in rest or
                  "ThreadSanitizer" in rest, False)
        if sim.failures:
            sim.failures.append("host output: " + rest[-3000:])
        return sim.report(n)
    finally:
        if host.poll() is None:
            host.kill()
            host.wait()
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    sys.exit(main())
