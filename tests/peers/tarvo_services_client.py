#!/usr/bin/python3
"""A Tarvo client of the resource and breakpoint services, sharing no code
with the library, talking TarvoJson over the native handshake.

tarvo_services_client.py PORT TARGET

Registers an instance of its own, then against the instance named TARGET:
lists, reads and writes its resources (word padding of a 65-bit register,
undefined bits, a read-only register, a string register, a short write),
opens a stream of TARVO_BREAKPOINT_HIT, sets, lists and deletes breakpoints,
is refused an interception breakpoint, asks the harness (test_hitBreakpoint)
to report a hit and receives ec_TARVO_BREAKPOINT_HIT. It then disconnects
with two breakpoints set, and from a second connection waits until the target
lists no breakpoints any more.
Prints "OK <n>" on success, else the failures (exit status 1).
"""
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tarvo_raw_framing as raw_framing  # noqa: E402

failures = []
E_DATA_SIZE_ERROR = 0xE102
E_ERROR_WRITING_READ_ONLY_RESOURCE = 0xE138
E_ERROR_SETTING_BREAKPOINT = 0xE13D


def check(what, got, want):
    if got != want:
        failures.append("%s: got %r, want %r" % (what, got, want)[:600])


class Connection(raw_framing.JsonStream):
    def __init__(self, port, name):
        super().__init__(port, 30, check, check_lf=True)
        self.seq = 0
        self.events = []
        self.me = 0
        reply = self.call(0, "instanceRegistry_registerInstance", {"instName": name})
        self.me = reply.get("result", {}).get("instId", 0)

    def call(self, inst, method, params):
        self.seq += 1
        ident = (self.me << 32) | self.seq
        params = dict(params, instId=inst)
        self.send({"jsonrpc": "2.0", "method": method, "params": params, "id": ident})
        while True:
            message = self.receive()
            if "method" in message:
                # Calls to this client: event callbacks and anything else.
                if message["method"].startswith("ec_"):
                    self.events.append(message)
                if message.get("id") is not None:
                    self.send({"jsonrpc": "2.0", "result": None, "id": message["id"]})
                continue
            check("reply id of " + method, message.get("id"), ident)
            return message

    def close(self):
        self.s.close()


def result(reply):
    if "error" in reply:
        failures.append("unexpected error %r" % (reply["error"],))
        return None
    return reply.get("result")


def error(reply):
    e = reply.get("error", {})
    return (e.get("code", 0) & 0xFFFFFFFF, e.get("message"))


def run(port, target_name):
    n = 0
    c = Connection(port, "client.services")
    target = result(c.call(0, "instanceRegistry_getInstanceInfoByName", {"instName": target_name}))["instId"]

    groups = result(c.call(target, "resource_getListOfResourceGroups", {}))
    check("groups", [(g["name"], g["resourceList"]) for g in groups], [("Core", [0, 1, 2, 3, 4])])
    resources = result(c.call(target, "resource_getList", {}))
    check("resource names", [(r["rscId"], r["name"], r["bitWidth"], r.get("type", "")) for r in resources],
          [(0, "R0", 32, ""), (1, "WIDE", 65, ""), (2, "FLAGS", 12, ""), (3, "ID", 32, ""),
           (4, "NAME", 0, "string")])
    check("breakpoint support", [r["registerInfo"]["breakpointSupport"] for r in resources],
          ["w", "w", "w", "", ""])
    check("read-only mode", resources[3].get("rwMode"), "r")
    n += 1

    read = result(c.call(target, "resource_read", {"rscIds": [0, 1, 2, 4]}))
    check("read data", read.get("data"), [0x11223344, 2 ** 64 - 1, 1, 0xA5])
    check("read strings", read.get("strings"), ["core0"])
    check("undefined bits", read.get("undefinedBits"), [0, 0, 0, 0xF00])
    written = result(c.call(target, "resource_write", {"rscIds": [1, 3, 4], "data": [5, 6, 7],
                                                       "strings": ["core1"]}))
    check("write errors", written.get("error"), [3, E_ERROR_WRITING_READ_ONLY_RESOURCE])
    read = result(c.call(target, "resource_read", {"rscIds": [1, 3, 4]}))
    check("read after write", (read.get("data"), read.get("strings")), ([5, 0, 0xC0FFEE], ["core1"]))
    reply = c.call(target, "resource_write", {"rscIds": [0, 1], "data": [1, 2]})
    check("short write", error(reply), (E_DATA_SIZE_ERROR, "Not enough data for specified resources."))
    read = result(c.call(target, "resource_read", {"rscIds": [0]}))
    check("writes before the short one stand", read.get("data"), [1])
    n += 1

    source = result(c.call(target, "event_getEventSource", {"name": "TARVO_BREAKPOINT_HIT"}))
    result(c.call(target, "eventStream_create", {"evSrcId": source["evSrcId"], "ecInstId": c.me}))
    check("code breakpoint", result(c.call(target, "breakpoint_set", {"type": "code", "address": 256,
                                                                     "spaceId": 0})), 0)
    check("register breakpoint", result(c.call(target, "breakpoint_set", {"type": "register", "rscId": 1})), 1)
    reply = c.call(target, "breakpoint_set", {"type": "code", "address": 512, "spaceId": 0,
                                              "interceptionParams": {"interception": True, "callback": 4096,
                                                                     "userData": 0}})
    check("interception refused", error(reply),
          (E_ERROR_SETTING_BREAKPOINT, "Intercept feature is not supported for out-of-process request"))
    listed = result(c.call(target, "breakpoint_getList", {}))
    check("listed", listed, [
        {"bptId": 0, "instId": c.me, "type": "code", "address": 256, "spaceId": 0},
        {"bptId": 1, "instId": c.me, "type": "register", "rwMode": "w", "rscId": 1}])
    n += 1

    check("hit reported", result(c.call(target, "test_hitBreakpoint", {"bptId": 0, "pc": 256})), None)
    check("hit events", [(e["method"], e["params"].get("fields")) for e in c.events],
          [("ec_TARVO_BREAKPOINT_HIT", {"PC": 256, "BPT_ID": 0, "TYPE": "code", "PC_SPACE_ID": 0})])
    check("deleted", result(c.call(target, "breakpoint_delete", {"bptId": 0})), None)
    check("set again", result(c.call(target, "breakpoint_set", {"type": "code", "address": 768, "spaceId": 0})), 0)
    n += 1

    c.close()
    d = Connection(port, "client.observer")
    end = time.monotonic() + 30
    while True:
        listed = result(d.call(target, "breakpoint_getList", {}))
        if listed == [] or time.monotonic() > end:
            break
        time.sleep(0.05)
    check("breakpoints of the departed client", listed, [])
    d.close()
    return n + 1


def main():
    n = run(int(sys.argv[1]), sys.argv[2])
    if failures:
        print("\n".join(failures))
        sys.exit(1)
    print("OK %d" % n)


if __name__ == "__main__":
    main()
