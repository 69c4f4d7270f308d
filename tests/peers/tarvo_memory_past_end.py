#!/usr/bin/python3
"""Memory accesses of the sample platform's core that run past the end of its
memory; written from the wire description.

tarvo_memory_past_end.py PLATFORM PROGRAMS RSS CASE...
    For each CASE, starts PLATFORM on spin.elf with its Tarvo server (the
    core's space 0 ends at 0xFFFF). Each case asks for 8 Mi one-byte units
    from 0x8000, so that all but 0x8000 of them are not done:
      read       memory_read
      write      memory_write of zeros
      raw image  image_loadData of 8 MiB of zeros with rawAddr 0x8000
    Each answer takes under 32 MiB of text; the read and the write are
    answered with success, their "error" lists the first 1024 failed units
    (address, code) from 0x10000 on and "errorRanges" the one run of all of
    them; the raw image is answered with an error. The host's peak resident
    size stays under 256 MiB (unless RSS is 0). Then the host is asked to
    shut down and must end with status 0. Case names: read, write, raw.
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


def check_failed_units(what, result):
    error = result.get("error", [])
    check("%s: units listed one by one" % what, len(error), 2 * 1024)
    check("%s: first listed unit" % what, error[:1], [END])
    check("%s: listed in ascending order" % what, error[0:2 * 1024:2] == list(range(END, END + 1024)), True)
    ranges = result.get("errorRanges", [])
    check("%s: the run of units not done" % what, ranges[:2], [END, UNITS - (END - START)])
    check("%s: one run" % what, len(ranges), 3)
    check("%s: its code is that of the listed units" % what, ranges[2:3], error[1:2])


def run(platform, programs, check_rss, name):
    env = {"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=8"}
    host, port, lines, reader = sim.start_read_host(platform, ["-R", os.path.join(programs, "spin.elf")],
                                                    extra_env=env, failed=failures)
    n = 0
    asked = False
    try:
        if port is None:
            return n
        c = Sized(port, "client.pastend")
        core = sim.core_of(c)
        zeros = [0] * (UNITS // 8)
        cases = [
            ("read", "memory_read", {"spaceId": 0, "address": START, "byteWidth": 1, "count": UNITS}, "ok"),
            ("write", "memory_write", {"spaceId": 0, "address": START, "byteWidth": 1, "count": UNITS,
                                       "data": zeros}, "ok"),
            ("raw", "image_loadData", {"data": sim.byte_array(bytes(UNITS)), "rawAddr": START,
                                             "rawSpaceId": 0}, "error"),
        ]
        for what, method, params, want in [case for case in cases if case[0] == name]:
            ident = c.start(core, method, params)
            reply = c.wait(ident)
            size = c.sizes.get(ident, 0)
            check("%s: answer text of %d bytes under 32 MiB" % (what, size), size < 32 * MIB, True)
            check("%s: answered" % what, "error" in reply and "error" or "ok", want)
            if want == "ok" and "result" in reply:
                check_failed_units(what, reply["result"])
            if what == "read" and "result" in reply:
                check("read: data words", len(reply["result"].get("data", [])), UNITS // 8)
            if check_rss:
                peak = hwm_mib(host.pid)
                check("%s: host peak resident MiB (%d) under 256" % (what, peak), peak < 256, True)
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
