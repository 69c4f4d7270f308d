#!/usr/bin/python3
"""Every function of the global instance and of the sample core, called with
extreme arguments from a client written from the wire description (TarvoJson
over the native handshake).

tarvo_sweep.py PLATFORM PROGRAMS [numbers|strings|arrays ...]
    Starts PLATFORM on PROGRAMS/spin.elf held at its first instruction (its
    working directory a fresh temporary one) and reads the FunctionInfo of
    instance 0 and of "component.top.core0". Each function is then called
    once per value: with numbers, every NumberU64 argument at 0, 1, 2^31,
    2^32, 2^63 and 2^64-1 (the other arguments at a small valid-looking
    value); with strings, every String argument 16 MiB long; with arrays,
    every array argument of 1 Mi elements. Functions that end the host or
    reach out of it (the shutdown, plug-in loading, service and server
    functions) are left out. Every call must be answered (a result or an
    error) within its time-out, and the host must stay alive, its resident
    memory under 4 GiB; at the end it still answers instance_ping and shuts
    down with status 0.
Prints "OK <n>" on success, else the failures (exit status 1).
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
        for inst in (0, core):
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
