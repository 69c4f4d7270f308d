#!/usr/bin/python3
"""Memory accesses of the sample platform's core that run past the end of its
memory, from a client that speaks TarvoJson itself and uses none of the
library's code.

tarvo_memory_past_end.py PLATFORM PROGRAMS RSS CASE...
    For each CASE, starts PLATFORM on spin.elf with its Tarvo server (the
    core's space 0 ends at 0xFFFF) and makes one access of one-byte units
    that runs past that end:
      read        memory_read of 4096 units from 0xF800: answered with
                  success, 512 words of data and in "error" one (address,
                  code) pair for each of the 2048 units from 0x10000 on, in
                  order, and nothing else ("errorRanges" is no member).
      write       memory_write of 4096 units from 0xF800: "error" lists the
                  same 2048 units, and the 2048 inside memory were written.
      read-huge   memory_read of 8 Mi units from 0x8000, whose pairs alone
                  would take 128 MiB: refused with E_data_size_error ("Failed
                  to read memory"), as an access above 64 MiB is.
      write-huge  the same for memory_write of zeros, and nothing is written
                  (a pattern written at 0x8000 before stays).
      raw         image_loadData of 8 MiB of zeros with rawAddr 0x8000:
                  answered with an error.
    Each answer takes under 32 MiB of text. The host's peak resident size
    stays under 256 MiB (unless RSS is 0). Then the host is asked to shut
    down and must end with status 0.
Prints "OK <n>" on success, else the failures (exit status 1).
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tarvo_raw_framing as raw_framing  # noqa: E402
import tarvo_sim_client as sim  # noqa: E402
from tarvo_sim_client import check, failures, report  # noqa: E402

MIB = 1 << 20
UNITS = 8 << 20
START = 0x8000
END = 0x10000


class Sized(sim.Connection):
    """Keeps the text length of each message it receives by its id."""

    def __init__(self, port, name):
        self.sizes = {}
        super().__init__(port, name)

    def receive(self):
        while not (self.data.startswith(b"TarvoJson:") and b":" in self.data[10:]):
            self.more()
        colon = self.data.index(b":", 10)
        n = int(self.data[10:colon])
        m = raw_framing.JsonStream.receive(self)
        self.sizes[m.get("id")] = n
        return m


def hwm_mib(pid):
    with open("/proc/%d/status" % pid) as f:
        return [int(line.split()[1]) for line in f if line.startswith("VmHWM:")][0] // 1024


def check_failed_units(what, result, first, count):
    error = result.get("error", [])
    check("%s: a pair for each unit not done" % what, len(error), 2 * count)
    check("%s: the units not done, in order" % what, error[0::2] == list(range(first, first + count)), True)
    check("%s: one code for them all" % what, len(set(error[1::2])), 1)
    check("%s: members of the answer" % what, sorted(result), ["data", "error"] if "data" in result else ["error"])


PATTERN = 0xA5


def case_params(name):
    small = 4096
    pattern = int.from_bytes(bytes([PATTERN]) * 8, "little")
    return {
        "read": ("memory_read", {"spaceId": 0, "address": END - small // 2, "byteWidth": 1, "count": small}, "ok"),
        "write": ("memory_write", {"spaceId": 0, "address": END - small // 2, "byteWidth": 1, "count": small,
                                   "data": [pattern] * (small // 8)}, "ok"),
        "read-huge": ("memory_read", {"spaceId": 0, "address": START, "byteWidth": 1, "count": UNITS},
                      "E_data_size_error"),
        "write-huge": ("memory_write", {"spaceId": 0, "address": START, "byteWidth": 1, "count": UNITS,
                                        "data": [0] * (UNITS // 8)}, "E_data_size_error"),
        "raw": ("image_loadData", {"data": sim.byte_array(bytes(UNITS)), "rawAddr": START, "rawSpaceId": 0},
                "error"),
    }[name]


def read_bytes(c, core, address, count):
    reply = c.call(core, "memory_read", {"spaceId": 0, "address": address, "byteWidth": 1, "count": count})
    words = reply.get("result", {}).get("data", [])
    return b"".join(w.to_bytes(8, "little") for w in words)[:count]


def run(platform, programs, check_rss, name):
    host, port, lines, reader = sim.start_spin_host(platform, programs, failures)
    n = 0
    asked = False
    try:
        if port is None:
            return n
        c = Sized(port, "client.pastend")
        core = sim.core_of(c)
        method, params, want = case_params(name)
        if name == "write-huge":
            # The huge write of zeros must leave these as they are.
            c.call(core, "memory_write", {"spaceId": 0, "address": START, "byteWidth": 1, "count": 16,
                                          "data": [int.from_bytes(bytes([PATTERN]) * 8, "little")] * 2})
            before = read_bytes(c, core, START, 16)
            check("write-huge: the pattern before", before, bytes([PATTERN]) * 16)
        ident = c.start(core, method, params)
        reply = c.wait(ident)
        size = c.sizes.get(ident, 0)
        check("%s: answer text of %d bytes under 32 MiB" % (name, size), size < 32 * MIB, True)
        got = "error" in reply and "error" or "ok"
        if want.startswith("E_"):
            got = sim.outcome(reply)
            want = (want, "Failed to read memory" if method == "memory_read" else "Failed to write memory")
        check("%s: answered" % name, got, want)
        if name in ("read", "write") and "result" in reply:
            check_failed_units(name, reply["result"], END, 2048)
        if name == "read" and "result" in reply:
            check("read: data words", len(reply["result"].get("data", [])), 4096 // 8)
        if name == "write":
            check("write: the units inside memory were written", read_bytes(c, core, END - 2048, 2048),
                  bytes([PATTERN]) * 2048)
        if name == "write-huge":
            check("write-huge: nothing was written", read_bytes(c, core, START, 16), before)
        if check_rss:
            peak = hwm_mib(host.pid)
            check("%s: host peak resident MiB (%d) under 256" % (name, peak), peak < 256, True)
        n += 1
        c.send({"jsonrpc": "2.0", "id": (c.me << 32) | 9999, "method": "simulation_requestShutdown",
                "params": {"instId": 0}})
        asked = True
        c.s.close()
    except (OSError, EOFError, ValueError, KeyError, TypeError) as e:
        failures.append("%s: %s" % (type(e).__name__, e))
    finally:
        sim.finish_read_host(host, reader, lines, asked)
    return n


def main():
    platform, programs = sys.argv[1], sys.argv[2]
    check_rss = sys.argv[3] != "0"
    n = 0
    for name in sys.argv[4:]:
        n += run(platform, programs, check_rss, name)
        if failures:
            failures.insert(0, "case %s:" % name)
            break
    sys.exit(report(n))


if __name__ == "__main__":
    main()
