#!/usr/bin/python3
"""A Tarvo client of the simulation, simulation-time, memory, table, flag and
checkpoint services, sharing no code with the library, talking TarvoJson over
the native handshake.

tarvo_sim_client.py owner PORT TARGET
    Walks table-driven cases against the test owner's instance TARGET: every
    memory check and its text, packing for byteWidth 1, 2, 4, 8 and 16 against
    its own packing, partial failures, short data, oversized counts, table
    ranges, the Boolean words of the flag services, checkpoints and the
    FunctionInfo of every function.
tarvo_sim_client.py engine PORT CHECKPOINT_DIR
    Drives a simulation host: the wait for instantiation, phase events, run
    and stop with their time events, reset, checkpoints of instance 1, the
    FunctionInfo of the global functions and the shutdown.
tarvo_sim_client.py toy PORT PROGRAM SCRATCH_DIR
    Drives the sample platform running PROGRAM: the core's instance
    "component.top.core0" disassembles the program's words as this client's
    own decoder of the toy4 instruction set does (both modes, the end of
    "mem"), counts instructions, takes a raw image file into RAM that
    memory_read gives back and lists it; then the shutdown.
tarvo_sim_client.py hostsync HOST PROGRAM STEPS [refusals]
    Starts HOST (toy_platform) on spin.elf, stops it, loads PROGRAM into
    "component.top.core0" and steps it STEPS times with step_syncStep: each
    answer holds the INST event of its step, PC and mnemonic as toy4.py
    predicts; then an answer without a buffer and a long step. With
    refusals also the E_stepping_blocked and E_unit_not_supported answers
    (thrown on the simulation thread). Last, hello.elf padded to 1 MiB is
    pulled through this client's image_loadDataRead.
tarvo_sim_client.py withhold HOST PROGRAMS
    Starts HOST (toy_platform) on spin.elf, runs semihost.elf with the
    output and input-request streams and withholds the input for 2 s: the
    host uses under 5% of a CPU meanwhile (from /proc/<pid>/stat); then the
    client disconnects, the blocked read ends and the program runs to its
    HALT, whose exit code (toy4.py's, without input or answer) is the
    host's exit status.
tarvo_sim_client.py toysync PORT PROGRAM STEPS [refusals]
    The same steps against a host already listening on PORT.
tarvo_sim_client.py host HOST PROGRAM TOPS TICK_HZ
    Starts the sample platform host HOST (tarvo_host_check) with
    TARVO_START_SERVER=yes and drives it over the port it prints: the
    server listens on loopback only, the phase events of TOPS subsystems in
    order (0-12, with 4 and 5 before 3 for several subsystems; 13-15 around
    a XOBA reset, 16-19 once for two
    shutdown requests), the thread-id resources, tickHz, the components'
    instances, and the host's clean exit.
Prints "OK <n>" on success, else the failures (exit status 1).
"""
import json
import os
import socket
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import loopback_ports  # noqa: E402
import tarvo_raw_framing as raw_framing  # noqa: E402

failures = []
E = {
    "E_data_size_error": 0xE102, "E_unknown_memory_space_id": 0xE103, "E_function_not_supported_by_instance": 0xE110,
    "E_address_out_of_range": 0xE113, "E_missing_mandatory_argument": 0xE11A, "E_unaligned_access": 0xE11D,
    "E_unsupported_attribute_name": 0xE11E, "E_unsupported_attribute_value": 0xE11F,
    "E_unsupported_translation": 0xE125, "E_index_out_of_range": 0xE12A, "E_unknown_table_id": 0xE12B,
    "E_argument_type_mismatch": 0xE12C, "E_not_implemented": 0xE13B, "E_error_memory_abort": 0xE142,
    "E_simulation_running": 0xE14E, "E_error_writing_read_only_resource": 0xE138, "E_operation_interrupted": 0xE13C, "E_full_reset_not_supported": 0xE14D,
    "E_unit_not_supported": 0xE126, "E_invalid_context": 0xE10C, "E_stepping_blocked": 0xE156,
    "E_error_saving_checkpoint": 0xE151, "E_error_restoring_checkpoint": 0xE152,
}


def report(n):
    """A peer's last words: the failures (exit status 1), else "OK n"."""
    if failures:
        print("\n".join(failures))
        return 1
    print("OK %d" % n)
    return 0


def wait_host(host, reader, asked, seconds=60):
    """The host's exit status; a host not asked to end is ended first."""
    if not asked:
        host.terminate()
    try:
        status = host.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        host.kill()
        host.wait()
        status = None
    reader.join(timeout=10)
    return status


def check(what, got, want):
    if got != want:
        failures.append(("%s: got %r, want %r" % (what, got, want))[:800])


class Connection(raw_framing.JsonStream):
    def __init__(self, port, name):
        super().__init__(port, 60, check, chunk_size=1 << 20)
        self.seq = 0
        self.events = []
        self.answers = {}
        self.me = 0
        self.me = self.call(0, "instanceRegistry_registerInstance", {"instName": name})["result"]["instId"]

    def pump(self):
        """Takes one message: event callbacks are kept, answers are filed by id."""
        message = self.receive()
        if "method" in message:
            if message["method"].startswith("ec_"):
                self.events.append(message)
            if message.get("id") is not None:
                self.send({"jsonrpc": "2.0", "result": None, "id": message["id"]})
        else:
            self.answers[message.get("id")] = message

    def start(self, inst, method, params, notify=False):
        self.seq += 1
        ident = (self.me << 32) | self.seq
        message = {"jsonrpc": "2.0", "method": method, "params": dict(params, instId=inst)}
        if not notify:
            message["id"] = ident
        self.send(message)
        return ident

    def wait(self, ident):
        while ident not in self.answers:
            self.pump()
        return self.answers.pop(ident)

    def call(self, inst, method, params=None):
        return self.wait(self.start(inst, method, params or {}))

    def pump_for(self, seconds, until=lambda: False, poll=0.05):
        """Takes messages for up to SECONDS, or until UNTIL holds, looking at the clock every POLL seconds."""
        end = time.monotonic() + seconds
        self.s.settimeout(poll)
        try:
            while time.monotonic() < end and not until():
                try:
                    self.pump()
                except socket.timeout:
                    pass
        finally:
            self.s.settimeout(60)

    def wait_events(self, count, seconds=30):
        self.pump_for(seconds, lambda: len(self.events) >= count, 0.2)


def outcome(reply):
    """"ok" and the result, or the error's code name and message."""
    if "error" in reply:
        code = reply["error"].get("code", 0) & 0xFFFFFFFF
        names = [n for n, v in E.items() if v == code]
        return (names[0] if names else hex(code), reply["error"].get("message"))
    return ("ok", reply.get("result"))


# ---- the packing rules of the words

def pack(elements, width):
    """Elements (integers of width bytes) at ascending addresses into 64-bit
    words, the lowest address in the lowest bits; never fewer than one word."""
    total = 0
    for i, value in enumerate(elements):
        total |= value << (8 * width * i)
    words = max(1, (width * len(elements) + 7) // 8)
    return [(total >> (64 * k)) & (2 ** 64 - 1) for k in range(words)]


def element(memory, offset, width, big):
    chunk = memory[offset:offset + width]
    return int.from_bytes(bytes(chunk), "big" if big else "little")


RAM = [(i * 7 + 3) & 0xFF for i in range(0x1000)]
FLASH = [0xFF - i for i in range(0x100)]


# ---- the FunctionInfo table: name -> (args {name: (type, optional, defval)}, errors, retval type)

ACCESS = {"instId": ("NumberU64", False, None), "spaceId": ("NumberU64", False, None),
          "address": ("NumberU64", False, None), "byteWidth": ("NumberU64", False, None),
          "count": ("NumberU64", False, None), "attrib": ("Map[String]Value", True, None)}
ACCESS_ERRORS = ["E_unknown_instance_id", "E_unknown_memory_space_id", "E_data_size_error", "E_address_out_of_range",
                 "E_unaligned_access", "E_unsupported_attribute_name", "E_unsupported_attribute_value",
                 "E_unsupported_attribute_combination"]
INST = {"instId": ("NumberU64", False, None)}
GLOBAL = {"instId": ("NumberU64", True, None)}
OWNER_FUNCTIONS = {
    "memory_getMemorySpaces": (INST, ["E_unknown_instance_id"], "MemorySpaceInfo[]"),
    "memory_read": (ACCESS, ACCESS_ERRORS, "MemoryReadResult"),
    "memory_write": (dict(ACCESS, data=("NumberU64[]", False, None)), ACCESS_ERRORS, "MemoryWriteResult"),
    "memory_translateAddress": (
        dict(INST, spaceId=("NumberU64", False, None), address=("NumberU64", False, None),
             outSpaceId=("NumberU64", False, None)),
        ["E_unknown_instance_id", "E_unknown_memory_space_id", "E_address_out_of_range", "E_unsupported_translation"],
        "MemoryAddressTranslationResult"),
    "memory_getUsefulAddressTranslations": (INST, ["E_unknown_instance_id"],
                                            "MemorySupportedAddressTranslationResult[]"),
    "memory_getSidebandInfo": (
        dict(INST, spaceId=("NumberU64", False, None), address=("NumberU64", False, None),
             attrib=("Map[String]Value", True, None), request=("String[]", True, None)),
        ["E_unknown_instance_id", "E_unknown_memory_space_id", "E_address_out_of_range", "E_unaligned_access",
         "E_unsupported_attribute_name", "E_unsupported_attribute_value", "E_unsupported_attribute_combination"],
        "Map[String]Value"),
    "table_getList": (INST, ["E_unknown_instance_id"], "TableInfo[]"),
    "table_read": (dict(INST, tableId=("NumberU64", False, None), index=("NumberU64", False, None),
                        count=("NumberU64", True, 1)),
                   ["E_unknown_instance_id", "E_unknown_table_id", "E_index_out_of_range"], "TableReadResult"),
    "table_write": (dict(INST, tableId=("NumberU64", False, None), records=("TableRecord[]", False, None)),
                    ["E_unknown_instance_id", "E_unknown_table_id", "E_index_out_of_range"], "TableWriteResult"),
    "perInstanceExecution_setState": (dict(INST, enable=("Boolean", False, None)), ["E_unknown_instance_id"],
                                      "Null"),
    "perInstanceExecution_getState": (INST, ["E_unknown_instance_id"], "Object"),
    "debuggableState_setRequest": (dict(INST, request=("Boolean", True, True)), ["E_unknown_instance_id"], "Null"),
    "debuggableState_getAcknowledge": (INST, ["E_unknown_instance_id"], "Boolean"),
    "checkpoint_save": (dict(INST, checkpointDir=("String", False, None)), ["E_error_saving_checkpoint"], "Null"),
    "checkpoint_restore": (dict(INST, checkpointDir=("String", False, None)), ["E_error_restoring_checkpoint"],
                           "Null"),
}
ENGINE_FUNCTIONS = {
    "simulation_getInstantiationParameterInfo": (dict(GLOBAL, prefix=("String", True, None)), [], "ResourceInfo[]"),
    "simulation_setInstantiationParameterValues": (
        dict(GLOBAL, data=("InstantiationParameterValue[]", False, None)),
        ["E_unknown_parameter_name", "E_type_mismatch"], "Null"),
    "simulation_instantiate": (GLOBAL, [], "InstantiationResult"),
    "simulation_requestShutdown": (GLOBAL, [], "Null"),
    "simulation_waitForInstantiation": (GLOBAL, [], "Null"),
    "simulation_reset": (dict(GLOBAL, allowPartialReset=("Boolean", True, False)),
                         ["E_full_reset_not_supported", "E_simulation_running"], "Null"),
    "simulationTime_run": (GLOBAL, [], "Null"),
    "simulationTime_stop": (GLOBAL, [], "Null"),
    "simulationTime_get": (GLOBAL, [], "SimulationTimeObject"),
    "simulationTime_notifyStateChanged": (GLOBAL, [], "Null"),
}


def check_function_infos(c, inst, table, leave_out=()):
    infos = c.call(inst, "instance_getFunctionInfo", {})["result"]
    for name, (args, errors, retval) in table.items():
        if name in leave_out:
            continue
        info = infos.get(name)
        if info is None:
            failures.append("no FunctionInfo for " + name)
            continue
        got = {a: (v.get("type"), v.get("optional", False), v.get("defval")) for a, v in info.get("args", {}).items()}
        check(name + " args", got, args)
        check(name + " errors", info.get("errors"), errors)
        check(name + " retval", info.get("retval", {}).get("type"), retval)
        check(name + " described", bool(info.get("description")), True)


# ---- owner mode

def run_owner(port, target_name):
    n = 0
    c = Connection(port, "client.simtest")
    t = c.call(0, "instanceRegistry_getInstanceInfoByName", {"instName": target_name})["result"]["instId"]

    def case(method, params, want):
        check("%s %s" % (method, json.dumps(params)), outcome(c.call(t, method, params)), want)

    a = {"spaceId": 0, "address": 0x1000, "byteWidth": 1, "count": 1}
    for method, params, want in [
        ("memory_read", {"spaceId": 2}, ("E_unknown_memory_space_id", "Unknown memory space id.")),
        ("memory_read", {"spaceId": 0}, ("E_missing_mandatory_argument", "Missing mandatory argument.")),
        ("memory_read", {"spaceId": 0, "address": 0xFFF},
         ("E_address_out_of_range", "address must be within [minAddr...maxAddr]")),
        ("memory_write", {"spaceId": 0, "address": 0x2000},
         ("E_address_out_of_range", "address should be within [minAddr...maxAddr]")),
        ("memory_read", dict(a, byteWidth=3), ("E_data_size_error", "byteWidth must be power of 2")),
        ("memory_write", dict(a, byteWidth=0), ("E_data_size_error", "byteWidth should be power of 2")),
        ("memory_read", dict(a, address=0x1006, byteWidth=4), ("E_unaligned_access", "address must be naturally aligned")),
        ("memory_write", dict(a, address=0x1006, byteWidth=4), ("E_unaligned_access", "address must be naturally aligned")),
        ("memory_read", dict(a, count=0), ("E_data_size_error", "Count must be non-zero")),
        ("memory_write", dict(a, count=0), ("E_data_size_error", "Count should be non-zero")),
        ("memory_read", dict(a, count=64 * 2 ** 20 + 1), ("E_data_size_error", "Failed to read memory")),
        ("memory_write", dict(a, byteWidth=2 ** 32, address=0, count=2 ** 33),
         ("E_address_out_of_range", "address should be within [minAddr...maxAddr]")),
        ("memory_write", dict(a, address=0x1000, byteWidth=2 ** 12, count=2 ** 60),
         ("E_data_size_error", "Failed to write memory")),
        ("memory_read", dict(a, attrib={"fast": 1}), ("E_unsupported_attribute_name", "Unsupported attribute name.")),
        ("memory_read", dict(a, attrib={"secure": "yes"}),
         ("E_unsupported_attribute_value", "Unsupported attribute value.")),
        ("memory_read", dict(a, spaceId=1, address=0, attrib={"secure": True}),
         ("E_unsupported_attribute_name", "Unsupported attribute name.")),
        ("memory_write", a, ("E_missing_mandatory_argument", "Missing mandatory argument.")),
        ("memory_write", dict(a, count=9, data=[1]),
         ("E_data_size_error", "data holds fewer words than byteWidth and count need")),
        ("memory_read", dict(a, address=0x1FFF, attrib={"secure": False}), ("ok", {"data": [RAM[0xFFF]]})),
        ("memory_translateAddress", {"spaceId": 0, "address": 0x1004, "outSpaceId": 1}, ("ok", {"address": [4]})),
        ("memory_translateAddress", {"spaceId": 1, "address": 4, "outSpaceId": 0},
         ("E_unsupported_translation", "Unsupported translation.")),
        ("memory_getSidebandInfo", {"spaceId": 0, "address": 0x1101, "request": ["region"]},
         ("ok", {"region": "hole"})),
        ("memory_getSidebandInfo", {"spaceId": 0, "address": 1}, ("E_address_out_of_range", "The address is out of range")),
    ]:
        case(method, params, want)
    n += 1

    # Packing: 32 bytes read at each width, against the client's own packing.
    for width in (1, 2, 4, 8, 16):
        count = 32 // width
        for space, base, memory, big in ((0, 0x1000, RAM, False), (1, 0, FLASH, True)):
            want = pack([element(memory, i * width, width, big) for i in range(count)], width)
            got = outcome(c.call(t, "memory_read", {"spaceId": space, "address": base, "byteWidth": width,
                                                    "count": count}))
            check("read packing width %d space %d" % (width, space), got, ("ok", {"data": want}))
    # A write at width 2 of three elements, then read back byte by byte.
    values = [0x1234, 0xABCD, 0x0F0F]
    case("memory_write", {"spaceId": 1, "address": 0x40, "byteWidth": 2, "count": 3, "data": pack(values, 2)},
         ("ok", {}))
    bytes_back = outcome(c.call(t, "memory_read", {"spaceId": 1, "address": 0x40, "byteWidth": 1, "count": 6}))
    check("big-endian write", bytes_back, ("ok", {"data": pack([0x12, 0x34, 0xAB, 0xCD, 0x0F, 0x0F], 1)}))
    n += 1

    # Partial failures: bytes 0x1100..0x1107 of ram fail.
    got = outcome(c.call(t, "memory_read", {"spaceId": 0, "address": 0x10F8, "byteWidth": 8, "count": 3}))
    want_data = pack([element(RAM, 0xF8, 8, False), 0, element(RAM, 0x108, 8, False)], 8)
    check("partial read", got, ("ok", {"data": want_data, "error": [0x1100, E["E_error_memory_abort"]]}))
    case("memory_write", {"spaceId": 0, "address": 0x1104, "byteWidth": 4, "count": 2, "data": [0]},
         ("ok", {"error": [0x1104, E["E_error_memory_abort"]]}))
    n += 1

    # Tables: slots 16..31, table 1 with the full range and no delegates.
    for params, want in [
        ({"tableId": 2, "index": 0}, ("E_unknown_table_id", "Unknown table id.")),
        ({"tableId": 0, "index": 15}, ("E_index_out_of_range", "Index is smaller than minIndex.")),
        ({"tableId": 0, "index": 16}, ("ok", {"data": [{"index": 16, "row": {"value": 32}}]})),
        ({"tableId": 0, "index": 30, "count": 2},
         ("ok", {"data": [{"index": 30, "row": {"value": 60}}, {"index": 31, "row": {"value": 62}}]})),
        ({"tableId": 0, "index": 30, "count": 3}, ("E_index_out_of_range", "Index plus count is larger than maxIndex.")),
        ({"tableId": 0, "index": 0, "count": 0}, ("ok", {"data": []})),
        ({"tableId": 1, "index": 2 ** 64 - 1, "count": 1}, ("E_index_out_of_range", "Index plus count is overflowed.")),
        ({"tableId": 1, "index": 2 ** 64 - 2, "count": 1}, ("E_not_implemented", "Cannot read table")),
        ({"tableId": 1, "index": 0, "count": 65537}, ("E_index_out_of_range", "Count is larger than the row limit.")),
    ]:
        case("table_read", params, want)
    case("table_write", {"tableId": 0, "records": [{"index": 17, "row": {"value": 5}}, {"index": 3, "row": {"value": 1}}]},
         ("ok", {"error": [{"index": 3, "name": "value", "errorCode": E["E_index_out_of_range"]}]}))
    case("table_read", {"tableId": 0, "index": 17}, ("ok", {"data": [{"index": 17, "row": {"value": 5}}]}))
    case("table_write", {"tableId": 0, "records": []}, ("ok", {}))
    case("table_write", {"tableId": 0, "records": [{"row": {}}]},
         ("E_missing_mandatory_argument", "Missing mandatory argument."))
    listed = outcome(c.call(t, "table_getList", {}))
    check("table list", [(x["name"], x["tableId"], x["minIndex"], x["maxIndex"]) for x in listed[1]],
          [("slots", 0, 16, 31), ("open", 1, 0, 2 ** 64 - 1)])
    n += 1

    # Boolean words.
    for value, want in [(1, ("ok", None)), (2, ("E_argument_type_mismatch", "Cannot convert value to bool.")),
                        ("yes", ("E_argument_type_mismatch", "Cannot convert value to bool.")),
                        (0, ("ok", None))]:
        case("perInstanceExecution_setState", {"enable": value}, want)
    case("perInstanceExecution_getState", {}, ("ok", {"enable": False}))
    for params, want in [({}, True), ({"request": 0}, False), ({"request": True}, True)]:
        case("debuggableState_setRequest", params, ("ok", None))
        case("debuggableState_getAcknowledge", {}, ("ok", want))
    case("debuggableState_setRequest", {"request": "false"}, ("E_argument_type_mismatch", "Cannot convert value to bool."))
    case("checkpoint_save", {}, ("E_missing_mandatory_argument", "Missing mandatory argument."))
    n += 1

    check_function_infos(c, t, OWNER_FUNCTIONS)
    n += 1
    c.s.close()
    return n


def subscribe(c, inst, name):
    source = c.call(inst, "event_getEventSource", {"name": name})["result"]
    c.call(inst, "eventStream_create", {"evSrcId": source["evSrcId"], "ecInstId": c.me, "ecFunc": "ec_" + name})


def run_engine(port, checkpoint_dir):  # noqa: C901 (one scenario, in order)
    """The harness instance "test.host" instantiates and ends the simulation when asked."""
    n = 0
    c = Connection(port, "client.simengine")
    for phase in ("TARVO_SIM_PHASE_INSTANTIATE_LEAVE", "TARVO_SIM_PHASE_INIT_LEAVE",
                  "TARVO_SIM_PHASE_INITIAL_RESET_LEAVE"):
        subscribe(c, 0, phase)
    check_function_infos(c, 1, {k: v for k, v in ENGINE_FUNCTIONS.items() if k != "simulation_reset"})
    # A notification form is held too, and answered with id 0, which reaches no client;
    # the request form is answered once, after instantiation.
    c.start(0, "simulation_waitForInstantiation", {}, notify=True)
    held = c.start(0, "simulation_waitForInstantiation", {})
    # The harness instance plays the host: connect and reset on its call.
    host = c.call(0, "instanceRegistry_getInstanceInfoByName", {"instName": "test.host"})["result"]["instId"]
    check("instantiated by the host", outcome(c.call(host, "test_instantiate")), ("ok", None))
    waited = c.wait(held)
    check("wait for instantiation", outcome(waited), ("ok", None))
    c.wait_events(3)
    check("phase events in order", [e["method"] for e in c.events],
          ["ec_TARVO_SIM_PHASE_INSTANTIATE_LEAVE", "ec_TARVO_SIM_PHASE_INIT_LEAVE",
           "ec_TARVO_SIM_PHASE_INITIAL_RESET_LEAVE"])
    check("answers left over", c.answers, {})
    c.events = []
    n += 1

    now = outcome(c.call(0, "simulationTime_get"))
    check("time", (now[0], sorted(now[1]), now[1].get("tickHz")), ("ok", ["running", "tickHz", "ticks"], 10 ** 12))
    check("instantiate after instantiation", outcome(c.call(0, "simulation_instantiate"))[0],
          "E_function_not_supported_by_instance")
    for phase in ("TARVO_SIM_PHASE_RESET_ENTER", "TARVO_SIM_PHASE_RESET", "TARVO_SIM_PHASE_RESET_LEAVE"):
        subscribe(c, 0, phase)
    check("full reset refused", outcome(c.call(0, "simulation_reset"))[0], "E_full_reset_not_supported")
    check("reset when stopped", outcome(c.call(0, "simulation_reset", {"allowPartialReset": True})), ("ok", None))
    c.wait_events(3)
    check("reset phases", [e["method"] for e in c.events],
          ["ec_TARVO_SIM_PHASE_RESET_ENTER", "ec_TARVO_SIM_PHASE_RESET", "ec_TARVO_SIM_PHASE_RESET_LEAVE"])
    n += 1

    check("checkpoint save", outcome(c.call(1, "checkpoint_save", {"checkpointDir": checkpoint_dir})), ("ok", None))
    check("checkpoint restore", outcome(c.call(1, "checkpoint_restore", {"checkpointDir": checkpoint_dir})),
          ("ok", None))
    check("checkpoint without a directory", outcome(c.call(1, "checkpoint_save", {})),
          ("E_missing_mandatory_argument", "Missing mandatory argument."))
    # an empty name is no directory: nothing goes to the file-system root
    check("checkpoint into an empty name", outcome(c.call(1, "checkpoint_save", {"checkpointDir": ""})),
          ("E_error_saving_checkpoint", "Failed to save checkpoint"))
    check("nothing at the root", os.path.exists("/SIMULATIONENGINE-root"), False)
    n += 1

    # Run and stop: the host advances time by 1000 ticks per run.
    subscribe(c, 0, "TARVO_SIMULATION_TIME_EVENT")
    c.events = []
    before = c.call(0, "simulationTime_get")["result"]
    check("run", outcome(c.call(0, "simulationTime_run")), ("ok", None))
    check("reset while running", outcome(c.call(0, "simulation_reset", {"allowPartialReset": True}))[0],
          "E_simulation_running")
    check("stop", outcome(c.call(0, "simulationTime_stop")), ("ok", None))
    c.wait_events(2)
    fields = [e["params"].get("fields", {}) for e in c.events]
    check("time events", [(f.get("RUNNING"), f.get("REASON")) for f in fields], [(True, None), (False, 1)])
    after = c.call(0, "simulationTime_get")["result"]
    check("ticks advance", (after["ticks"] - before["ticks"], after["tickHz"], after["running"]),
          (1000, 10 ** 12, False))
    check("event ticks", [f.get("TICKS") for f in fields], [after["ticks"], after["ticks"]])
    c.events = []
    n += 1

    ws_events(port)
    n += 1

    check_function_infos(c, 1, ENGINE_FUNCTIONS, leave_out=("simulation_getInstantiationParameterInfo",
                                                           "simulation_setInstantiationParameterValues",
                                                           "simulation_instantiate"))
    n += 1
    ending = ["TARVO_SIM_PHASE_END_OF_SIMULATION", "TARVO_SIM_PHASE_TERMINATE_ENTER", "TARVO_SIM_PHASE_TERMINATE",
              "TARVO_SIM_PHASE_TERMINATE_LEAVE"]
    for phase in ending:
        subscribe(c, 0, phase)
    c.events = []
    # Two requests at once: the first ends the simulation, the second changes
    # nothing more (answered, possibly as refused once the end began).
    first = c.start(0, "simulation_requestShutdown", {})
    second = c.start(0, "simulation_requestShutdown", {})
    check("shutdown", outcome(c.wait(first)), ("ok", None))
    check("second shutdown", outcome(c.wait(second))[0] in ("ok", "E_operation_interrupted"), True)
    c.wait_events(8, seconds=3)
    check("shutdown phases once", [e["method"] for e in c.events], ["ec_" + p for p in ending])
    c.s.close()
    return n + 1


def ws_events(port):
    """The event part through python3-websockets (subprotocol TarvoJson): a
    state change while stopped, and the phases of a reset."""
    import asyncio
    import websockets

    async def session():
        url = "ws://127.0.0.1:%d/" % port
        async with websockets.connect(url, subprotocols=["TarvoJson"], open_timeout=10, close_timeout=10) as ws:
            state = {"seq": 0, "me": 0, "events": []}

            async def call(inst, method, params):
                state["seq"] += 1
                ident = (state["me"] << 32) | state["seq"]
                await ws.send(json.dumps({"jsonrpc": "2.0", "method": method,
                                          "params": dict(params, instId=inst), "id": ident}))
                while True:
                    message = json.loads(await asyncio.wait_for(ws.recv(), 20))
                    if "method" in message:
                        state["events"].append(message)
                        if message.get("id") is not None:
                            await ws.send(json.dumps({"jsonrpc": "2.0", "result": None, "id": message["id"]}))
                        continue
                    if message.get("id") == ident:
                        return message

            reply = await call(0, "instanceRegistry_registerInstance", {"instName": "client.simws"})
            state["me"] = reply["result"]["instId"]
            for name in ("TARVO_SIMULATION_TIME_EVENT", "TARVO_SIM_PHASE_RESET_LEAVE"):
                source = (await call(0, "event_getEventSource", {"name": name}))["result"]
                await call(0, "eventStream_create", {"evSrcId": source["evSrcId"], "ecInstId": state["me"],
                                                     "ecFunc": "ec_" + name})
            check("ws state changed", outcome(await call(0, "simulationTime_notifyStateChanged", {})), ("ok", None))
            check("ws reset", outcome(await call(0, "simulation_reset", {"allowPartialReset": True})), ("ok", None))
            end = time.monotonic() + 20
            while len(state["events"]) < 2 and time.monotonic() < end:
                try:
                    message = json.loads(await asyncio.wait_for(ws.recv(), 1))
                    state["events"].append(message)
                except asyncio.TimeoutError:
                    pass
            got = [(e["method"], e["params"].get("fields", {}).get("REASON")) for e in state["events"]]
            check("ws events", got, [("ec_TARVO_SIMULATION_TIME_EVENT", 128), ("ec_TARVO_SIM_PHASE_RESET_LEAVE", None)])
            check("ws time fields", sorted(state["events"][0]["params"].get("fields", {})) if state["events"] else [],
                  ["REASON", "RUNNING", "TICKS", "TICK_HZ"])

    asyncio.run(session())


# ---- the sample core, from the toy4 instruction set's encoding

def toy_sext(v, bits):
    return v - (1 << bits) if v & (1 << (bits - 1)) else v


def toy_text(word, pc, mode):
    """One instruction word as the sample core's disassembler writes it."""
    if mode == "words":
        return ".word 0x%08x" % word
    op, rd, rs = word >> 24, (word >> 20) & 15, (word >> 16) & 15
    if op == 0x01 and rd < 4 and rs < 4:
        return "ADDI r%d, r%d, %d" % (rd, rs, toy_sext(word & 0xFFFF, 16))
    if op == 0x02:
        return "B 0x%x" % ((pc + 4 * toy_sext(word & 0xFFFFFF, 24)) & (2 ** 64 - 1))
    if op == 0x03 and rs < 4:
        return "BNZ r%d, 0x%x" % (rs, (pc + 4 * toy_sext(word & 0xFFFF, 16)) & (2 ** 64 - 1))
    if op == 0x04 and rd < 4 and rs < 4:
        return "ST r%d, r%d, %d" % (rd, rs, toy_sext(word & 0xFFFF, 16))
    if op == 0x05 and rs < 4:
        return "BR r%d" % rs
    if op == 0x7E:
        return "TRAP %d" % (word & 0xFFFFFF)
    if op == 0x7F:
        return "HALT"
    return "(invalid)"


def toy_image(path, size=65536):
    """The memory image of a toy4 ELF file: its allocated PROGBITS sections."""
    data = open(path, "rb").read()
    mem = bytearray(size)
    shoff, = struct.unpack_from("<I", data, 32)
    shentsize, shnum = struct.unpack_from("<HH", data, 46)
    for i in range(shnum):
        _, typ, flags, addr, off, length = struct.unpack_from("<IIIIII", data, shoff + i * shentsize)
        if flags & 2 and typ == 1:
            mem[addr:addr + length] = data[off:off + length]
    return mem


def toy_lines(mem, address, count, mode):
    lines = []
    for i in range(count):
        a = address + 4 * i
        if a + 4 > len(mem):
            break
        word, = struct.unpack_from("<I", mem, a)
        lines.append({"addr": a, "opcode": "%08x" % word, "disass": toy_text(word, a, mode)})
    return lines


def run_toy(port, program, scratch):
    c = Connection(port, "client.toy")
    listed = c.call(0, "instanceRegistry_getList", {})["result"]
    ids = [i["instId"] for i in listed if i["instName"] == "component.top.core0"]
    check("core instance", len(ids), 1)
    if not ids:
        return 0
    core = ids[0]
    mem = toy_image(program)
    n = 0
    for address, count, mode in [(0, 5, "toy"), (0, 5, "words"), (0, 3, "Current"), (65528, 5, "toy")]:
        got = outcome(c.call(core, "disassembler_getDisassembly",
                             {"spaceId": 0, "address": address, "count": count, "mode": mode}))
        want_mode = "toy" if mode == "Current" else mode
        check("disassembly %d+%d %s" % (address, count, mode), got, ("ok", toy_lines(mem, address, count, want_mode)))
        n += 1
    check("modes", [m["name"] for m in outcome(c.call(core, "disassembler_getModes", {}))[1] or []], ["toy", "words"])
    counted = outcome(c.call(core, "step_getStepCounterValue", {"unit": "instruction"}))
    check("instructions counted", counted[0] == "ok" and isinstance(counted[1], int) and counted[1] > 0, True)
    n += 1
    # nine bytes as they are, into RAM, read back unit by unit
    raw = bytes([0x11 * (k + 1) & 0xFF for k in range(9)])
    path = os.path.join(scratch, "nine.bin")
    with open(path, "wb") as f:
        f.write(raw)
    check("raw load", outcome(c.call(core, "image_loadFile", {"path": path, "rawAddr": 0x9000, "rawSpaceId": 0})),
          ("ok", None))
    back = outcome(c.call(core, "memory_read", {"spaceId": 0, "address": 0x9000, "byteWidth": 1, "count": 9}))
    check("raw bytes", back, ("ok", {"data": pack(list(raw), 1)}))
    infos = outcome(c.call(core, "image_getMetaInfoList", {}))
    check("listed", [m.get("path") for m in (infos[1] or [])] if infos[0] == "ok" else infos, [path])
    n += 3
    check("shutdown", outcome(c.call(0, "simulation_requestShutdown", {})), ("ok", None))
    return n + 1
# ---- synchronous steps of the sample core

def stop_simulation(c, seconds=30):
    """Asks for a stop until simulation time is seen stopped (a stop asked
    for while the kernel cannot pause yet does nothing)."""
    end = time.monotonic() + seconds
    polls = 0
    while time.monotonic() < end:
        if polls % 25 == 0:
            c.call(0, "simulationTime_stop")
        polls += 1
        if not c.call(0, "simulationTime_get")["result"]["running"]:
            return True
        time.sleep(0.02)
    return False


def toy4(program, *args):
    out = subprocess.run([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "toy4.py"),
                          program] + list(args), capture_output=True, text=True, timeout=120)
    if out.returncode != 0:
        failures.append("toy4.py: " + out.stderr[-800:])
        return {}
    return json.loads(out.stdout)


def core_of(c, seconds=30):
    """The core's instance id; it is registered while the platform is built,
    which a host may still be doing."""
    end = time.monotonic() + seconds
    while True:
        listed = c.call(0, "instanceRegistry_getList", {})["result"]
        ids = [i["instId"] for i in listed if i["instName"] == "component.top.core0"]
        if ids or time.monotonic() > end:
            break
        time.sleep(0.05)
    check("core instance", len(ids), 1)
    return ids[0] if ids else None


def run_toysync(port, program, steps, refusals):
    """PROGRAM is loaded into the stopped core and stepped STEPS times one
    instruction at a time; every answer carries the INST event of its step.
    With refusals, the error answers too (they are thrown on the simulation
    thread, which an address-sanitized host cannot take)."""
    c = Connection(port, "client.toysync")
    return sync_steps(c, program, steps, refusals)


def sync_steps(c, program, steps, refusals):  # noqa: C901 (one scenario, in order)
    core = core_of(c)
    if core is None:
        return 0
    n = 0
    if refusals and c.call(0, "simulationTime_get")["result"]["running"]:
        check("step while running", outcome(c.call(core, "step_syncStep", {"steps": 1, "unit": "instruction"})),
              ("E_stepping_blocked", "Cannot synchronously single step when simulation time is running."))
        n += 1
    check("stopped", stop_simulation(c), True)
    check("load", outcome(c.call(core, "image_loadFile", {"path": program})), ("ok", None))
    if refusals:
        check("cycles refused", outcome(c.call(core, "step_syncStep", {"steps": 1, "unit": "cycle"}))[0],
              "E_unit_not_supported")
    check("no step pending", outcome(c.call(core, "step_getRemainingSteps", {"unit": "instruction"})), ("ok", 0))
    n += 1

    made = outcome(c.call(core, "eventBuffer_create", {
        "mode": "drop", "bufferSize": 1 << 20, "ebcFunc": "ebc_toysync",
        "eventStreamInfos": [{"sInstId": core, "evSrcName": "INST"}]}))
    check("buffer", made[0], "ok")
    if made[0] != "ok":
        return n
    check("setup", outcome(c.call(core, "step_syncStepSetup", {"evBufId": made[1]["evBufId"]})), ("ok", {}))
    before = outcome(c.call(core, "step_getStepCounterValue", {"unit": "instruction"}))[1]
    want = toy4(program, "--steps", str(steps), "--inst-lines", "0")
    got_pcs, got_texts, bad = [], [], []
    for i in range(steps):
        answer = outcome(c.call(core, "step_syncStep", {"steps": 1, "unit": "instruction"}))
        events = answer[1].get("events") if answer[0] == "ok" and isinstance(answer[1], dict) else None
        if events is None or len(events) != 1:
            bad.append((i, answer))
            if len(bad) > 3:
                break
            continue
        fields = events[0].get("fields", {})
        got_pcs.append(fields.get("PC"))
        got_texts.append(fields.get("TEXT"))
    check("one INST event per step", bad, [])
    check("PCs against the interpreter", got_pcs, want.get("pcs"))
    check("mnemonics against the interpreter", got_texts,
          [line.split("TEXT: ")[-1] for line in want.get("inst", [])])
    after = outcome(c.call(core, "step_getStepCounterValue", {"unit": "instruction"}))[1]
    check("counted", after - before, steps)
    n += 3

    # Without a buffer the answer still has its (empty) events.
    check("setup none", outcome(c.call(core, "step_syncStepSetup", {})), ("ok", {}))
    check("step without buffer", outcome(c.call(core, "step_syncStep", {"steps": 1, "unit": "instruction"})),
          ("ok", {"events": []}))
    n += 1

    # A second step while one is pending is refused; the first is answered.
    if refusals:
        first = c.start(core, "step_syncStep", {"steps": 200000, "unit": "instruction"})
        second = c.start(core, "step_syncStep", {"steps": 1, "unit": "instruction"})
        # Refused either as pending (taken before the first step's run
        # began) or as running; never queued, never lost.
        check("second step refused", outcome(c.wait(second)) in [
            ("E_stepping_blocked", "A synchronous step is already pending."),
            ("E_stepping_blocked", "Cannot synchronously single step when simulation time is running.")], True)
        check("first step answered", outcome(c.wait(first)), ("ok", {"events": []}))
        done = outcome(c.call(core, "step_getStepCounterValue", {"unit": "instruction"}))[1]
        check("first step's count", done - after, 200001)
        n += 1

    # Another program than the one stepped, so its words show the pull.
    n += pull_image(c, core, os.path.join(os.path.dirname(program), "hello.elf"))
    check("shutdown", outcome(c.call(0, "simulation_requestShutdown", {})), ("ok", None))
    return n + 1


def byte_array(data):
    """A byte array as TarvoJson writes it: its length, then the bytes eight to a word."""
    words = [int.from_bytes(data[i:i + 8], "little") for i in range(0, len(data), 8)]
    return {"__u8a": [(0xCB << 56) + len(data)] + words}


def unpack(data, size):
    """DATA as words, or as the byte-array form: its length, then the words."""
    if isinstance(data, dict):
        words = data.get("__u8a", [0])
        size = min(size, words[0] & ((1 << 56) - 1))
        words = words[1:]
    else:
        words = data
    return b"".join(w.to_bytes(8, "little") for w in words)[:size]


def pull_image(c, core, program):
    """PROGRAM padded to 1 MiB, pulled by the core chunk by chunk from this
    client's image_loadDataRead: one full chunk, an empty one, the end call;
    then the program is in memory and listed."""
    chunk = 1 << 20
    image = open(program, "rb").read()
    image += bytes(chunk - len(image))
    ident = c.start(core, "image_loadDataPull", {"tag": 77, "path": "client/padded.elf"})
    reads = []
    end = time.monotonic() + 60
    while ident not in c.answers and time.monotonic() < end:
        message = c.receive()
        if message.get("method") == "image_loadDataRead":
            p = message["params"]
            reads.append((p.get("instId") == c.me, p.get("tag"), p.get("position"), p.get("size"), p.get("end", False)))
            result = None
            if not p.get("end"):
                result = {"data": byte_array(image[p["position"]:p["position"] + p["size"]])}
            c.send({"jsonrpc": "2.0", "result": result, "id": message["id"]})
        elif "method" in message:
            if message.get("id") is not None:
                c.send({"jsonrpc": "2.0", "result": None, "id": message["id"]})
        else:
            c.answers[message.get("id")] = message
    check("pulled", outcome(c.answers.pop(ident, {"error": {"message": "no answer"}})), ("ok", None))
    check("reads", reads, [(True, 77, 0, chunk, False), (True, 77, chunk, chunk, False), (True, 77, 0, 0, True)])
    got = outcome(c.call(core, "disassembler_getDisassembly", {"spaceId": 0, "address": 0, "count": 4, "mode": "toy"}))
    check("pulled program in memory", got, ("ok", toy_lines(toy_image(program), 0, 4, "toy")))
    infos = outcome(c.call(core, "image_getMetaInfoList", {}))
    check("pulled image listed", "client/padded.elf" in [m.get("path") for m in (infos[1] or [])], True)
    return 1


PHASES = ["INITIAL_PLUGIN_LOADING_COMPLETE", "INSTANTIATE_ENTER", "INSTANTIATE", "INSTANTIATE_LEAVE", "INIT_ENTER",
          "INIT", "INIT_LEAVE", "BEFORE_END_OF_ELABORATION", "END_OF_ELABORATION", "INITIAL_RESET_ENTER",
          "INITIAL_RESET", "INITIAL_RESET_LEAVE", "START_OF_SIMULATION", "RESET_ENTER", "RESET", "RESET_LEAVE",
          "END_OF_SIMULATION", "TERMINATE_ENTER", "TERMINATE", "TERMINATE_LEAVE"]


def listening_addresses(port):
    """The local addresses that ss reports listening on port."""
    out = subprocess.run(["ss", "-ltnH", "sport = :%d" % port], capture_output=True, text=True, timeout=20).stdout
    return sorted(line.split()[3] for line in out.splitlines() if line.split())


def phase_numbers(events):
    return [PHASES.index(e["method"][len("ec_TARVO_SIM_PHASE_"):]) for e in events
            if e["method"].startswith("ec_TARVO_SIM_PHASE_")]


def popen_host(binary, args, extra_env=None):
    """The host with its Tarvo server on a loopback port that it prints: started by --tarvo-connect on a range
    of its own, the server leaves the limits to the engine, as that of TARVO_START_SERVER does."""
    env = dict(os.environ, TARVO_PRINT_PORT_NUMBER="1", **(extra_env or {}))
    for name in ("TARVO_START_SERVER", "TARVO_ALLOW_REMOTE_CONNECTION"):
        env.pop(name, None)
    return subprocess.Popen([binary] + loopback_ports.tarvo_connect_options() + args, env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")


def read_port(host, seen, failed=None):
    """The port the host prints (None, and a failure, when it prints none); its lines so far go to seen."""
    end = time.monotonic() + 60
    while time.monotonic() < end:
        line = host.stdout.readline()
        if not line:
            break
        seen.append(line)
        if line.startswith("Tarvo server started listening to port "):
            return int(line.split()[-1])
    (failures if failed is None else failed).append("no port printed: " + "".join(seen)[-2000:])
    return None


def start_host(binary, args, extra_env=None):
    """The host's process and the port it prints (None when it prints none)."""
    host = popen_host(binary, args, extra_env)
    return host, read_port(host, [])


def start_read_host(binary, args, extra_env=None, failed=None):
    """The host, its port, its output lines and the thread that keeps reading them, so that the host never
    blocks on its output."""
    host = popen_host(binary, args, extra_env)
    lines = []
    port = read_port(host, lines, failed)
    reader = threading.Thread(target=lambda: lines.extend(iter(host.stdout.readline, "")), daemon=True)
    reader.start()
    return host, port, lines, reader


def start_spin_host(platform, programs, failed=None):
    """start_read_host of the sample platform running spin.elf, whose freed memory the address sanitizer holds
    back little, so that its resident size measures what it keeps."""
    env = {"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=8"}
    return start_read_host(platform, ["-R", os.path.join(programs, "spin.elf")], extra_env=env, failed=failed)


def finish_read_host(host, reader, lines, asked):
    """Ends a host from start_read_host: it must exit with status 0 and no sanitizer report; on any failure the
    tail of its output joins the failures."""
    status = wait_host(host, reader, asked)
    text = "".join(lines)
    check("host exit status", status, 0)
    check("no sanitizer report", "ERROR: AddressSanitizer" in text or "runtime error:" in text, False)
    if failures:
        failures.append("host output: " + text[-3000:])


def end_host(host, want_status=0):
    try:
        status = host.wait(timeout=60)
    except subprocess.TimeoutExpired:
        host.kill()
        status = "still running after 60 s"
        host.wait()
    rest = host.stdout.read()
    check("host exit status", status, want_status)
    check("host clean", "ERROR: AddressSanitizer" in rest or "runtime error:" in rest, False)
    if failures:
        failures.append("host output: " + rest[-int(os.environ.get("PEER_HOST_TAIL", "3000")):])


def run_hostsync(binary, program, steps, refusals):
    """Synchronous steps on the sample platform HOST that runs spin.elf."""
    spin = os.path.join(os.path.dirname(program), "spin.elf")
    # -R: running when the client comes (a server alone holds the run)
    host, port = start_host(binary, ["-R", spin])
    n = 0
    try:
        if port is None:
            return n
        c = Connection(port, "client.hostsync")
        n = sync_steps(c, program, steps, refusals)
        end_host(host)
        return n + 1
    finally:
        if host.poll() is None:
            host.kill()
            host.wait()


def cpu_seconds(pid):
    """User and system time the process used so far, from /proc/<pid>/stat."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # fields[0] is the state, field 3 of the line; utime and stime are 14 and 15
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def run_withhold(binary, programs):
    """semihost.elf blocks in its read while this client withholds the input:
    the host idles; when the client goes, the read ends and the program runs
    to its HALT, whose exit code becomes the host's status."""
    program = os.path.join(programs, "semihost.elf")
    host, port = start_host(binary, [os.path.join(programs, "spin.elf")])
    n = 0
    try:
        if port is None:
            return n
        c = Connection(port, "client.withhold")
        core = core_of(c)
        if core is None:
            return n
        check("stopped", stop_simulation(c), True)
        for name in ("TARVO_SEMIHOSTING_OUTPUT", "TARVO_SEMIHOSTING_INPUT_REQUEST"):
            subscribe(c, core, name)
        check("load", outcome(c.call(core, "image_loadFile", {"path": program})), ("ok", None))
        check("run", outcome(c.call(0, "simulationTime_run")), ("ok", None))

        def requested():
            return any(e["method"] == "ec_TARVO_SEMIHOSTING_INPUT_REQUEST" for e in c.events)

        end = time.monotonic() + 30
        while not requested() and time.monotonic() < end:
            c.wait_events(len(c.events) + 1, 1)
        check("input requested", requested(), True)
        n += 1
        before, start = cpu_seconds(host.pid), time.monotonic()
        time.sleep(2)
        share = (cpu_seconds(host.pid) - before) / (time.monotonic() - start)
        check("host CPU share while the input is withheld (%.3f) under 0.05" % share, share < 0.05, True)
        n += 1
        c.s.close()
        want = toy4(program)
        end_host(host, (want.get("exit_code") or 0) & 0xFF)
        return n + 1
    finally:
        if host.poll() is None:
            host.kill()
            host.wait()


def run_envstop(binary, program):
    """toy_platform with a server the environment started and a plain command
    line: a stop pauses the run, which then resumes and ends by itself."""
    host, port = start_host(binary, [program])
    n = 0
    try:
        if port is None:
            return n
        c = Connection(port, "client.envstop")
        check("stopped", stop_simulation(c), True)
        time.sleep(0.3)
        check("still stopped", c.call(0, "simulationTime_get")["result"]["running"], False)
        check("host alive", host.poll(), None)
        check("run", outcome(c.call(0, "simulationTime_run")), ("ok", None))
        check("shutdown", outcome(c.call(0, "simulation_requestShutdown", {})), ("ok", None))
        end_host(host)
        return n + 5
    finally:
        if host.poll() is None:
            host.kill()
            host.wait()


def run_host(binary, program, tops, tick_hz):  # noqa: C901 (one scenario, in order)
    env = dict(os.environ, TARVO_START_SERVER="yes", TARVO_PRINT_PORT_NUMBER="1")
    env.pop("TARVO_ALLOW_REMOTE_CONNECTION", None)
    args = [binary, "--tops", str(tops)] + (["--ns"] if tick_hz == 10 ** 9 else []) + [program]
    host = subprocess.Popen(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    n = 0
    try:
        port = None
        seen = []
        end = time.monotonic() + 60
        while port is None and time.monotonic() < end:
            line = host.stdout.readline()
            if not line:
                break
            seen.append(line)
            if line.startswith("Tarvo server started listening to port "):
                port = int(line.split()[-1])
        if port is None:
            failures.append("no port printed: " + "".join(seen)[-2000:])
            return n
        check("port in the default range", 7100 <= port <= 7163, True)
        check("listening on loopback only", listening_addresses(port), ["127.0.0.1:%d" % port])
        n += 1

        c = Connection(port, "client.simhost")
        for phase in PHASES:
            subscribe(c, 0, "TARVO_SIM_PHASE_" + phase)
        hosts = c.call(0, "instanceRegistry_getInstanceInfoByName", {"instName": "test.host"})["result"]["instId"]
        check("go", outcome(c.call(hosts, "test_go")), ("ok", None))
        c.wait_events(13)
        # 4 and 5 follow the first subsystem's set-up, 3 the last one's
        want = list(range(13)) if tops == 1 else [0, 1, 2, 4, 5, 3] + list(range(6, 13))
        check("elaboration and start phases in order", phase_numbers(c.events), want)
        n += 1

        resources = {r["name"]: r for r in c.call(1, "resource_getList")["result"]}
        ids = [resources[name]["rscId"] for name in ("ThreadIdSimulation", "ThreadIdResourceRd")]
        read = c.call(1, "resource_read", {"rscIds": ids})["result"]
        strings = read.get("strings", [])
        check("two thread ids", len(strings), 2)
        if len(strings) == 2:
            check("read on the simulation thread", strings[0], strings[1])
            check("a running thread", strings[0] != "thread::id of a non-executing thread", True)
        written = c.call(1, "resource_write", {"rscIds": ids, "data": [], "strings": ["1", "2"]})["result"]
        check("read-only", written.get("error"), [ids[0], E["E_error_writing_read_only_resource"],
                                                 ids[1], E["E_error_writing_read_only_resource"]])
        now = c.call(0, "simulationTime_get")["result"]
        check("tickHz", now.get("tickHz"), tick_hz)
        n += 1

        names = [i["instName"] for i in c.call(0, "instanceRegistry_getList", {"prefix": "component"})["result"]]
        for top in ["top"] + ["top%d" % i for i in range(1, tops)]:
            check("components of " + top + " in " + " ".join(names),
                  any(name.startswith("component.%s." % top) for name in names), True)
        n += 1

        # The XOBA reset of a stopped simulation brings phases 13 to 15; it is
        # refused (busy) while the simulation runs, so stop it first.
        c.events = []
        reset = None
        end = time.monotonic() + 30
        while time.monotonic() < end:
            # A stop asked for while the kernel cannot pause yet does nothing:
            # ask again until it is seen stopped.
            polls = 0
            while time.monotonic() < end:
                if polls % 25 == 0:
                    c.call(0, "simulationTime_stop")
                polls += 1
                if not c.call(0, "simulationTime_get")["result"]["running"]:
                    break
                time.sleep(0.02)
            reset = outcome(c.call(hosts, "test_xobaReset"))
            if reset[0] == "ok":
                break
            time.sleep(0.05)
        check("XOBA reset", reset, ("ok", None))
        c.wait_events(3)
        check("reset phases", phase_numbers(c.events), [13, 14, 15])
        n += 1

        # Two shutdown requests at once end the simulation once.
        c.events = []
        first = c.start(0, "simulation_requestShutdown", {})
        second = c.start(0, "simulation_requestShutdown", {})
        check("shutdown", outcome(c.wait(first)), ("ok", None))
        check("second shutdown answered", outcome(c.wait(second))[0] in ("ok", "E_operation_interrupted"), True)
        closed = False
        end = time.monotonic() + 30
        c.s.settimeout(0.5)
        while not closed and time.monotonic() < end:
            try:
                c.pump()
            except socket.timeout:
                pass
            except (EOFError, OSError):
                closed = True
        check("connection closed at the end", closed, True)
        check("end phases once, in order", phase_numbers(c.events), [16, 17, 18, 19])
        n += 1
        status = host.wait(timeout=60)
        rest = host.stdout.read()
        check("host exit status", status, 0)
        if failures:
            failures.append("host output: " + rest[-int(os.environ.get("PEER_HOST_TAIL", "3000")):])
        return n + 1
    finally:
        if host.poll() is None:
            host.kill()
            host.wait()


def main():
    mode = sys.argv[1]
    if mode == "owner":
        n = run_owner(int(sys.argv[2]), sys.argv[3])
    elif mode == "toy":
        n = run_toy(int(sys.argv[2]), sys.argv[3], sys.argv[4])
    elif mode == "toysync":
        n = run_toysync(int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), sys.argv[5:] == ["refusals"])
    elif mode == "hostsync":
        n = run_hostsync(sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5:] == ["refusals"])
    elif mode == "withhold":
        n = run_withhold(sys.argv[2], sys.argv[3])
    elif mode == "envstop":
        n = run_envstop(sys.argv[2], sys.argv[3])
    elif mode == "host":
        n = run_host(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
    else:
        n = run_engine(int(sys.argv[2]), sys.argv[3])
    if failures:
        print("\n".join(failures))
        sys.exit(1)
    print("OK %d" % n)


if __name__ == "__main__":
    main()
