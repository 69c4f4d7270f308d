#!/usr/bin/python3
"""Starts a sample platform with a debug server, as a user would, and checks
that the simulation waits for its debugger unless -R is given.

  debug_hold_driver.py tarvo TOY_PLATFORM PROGRAM held|run [SERVER_OPTION]
  debug_hold_driver.py xoba TOYSC_PLATFORM|TOY_PLATFORM PROGRAM held|run
  debug_hold_driver.py reset TOY_PLATFORM PROGRAM
  debug_hold_driver.py cyclelimit TOY_PLATFORM PROGRAM environment|connect

tarvo: TOY_PLATFORM SERVER_OPTION (-I by default) -p [-R] PROGRAM; a Tarvo
       client (tests/peers/tarvo_sim_client.py) reads simulation time.
xoba:  TOYSC_PLATFORM --xoba-server [-R] PROGRAM, or TOY_PLATFORM -S [-R]
       --summary PROGRAM; a XOBA debugger
       (tests/peers/xoba_remote_client.py) reads the core's instruction count.
held:  after a second nothing has run; the debugger runs the simulation, and
       then PROGRAM (which halts) runs to its end and the host ends with 0.
run:   the host runs PROGRAM to its end with no debugger at all.
reset: TOY_PLATFORM -I -S -p PROGRAM, held; a Tarvo client resets the
       simulation and a XOBA debugger of top.core0 is told (mode change to
       ResetDone); the client's shutdown ends the host with 0.
cyclelimit: TOY_PLATFORM -R --cyclelimit 1000 --summary PROGRAM with the
       Tarvo server started through TARVO_START_SERVER (environment: the
       first free port of 7100-7163) or --tarvo-connect (connect: a range
       of its own): core0 stops after 1000 instructions and the simulation
       waits for the debugger, whose shutdown ends the host with 0.
Prints "ok" and exits 0 when every check holds, else the reasons and 1.
"""
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "peers"))
import loopback_ports  # noqa: E402

problems = []


def check(what, got, want):
    if got != want:
        problems.append("%s: %r, expected %r" % (what, got, want))


def start(argv, env, pattern):
    host = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    seen = []
    end = time.monotonic() + 60
    while time.monotonic() < end:
        line = host.stdout.readline()
        if not line:
            break
        seen.append(line)
        m = re.search(pattern, line)
        if m:
            return host, int(m.group(1)), seen
    problems.append("no port printed: " + "".join(seen)[-2000:])
    return host, None, seen


def finish(host, seen, want_count_positive=True):
    try:
        status = host.wait(timeout=120)
    except subprocess.TimeoutExpired:
        host.kill()
        host.wait()
        status = "still running after 120 s"
    text = "".join(seen) + host.stdout.read()
    check("host exit status", status, 0)
    check("host clean", "ERROR: AddressSanitizer" in text or "runtime error:" in text, False)
    if problems:
        problems.append("host output: " + text[-3000:])
    return text


def tarvo(platform, program, mode, option):
    import tarvo_sim_client as sim
    env = dict(os.environ, TARVO_PRINT_PORT_NUMBER="1")
    for name in ("TARVO_START_SERVER", "TARVO_ALLOW_REMOTE_CONNECTION"):
        env.pop(name, None)
    argv = [platform, option, "-p"] + loopback_ports.tarvo_options() + (["-R"] if mode == "run" else [])
    argv += ["--summary", program]
    host, port, seen = start(argv, env, r"^Tarvo server started listening to port (\d+)")
    try:
        if port is None:
            return
        if mode == "held":
            c = sim.Connection(port, "client.hold")
            # The host runs its kernel's start (elaboration) first; then it
            # must wait, stopped at time 0.
            end = time.monotonic() + 60
            while c.call(0, "simulationTime_get")["result"]["running"] and time.monotonic() < end:
                time.sleep(0.05)
            time.sleep(0.5)
            now = c.call(0, "simulationTime_get")["result"]
            check("simulation time before the run", now["ticks"], 0)
            check("running before the run", now["running"], False)
            check("host waits", host.poll(), None)
            check("run", sim.outcome(c.call(0, "simulationTime_run")), ("ok", None))
        text = finish(host, seen)
        counts = [int(n) for n in re.findall(r'"count": (\d+)', text)]
        check("instructions executed", bool(counts) and counts[0] > 0, True)
    finally:
        if host.poll() is None:
            host.kill()
            host.wait()


def xoba(platform, program, mode):
    import struct

    import xoba_remote_client as xr
    env = dict(os.environ, SERVER_XOBA_PRINT_PORT="1")
    sample = os.path.basename(platform) == "toy_platform"
    argv = [platform, "-S" if sample else "--xoba-server"] + loopback_ports.xoba_options()
    argv += ["-R"] if mode == "run" else []
    argv += (["--summary"] if sample else []) + [program]
    host, port, seen = start(argv, env, r"XOBA server started listening to port (\d+)")
    try:
        if port is None:
            return
        if mode == "held":
            d = xr.Debugger("127.0.0.1", port)
            d.bind("top.core0")
            check("bind", d.frame(), struct.pack("<II", 7, 0))
            check("version", d.bypass("TVDI_VERSION 7.1"), struct.pack("<I", 0))
            d.wrapped = True
            time.sleep(1.0)
            p = d.call(113)
            check("instruction count before the run", struct.unpack_from("<Q", p, 0)[0], 0)
            check("host waits", host.poll(), None)
            check("continue", d.call(17), struct.pack("<I", 0))
        text = finish(host, seen)
        if sample:
            counts = [int(n) for n in re.findall(r'"count": (\d+)', text)]
            check("instructions executed", bool(counts) and counts[0] > 0, True)
        else:
            m = re.search(r'"model": "top.sysc0", "count": (\d+), "halted": (\w+)', text)
            check("model ran to its end", bool(m) and int(m.group(1)) > 0 and m.group(2) == "true", True)
    finally:
        if host.poll() is None:
            host.kill()
            host.wait()


def reset(platform, program):
    """A Tarvo client's reset of the held sample platform reaches a XOBA
    debugger of its core as a mode change to ResetDone (5)."""
    import struct

    import tarvo_sim_client as sim
    import xoba_remote_client as xr
    env = dict(os.environ, SERVER_XOBA_PRINT_PORT="1", TARVO_PRINT_PORT_NUMBER="1")
    for name in ("TARVO_START_SERVER", "TARVO_ALLOW_REMOTE_CONNECTION"):
        env.pop(name, None)
    argv = [platform, "-I", "-S", "-p"] + loopback_ports.server_options() + [program]
    host, tarvo_port, seen = start(argv, env,
                                   r"^Tarvo server started listening to port (\d+)")
    try:
        if tarvo_port is None:
            return
        xoba_port = None
        end = time.monotonic() + 60
        while xoba_port is None and time.monotonic() < end:
            for line in seen:
                m = re.search(r"XOBA server started listening to port (\d+)", line)
                if m:
                    xoba_port = int(m.group(1))
            if xoba_port is None:
                line = host.stdout.readline()
                if not line:
                    break
                seen.append(line)
        if xoba_port is None:
            problems.append("no XOBA port printed: " + "".join(seen)[-2000:])
            return
        c = sim.Connection(tarvo_port, "client.reset")
        end = time.monotonic() + 60
        while c.call(0, "simulationTime_get")["result"]["running"] and time.monotonic() < end:
            time.sleep(0.05)
        d = xr.Debugger("127.0.0.1", xoba_port)
        d.bind("top.core0")
        check("bind", d.frame(), struct.pack("<II", 7, 0))
        check("version", d.bypass("TVDI_VERSION 7.1"), struct.pack("<I", 0))
        d.wrapped = True
        check("addcallback", d.call(4, bytes([1] * 16)), struct.pack("<I", 0))
        check("reset", sim.outcome(c.call(0, "simulation_reset", {"allowPartialReset": True})), ("ok", None))
        modes = []
        end = time.monotonic() + 20
        while 5 not in modes and time.monotonic() < end:
            try:
                cid, body, _ = d.callback(timeout=max(0.1, end - time.monotonic()))
            except OSError:
                break
            if cid == 5:
                modes.append(xr.words(body, 1)[0])
        check("mode change to ResetDone", 5 in modes, True)
        check("shutdown", sim.outcome(c.call(0, "simulation_requestShutdown", {})), ("ok", None))
        finish(host, seen)
    finally:
        if host.poll() is None:
            host.kill()
            host.wait()


def cyclelimit(platform, program, server):
    import tarvo_sim_client as sim
    env = dict(os.environ, TARVO_PRINT_PORT_NUMBER="1")
    for name in ("TARVO_START_SERVER", "TARVO_ALLOW_REMOTE_CONNECTION"):
        env.pop(name, None)
    argv = [platform, "-R", "--cyclelimit", "1000", "--summary"]
    if server == "environment":
        env["TARVO_START_SERVER"] = "yes"
    else:
        argv += loopback_ports.tarvo_connect_options()
    host, port, seen = start(argv + [program], env, r"^Tarvo server started listening to port (\d+)")
    try:
        if port is None:
            return
        c = sim.Connection(port, "client.limit")
        # The core's instance exists once the engine's init step ran; its
        # start step (which hands the limit to the core) follows at once.
        sim.core_of(c)
        time.sleep(1.0)
        end = time.monotonic() + 60
        while c.call(0, "simulationTime_get")["result"]["running"] and time.monotonic() < end:
            time.sleep(0.05)
        time.sleep(1.0)
        check("stopped by the limit", c.call(0, "simulationTime_get")["result"]["running"], False)
        check("host waits", host.poll(), None)
        check("shutdown", sim.outcome(c.call(0, "simulation_requestShutdown", {})), ("ok", None))
        text = finish(host, seen)
        counts = [int(n) for n in re.findall(r'"count": (\d+)', text)]
        check("instructions of core0", counts[:1], [1000])
    finally:
        if host.poll() is None:
            host.kill()
            host.wait()


def main():
    kind, platform, program = sys.argv[1:4]
    mode = sys.argv[4] if len(sys.argv) > 4 else ""
    if kind == "reset":
        reset(platform, program)
    elif kind == "cyclelimit":
        cyclelimit(platform, program, mode)
    elif kind == "tarvo":
        tarvo(platform, program, mode, sys.argv[5] if len(sys.argv) > 5 else "-I")
    else:
        xoba(platform, program, mode)
    if problems:
        print("\n".join(problems))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
