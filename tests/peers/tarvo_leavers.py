#!/usr/bin/python3
"""Tarvo clients that register, unregister and leave, against the sample
platform running spin.elf with its Tarvo server; sharing no code with
the library.

tarvo_leavers.py PLATFORM PROGRAMS CLIENTS ROUNDS
    CLIENTS threads each run ROUNDS sessions over TarvoJson, a new one at
    once after the last: register an instance, then, in turn, unregister it
    and close without reading the answer, unregister it and close after the
    answer, or close while it is still registered. A last client asks the
    simulation to shut down; the host must end with status 0 and print no
    sanitizer report.
Prints "OK <n>" with the number of sessions on success, else the failures
(exit status 1).
"""
import os
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tarvo_raw_framing as raw_framing  # noqa: E402
from tarvo_departing_clients import failures, request, start_host  # noqa: E402

lock = threading.Lock()


def check(what, got, want):
    if got != want:
        with lock:
            failures.append(("%s: got %r, want %r" % (what, got, want))[:600])


def session(port, name, way):
    c = raw_framing.JsonStream(port, 60, check)
    try:
        c.send(request(1, 0, "instanceRegistry_registerInstance", instName=name))
        reply = c.receive()
        me = reply.get("result", {}).get("instId")
        check("registered " + name, isinstance(me, int), True)
        if way == 2 or not isinstance(me, int):
            return
        c.send(request((me << 32) | 2, 0, "instanceRegistry_unregisterInstance", aInstId=me))
        if way == 1:
            reply = c.receive()
            check("unregistered " + name, reply.get("id"), (me << 32) | 2)
    finally:
        c.s.close()


def client(port, k, rounds, counts):
    for i in range(rounds):
        try:
            session(port, "client.leaver%d_%d" % (k, i), i % 3)
            counts[k] += 1
        except Exception as e:  # noqa: BLE001 (every failure is reported)
            check("session %d of client %d" % (i, k), repr(e), None)
            return


def main():
    if len(sys.argv) != 5:
        print(__doc__)
        return 2
    platform, programs, clients, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    host, port, lines, reader = start_host(platform, programs)
    counts = [0] * clients
    try:
        # start_host has reported a host that printed no port.
        if port is not None:
            threads = [threading.Thread(target=client, args=(port, k, rounds, counts)) for k in range(clients)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            try:
                last = raw_framing.JsonStream(port, 60, check)
                last.send(request(1, 0, "instanceRegistry_registerInstance", instName="client.last"))
                me = last.receive().get("result", {}).get("instId", 0)
                last.send(request((me << 32) | 2, 0, "simulation_requestShutdown"))
            except OSError as e:
                failures.append("the shutdown request could not be sent: %r" % e)
        try:
            host.wait(timeout=60 if port else 1)
        except subprocess.TimeoutExpired:
            failures.append("the host did not end within 60 s of the shutdown request")
        check("host status", host.returncode, 0)
    finally:
        if host.poll() is None:
            host.kill()
            host.wait()
        reader.join(timeout=10)
        text = "".join(lines)
        for report in ("ERROR: AddressSanitizer", "runtime error:", "WARNING: ThreadSanitizer"):
            at = text.find(report)
            if at >= 0:
                failures.append("host printed a sanitizer report: " + text[at:at + 3000])
    if failures:
        print("\n".join(failures))
        return 1
    print("OK %d" % sum(counts))
    return 0


if __name__ == "__main__":
    sys.exit(main())
