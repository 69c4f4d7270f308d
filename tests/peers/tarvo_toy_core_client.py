#!/usr/bin/python3
"""A Tarvo client of the sample core's own instance in the sample platform,
sharing no code with the library.

tarvo_toy_core_client.py PLATFORM PROGRAM SCRATCH_DIR
    Starts PLATFORM (the sample platform) with its Tarvo server and a code
    breakpoint at address 0, so that the core waits before its first
    instruction, and drives "component.top.core0" over the port it prints:
    an INST stream without byte arrays gives one event per instruction with
    the PCs of tests/peers/toy4.py; registers (the 128-bit V0 as two words,
    the string register ID, PSR with its flag fields), parameters
    (init-only, Boolean, string); R1 written and read back; ROM read with
    memory_read against `objcopy -O binary` of PROGRAM; per-unit error
    pairs at the end of a block and of memory; memory_getSidebandInfo;
    the interface-pointer functions refused over TCP; checkpoint_save and
    checkpoint_restore bring back R0-R3 and RAM; the shutdown ends the host.
Prints "OK <n>" on success, else the failures (exit status 1).
"""
import contextlib
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import loopback_ports  # noqa: E402
from tarvo_sim_client import E, Connection, check, failures, outcome, pack, report  # noqa: E402

CORE = "component.top.core0"
# Steps before the program's HALT: the core holds there and the host lives on.
STEPS = 26
E_REFUSED = 0xE110


def reference_pcs(program, steps):
    here = os.path.dirname(os.path.abspath(__file__))
    out = subprocess.run([sys.executable, os.path.join(here, "toy4.py"), program, "--steps", str(steps)],
                         capture_output=True, text=True, timeout=60, check=True).stdout
    return json.loads(out)["pcs"]


def rom_image(program, scratch):
    """The program's bytes as binutils lay them out from address 0."""
    path = os.path.join(scratch, "image.bin")
    subprocess.run(["objcopy", "-I", "elf32-little", "-O", "binary", program, path], check=True, timeout=60)
    with open(path, "rb") as f:
        return f.read()


def start_host(platform, program, options=(), fail=None):
    """The host held at its breakpoint at 0 (with the further command-line
    options given; a port range of their own overrides the one taken
    here), and the port it prints (None, and a failure given to fail, or filed,
    when it prints none)."""
    env = dict(os.environ)
    for name in ("TARVO_START_SERVER", "TARVO_ALLOW_REMOTE_CONNECTION", "TARVO_PRINT_PORT_NUMBER"):
        env.pop(name, None)
    host = subprocess.Popen([platform, "--tarvo-server", "--print-port-number", "--break", "0"] +
                            loopback_ports.tarvo_options() + list(options) + [program], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    seen = []
    end = time.monotonic() + 60
    while time.monotonic() < end:
        line = host.stdout.readline()
        if not line:
            break
        seen.append(line)
        if "Tarvo server started listening to port " in line:
            return host, int(line.split("port ")[-1].split()[0])
    (fail or failures.append)("no port printed: " + "".join(seen)[-2000:])
    return host, None


def shut_down(c, host):
    """The shutdown request: the host must end with status 0 and print no
    sanitizer report."""
    check("shutdown", outcome(c.call(0, "simulation_requestShutdown")), ("ok", None))
    status = host.wait(timeout=60)
    rest = host.stdout.read()
    check("host exit status", status, 0)
    check("host clean", "ERROR: AddressSanitizer" in rest or "runtime error" in rest, False)
    if failures:
        failures.append("host output: " + rest[-3000:])


def stopped(host, e):
    """A scenario that could not go on: why, and what the host printed."""
    failures.append("stopped: %r" % e)
    if host.poll() is None:
        host.kill()
    failures.append("host output: " + host.stdout.read()[-int(os.environ.get("PEER_HOST_TAIL", "3000")):])


@contextlib.contextmanager
def host_session(host):
    """A scenario's session with host: a connection that fails on the way
    stops the scenario (with what the host printed), and the host never
    outlives it."""
    try:
        yield
    except (OSError, EOFError, KeyError, TypeError) as e:
        stopped(host, e)
    finally:
        if host.poll() is None:
            host.kill()
            host.wait()


def find_core(c):
    """The core's id once the simulation stands at the breakpoint."""
    end = time.monotonic() + 60
    while time.monotonic() < end:
        listed = c.call(0, "instanceRegistry_getList", {"prefix": "component"})["result"]
        ids = [i["instId"] for i in listed if i["instName"] == CORE]
        if ids and not c.call(0, "simulationTime_get")["result"]["running"]:
            return ids[0], sorted(i["instName"] for i in listed)
        time.sleep(0.05)
    return None, []


def read_one(c, core, rsc):
    return outcome(c.call(core, "resource_read", {"rscIds": [rsc]}))


def read_each(c, core, ids):
    """Resource by resource: the words of each read, or the first failure."""
    words = []
    for rsc in ids:
        got = read_one(c, core, rsc)
        if got[0] != "ok" or "error" in got[1]:
            return got
        words += got[1]["data"]
    return ("ok", {"data": words})


def run(platform, program, scratch):  # noqa: C901 (one scenario, in order)
    host, port = start_host(platform, program)
    n = 0
    with host_session(host):
        if port is None:
            return n
        c = Connection(port, "client.toycore")
        core, names = find_core(c)
        check("component instances", names, [CORE])
        if core is None:
            return n
        props = c.call(core, "instance_getProperties")["result"]
        check("properties", {k: props.get(k) for k in ("instName", "componentName", "executesSoftware")},
              {"instName": CORE, "componentName": "toy4", "executesSoftware": 1})
        n += 1

        # One event per instruction, as the reference interpreter runs it.
        source = c.call(core, "event_getEventSource", {"name": "INST"})["result"]
        stream = c.call(core, "eventStream_create", {"evSrcId": source["evSrcId"], "ecInstId": c.me,
                                                     "ecFunc": "ec_inst", "fields": ["PC", "OP", "TEXT"]})["result"]
        check("options", outcome(c.call(core, "eventStream_setOptions",
                                        {"esId": stream, "options": {"useByteArray": False}})), ("ok", None))
        check("enable", outcome(c.call(core, "eventStream_enable", {"esId": stream})), ("ok", None))
        check("steps", outcome(c.call(core, "step_setup", {"steps": STEPS, "unit": "instruction"})), ("ok", None))
        check("run", outcome(c.call(0, "simulationTime_run")), ("ok", None))
        c.wait_events(STEPS)
        time.sleep(0.3)
        c.s.settimeout(0.3)
        try:
            while True:
                c.pump()
        except OSError:
            pass
        c.s.settimeout(60)
        events = [e["params"].get("fields", {}) for e in c.events if e["method"] == "ec_inst"]
        image = rom_image(program, scratch)
        pcs = reference_pcs(program, STEPS)
        check("event PCs", [f.get("PC") for f in events], pcs)
        check("event opcodes", [f.get("OP") for f in events], [image[pc + 3] for pc in pcs])
        check("event members", sorted({k for f in events for k in f}), ["OP", "PC", "TEXT"])
        check("first mnemonics", [f.get("TEXT") for f in events[:4]], ["ADDI", "ADDI", "ADDI", "BR"])
        end = time.monotonic() + 30
        while c.call(0, "simulationTime_get")["result"]["running"] and time.monotonic() < end:
            c.call(0, "simulationTime_stop")
            time.sleep(0.05)
        n += 1

        # Registers and parameters.
        resources = {r["name"]: r for r in c.call(core, "resource_getList")["result"]}
        rsc = {name: r["rscId"] for name, r in resources.items()}
        check("resource names", sorted(rsc), sorted(["R0", "R1", "R2", "R3", "PC", "PSR", "N", "Z", "V0", "ID",
                                                     "clock_hz", "trace_inst", "id_text"]))
        if failures:
            return n
        check("widths", [resources[r]["bitWidth"] for r in ("R0", "PC", "PSR", "N", "V0")], [32, 64, 32, 1, 128])
        check("flag fields", [resources[r]["registerInfo"]["lsbOffset"] for r in ("N", "Z")], [31, 30])
        check("string register", (resources["ID"].get("type"), resources["ID"].get("rwMode")), ("string", "r"))
        check("init-only parameter", (resources["clock_hz"].get("rwMode"),
                                      resources["clock_hz"]["parameterInfo"].get("initOnly"),
                                      resources["clock_hz"]["parameterInfo"].get("defaultData")),
              ("r", True, [100000000]))
        check("string parameter", resources["id_text"]["parameterInfo"].get("defaultString"), "toy4")
        check("PC at the hold", read_one(c, core, rsc["PC"]), ("ok", {"data": [pcs[-1] + 4]}))
        check("ID", read_one(c, core, rsc["ID"]), ("ok", {"data": [], "strings": ["toy4"]}))
        check("clock_hz", read_one(c, core, rsc["clock_hz"]), ("ok", {"data": [100000000]}))
        v0 = [0x1122334455667788, 0x99AABBCCDDEEFF00]
        check("V0 write", outcome(c.call(core, "resource_write", {"rscIds": [rsc["V0"]], "data": v0})), ("ok", {}))
        check("V0 as two words", read_one(c, core, rsc["V0"]), ("ok", {"data": v0}))
        check("PSR write", outcome(c.call(core, "resource_write", {"rscIds": [rsc["PSR"]], "data": [1 << 31]})),
              ("ok", {}))
        check("N and Z of PSR", read_each(c, core, [rsc["N"], rsc["Z"]]),
              ("ok", {"data": [1, 0]}))
        check("R1 write", outcome(c.call(core, "resource_write", {"rscIds": [rsc["R1"]], "data": [0xCAFE1234]})),
              ("ok", {}))
        check("R1 back", read_one(c, core, rsc["R1"]), ("ok", {"data": [0xCAFE1234]}))
        refused = outcome(c.call(core, "resource_write", {"rscIds": [rsc["clock_hz"]], "data": [5]}))
        check("init-only refused", (refused[0], (refused[1] or {}).get("error", [None])[0]), ("ok", rsc["clock_hz"]))
        check("clock_hz kept", read_one(c, core, rsc["clock_hz"]), ("ok", {"data": [100000000]}))
        check("Boolean parameter", outcome(c.call(core, "resource_write",
                                                  {"rscIds": [rsc["trace_inst"]], "data": [1]})), ("ok", {}))
        check("Boolean back", read_one(c, core, rsc["trace_inst"]), ("ok", {"data": [1]}))
        c.call(core, "resource_write", {"rscIds": [rsc["trace_inst"]], "data": [0]})
        n += 1

        # Memory: ROM against binutils, the ends of a block and of memory.
        spaces = c.call(core, "memory_getMemorySpaces")["result"]
        check("spaces", [(s["spaceId"], s["name"], s["maxAddr"], s["endianness"]) for s in spaces],
              [(0, "mem", 0xFFFF, "little")])
        rom = image + bytes(0x8000 - len(image))
        check("ROM", outcome(c.call(core, "memory_read", {"spaceId": 0, "address": 0, "byteWidth": 1,
                                                          "count": 0x8000})), ("ok", {"data": pack(list(rom), 1)}))
        word = int.from_bytes(rom[0x7FFC:0x8000], "little")
        end_read = outcome(c.call(core, "memory_read", {"spaceId": 0, "address": 0xFFF8, "byteWidth": 4, "count": 3}))
        check("end of memory", end_read[0], "ok")
        if end_read[0] == "ok":
            check("units past the end", end_read[1].get("error"), [0x10000, E["E_error_memory_abort"]])
        written = list(range(0xA1, 0xA9))
        across = outcome(c.call(core, "memory_write", {"spaceId": 0, "address": 0x7FFC, "byteWidth": 1, "count": 8,
                                                       "data": pack(written, 1)}))
        check("write across ROM and RAM", across[0], "ok")
        pairs = (across[1] or {}).get("error", [])
        failed = dict(zip(pairs[0::2], pairs[1::2]))
        check("ROM units refused", [failed.get(a) for a in range(0x7FFC, 0x8000)], [E["E_error_memory_abort"]] * 4)
        back = outcome(c.call(core, "memory_read", {"spaceId": 0, "address": 0x7FFC, "byteWidth": 4, "count": 2}))
        check("ROM kept", back[1]["data"][0] & 0xFFFFFFFF if back[0] == "ok" else back, word)
        ram = (back[1]["data"][0] >> 32) if back[0] == "ok" else 0
        for k in range(4):
            stored = (ram >> (8 * k)) & 0xFF == written[4 + k]
            check("RAM unit %#x reported as %s" % (0x8000 + k, "failed" if 0x8000 + k in failed else "written"),
                  0x8000 + k in failed, not stored)
        check("sideband", outcome(c.call(core, "memory_getSidebandInfo", {"spaceId": 0, "address": 0x100})),
              ("ok", {"supportedByteWidths": spaces[0]["supportedByteWidths"]}))
        check("byte widths", spaces[0]["supportedByteWidths"], 7)
        n += 1

        # Host pointers are for in-process clients only.
        infos = c.call(core, "instance_getFunctionInfo")["result"]
        pointers = sorted(f for f in infos if f.startswith("instance_getCppInterface"))
        check("pointer functions", pointers, ["instance_getCppInterfaceComponentTraceInterface",
                                              "instance_getCppInterfaceSchedulerInterfaceForComponents",
                                              "instance_getCppInterfaceTarvoInstance"])
        for f in pointers:
            reply = c.call(core, f)
            check(f, ("error" in reply, reply.get("error", {}).get("code"), "result" in reply),
                  (True, E_REFUSED, False))
        n += 1

        # Checkpoints of R0-R3 and RAM.
        directory = os.path.join(scratch, "cp")
        os.mkdir(directory)
        regs = [rsc[r] for r in ("R0", "R1", "R2", "R3")]
        saved = [0x11111111, 0x22222222, 0x33333333, 0x44444444]
        ram_saved = [(0x5A + 3 * k) & 0xFF for k in range(64)]
        c.call(core, "resource_write", {"rscIds": regs, "data": saved})
        c.call(core, "memory_write", {"spaceId": 0, "address": 0xC000, "byteWidth": 1, "count": 64,
                                      "data": pack(ram_saved, 1)})
        check("save", outcome(c.call(core, "checkpoint_save", {"checkpointDir": directory})), ("ok", None))
        # named as the command line's -s and -r name it, beside the directory's record of its saves
        check("stream file", sorted(os.listdir(directory)), ["CHECKPOINT.json", CORE[len("component."):] + "-core"])
        check("engine save", outcome(c.call(1, "checkpoint_save", {"checkpointDir": directory})), ("ok", None))
        # an empty name is no directory: nothing goes to the file-system root
        check("no directory", outcome(c.call(core, "checkpoint_save", {"checkpointDir": ""})),
              ("E_error_saving_checkpoint", "Failed to save checkpoint"))
        check("nothing at the root", os.path.exists("/" + CORE[len("component."):] + "-core"), False)
        c.call(core, "resource_write", {"rscIds": regs, "data": [7, 8, 9, 10]})
        c.call(core, "memory_write", {"spaceId": 0, "address": 0xC000, "byteWidth": 8, "count": 8,
                                      "data": [0] * 8})
        check("restore", outcome(c.call(core, "checkpoint_restore", {"checkpointDir": directory})), ("ok", None))
        check("R0-R3 back", read_each(c, core, regs), ("ok", {"data": saved}))
        check("RAM back", outcome(c.call(core, "memory_read", {"spaceId": 0, "address": 0xC000, "byteWidth": 1,
                                                               "count": 64})), ("ok", {"data": pack(ram_saved, 1)}))
        n += 1

        shut_down(c, host)
        return n + 1
    return n


def main():
    n = run(sys.argv[1], sys.argv[2], sys.argv[3])
    sys.exit(report(n))


if __name__ == "__main__":
    main()
