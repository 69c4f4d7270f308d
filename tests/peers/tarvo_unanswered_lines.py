#!/usr/bin/python3
"""The host's log against a client's flood of messages that have no answer
to carry their error, from a client that speaks TarvoJson itself and uses
none of the library's code.

tarvo_unanswered_lines.py PLATFORM PROGRAMS
    Starts PLATFORM on spin.elf with its Tarvo server. Client A sends 10,000
    notifications to an instance id that nobody holds and 10,000 of an
    unknown function to instance 0. Client B sends one of each, and one more
    of the latter with a 100 KB argument. Then:
      - the host writes at most three lines of each kind for each sender,
        and a count of those left out ("not written so far: 1000" for A),
        B's lines included in full;
      - a quoted call takes at most 1 KiB of its line;
      - the whole log of the flood stays under 64 KiB (the flood sent over
        1 MB);
      - a request to the free id is still answered with E_unknown_instance_id.
    At the end the host is asked to shut down and must end with status 0.
Prints "OK <n>" on success, else the failures (exit status 1).
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tarvo_sim_client as sim  # noqa: E402
from tarvo_sim_client import check, failures, report  # noqa: E402

FREE_ID = 999
FLOOD = 10000
UNKNOWN = "unknown instance id"
CAUGHT = "Caught exception in TarvoFunctionDecoder::tarvoHandleRequest()"


def flood(c, count, text):
    for i in range(count):
        c.start(FREE_ID, "client_anything", {"x": text}, notify=True)
        c.start(0, "client_noSuchFunction", {"x": text}, notify=True)


def main():
    platform, programs = sys.argv[1], sys.argv[2]
    host, port, lines, reader = sim.start_read_host(platform, ["-R", os.path.join(programs, "spin.elf")],
                                                    failed=failures)
    asked = False
    try:
        if port is not None:
            a = sim.Connection(port, "client.flood")
            b = sim.Connection(port, "client.other")
            start = len(lines)
            flood(a, FLOOD, "y" * 40)
            flood(b, 1, "b")
            b.start(0, "client_noSuchFunction", {"x": "z" * 100000}, notify=True)
            reply = a.call(FREE_ID, "client_anything", {})
            check("a request to the free id", reply.get("error", {}).get("code", 0) & 0xFFFFFFFF, 0xE100)
            b.call(0, "instanceRegistry_getList")
            time.sleep(0.5)
            seen = lines[start:]
            text = "".join(seen)
            for kind, want in ((UNKNOWN, 3 + 1), (CAUGHT, 3 + 2)):
                written = [line for line in seen if kind in line and "not written" not in line]
                for who, me in (("A", a.me), ("B", b.me)):
                    counts = [line for line in seen if kind in line and "not written" in line and
                              ("from instance %d " % me) in line]
                    if who == "B":
                        check("count lines of B's %r" % kind, counts, [])
                    else:
                        check("A's %r left out counted up to 1000" % kind,
                              any("not written so far: 1000 " in line for line in counts), True)
                check("lines of %r written (three of A's, all of B's)" % kind, len(written), want)
            quoted = [line for line in seen if line.startswith("Call was: ")]
            check("the quoted calls (%d) each within 1 KiB" % len(quoted),
                  bool(quoted) and all(len(line) <= 1024 for line in quoted), True)
            check("the log of the flood (%d bytes) under 64 KiB" % len(text), len(text) < 64 * 1024, True)
            a.start(0, "simulation_requestShutdown", {})
            asked = True
            a.s.close()
            b.s.close()
    except (OSError, EOFError, ValueError, KeyError, TypeError) as e:
        failures.append("%s: %s" % (type(e).__name__, e))
    finally:
        sim.finish_read_host(host, reader, lines, asked)
    sys.exit(report(1))


if __name__ == "__main__":
    main()
