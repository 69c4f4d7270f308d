#!/usr/bin/python3
"""A Tarvo client that stops reading, beside a polite one, against the sample
platform running spin.elf with its Tarvo server; sharing no code with
the library.

tarvo_nonreader.py MODE PLATFORM PROGRAMS SECONDS STALL_S RSS_MIB
    MODE inst: the non-reader has an INST stream on component.top.core0.
    MODE registry: the non-reader has a TARVO_INSTANCE_REGISTRY_CHANGED
    stream on instance 0 while a third client registers and unregisters
    instances with long names as fast as it is answered.
    MODE sync: the non-reader has a synchronous INST stream and answers
    none of its events; the simulation may wait for the first one for the
    synchronous-event time-out (SYNC_TIMEOUT_MS, set for the host) more.
    For SECONDS the polite client pings instance 0 and reads the simulation
    time every 100 ms: no ping may take longer than STALL_S, the simulated
    time may not stand still for longer than STALL_S, and the host's
    resident memory may not grow by more than RSS_MIB above what it had once
    the streams were set up. The non-reader's connection is then found
    closed by the host, and the host's output names it in a closing line.
tarvo_nonreader.py silent|silent-sigint|held-sigint PLATFORM PROGRAMS SECONDS
    The non-reader alone, with a synchronous INST stream, answers none of its
    events, and nothing else reaches the host: its connection must be found
    closed within SECONDS (the synchronous-event time-out and a margin), with
    the closing line naming it; a new client then sees the simulated time
    advance, and one SIGINT ends the host, by that signal, within SECONDS.
    silent-sigint sends that SIGINT while the event is still unanswered.
    held-sigint too, with a synchronous-event time-out of 10 minutes: a
    second client first sees the simulated time stand still (the
    simulation waits for the answer), a third registers during the wait, and
    only the stop can end that wait.
Prints "OK <n>" on success, else the failures (exit status 1).
"""
import os
import signal
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tarvo_sim_client import Connection, check, core_of, failures, report, start_read_host, wait_host  # noqa: E402

# Small bounds, so that the non-reader passes them within seconds.
SYNC_TIMEOUT_MS = 2000
LIMITS = {"TARVO_TCP_SEND_BUFFER_LIMIT": str(256 << 10), "TARVO_TCP_STREAM_QUEUE_LIMIT": str(256 << 10),
          "TARVO_TCP_SYNC_EVENT_TIMEOUT": str(SYNC_TIMEOUT_MS)}


def start_host(platform, programs, sync_timeout_ms=SYNC_TIMEOUT_MS):
    limits = dict(LIMITS, TARVO_TCP_SYNC_EVENT_TIMEOUT=str(sync_timeout_ms))
    # Freed memory of an address-sanitized host stays resident in its
    # quarantine; a small one keeps the memory bound meaningful.
    limits["ASAN_OPTIONS"] = os.environ.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=16"
    # -R: the simulation runs at once, without waiting for a debugger to run it.
    return start_read_host(platform, ["-R", os.path.join(programs, "spin.elf")], limits)


def check_host_output(reader, lines):
    """Once the host has ended: no sanitizer report in its output, which is shown when anything failed."""
    reader.join(timeout=10)
    text = "".join(lines)
    check("host clean", "ERROR: AddressSanitizer" in text or "runtime error:" in text or
          "ThreadSanitizer" in text, False)
    if failures:
        failures.append("host output: " + text[-3000:])


def resident_bytes(pid):
    try:
        with open("/proc/%d/statm" % pid) as f:
            return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
    except (OSError, IndexError, ValueError):
        return 0


def ticks(c):
    return c.call(0, "simulationTime_get")["result"]["ticks"]


def churn(port, stop, counts):
    c = Connection(port, "client.churn")
    c.s.settimeout(30)
    n = 0
    while not stop.is_set():
        name = "client.churn.%d.%s" % (n, "x" * 2000)
        reply = c.call(0, "instanceRegistry_registerInstance", {"instName": name})
        if "result" not in reply:
            failures.append("registration refused: %r" % reply)
            return
        c.call(0, "instanceRegistry_unregisterInstance", {"aInstId": reply["result"]["instId"]})
        n += 1
        counts[0] = n


def closed_by_host(c, seconds):
    """Reads what the host sent until it closes; false if it does not within SECONDS."""
    end = time.monotonic() + seconds
    c.s.settimeout(1)
    while time.monotonic() < end:
        try:
            if not c.s.recv(1 << 20):
                return True
        except socket.timeout:
            continue
        except OSError:
            return True
    return False


def run(mode, platform, programs, seconds, stall_limit, rss_limit):  # noqa: C901 (one scenario, in order)
    host, port, lines, reader = start_host(platform, programs)
    n = 0
    stop = threading.Event()
    churner = None
    try:
        if port is None:
            return n
        polite = Connection(port, "client.polite")
        quiet = Connection(port, "client.nonreader")
        quiet_peer = "127.0.0.1:%d" % quiet.s.getsockname()[1]
        # The kernel may still be starting up when the port is printed.
        first = ticks(polite)
        end = time.monotonic() + 60
        while ticks(polite) == first and time.monotonic() < end:
            time.sleep(0.05)
        check("simulation running before", ticks(polite) > first, True)
        if mode in ("inst", "sync"):
            core = core_of(polite)
            source = quiet.call(core, "event_getEventSource", {"name": "INST"})["result"]
            create = {"evSrcId": source["evSrcId"], "ecInstId": quiet.me, "ecFunc": "ec_inst", "fields": ["PC"]}
            if mode == "sync":
                create["syncEc"] = True
            stream = quiet.call(core, "eventStream_create", create)["result"]
            check("enable", "result" in quiet.call(core, "eventStream_enable", {"esId": stream}), True)
        else:
            source = quiet.call(0, "event_getEventSource", {"name": "TARVO_INSTANCE_REGISTRY_CHANGED"})["result"]
            stream = quiet.call(0, "eventStream_create", {"evSrcId": source["evSrcId"],
                                                         "ecInstId": quiet.me})["result"]
            check("enable", "result" in quiet.call(0, "eventStream_enable", {"esId": stream}), True)
        n += 1
        # From here on the non-reader reads nothing.
        counts = [0]
        if mode == "registry":
            churner = threading.Thread(target=churn, args=(port, stop, counts), daemon=True)
            churner.start()
        if mode == "sync":
            # The first unanswered event holds the simulation until its time-out.
            stall_limit += SYNC_TIMEOUT_MS / 1000.0
        polite.s.settimeout(max(5.0, 3 * stall_limit))
        base = resident_bytes(host.pid)
        peak = base
        longest_ping = 0.0
        longest_stall = 0.0
        last = ticks(polite)
        last_change = time.monotonic()
        end = time.monotonic() + seconds
        try:
            while time.monotonic() < end:
                started = time.monotonic()
                reply = polite.call(0, "instance_ping", {"payload": 7})
                longest_ping = max(longest_ping, time.monotonic() - started)
                check("ping payload", reply.get("result", {}).get("payload") if isinstance(reply.get("result"), dict)
                      else reply.get("result"), 7)
                now_ticks = ticks(polite)
                now = time.monotonic()
                if now_ticks > last:
                    last, last_change = now_ticks, now
                longest_stall = max(longest_stall, now - last_change)
                peak = max(peak, resident_bytes(host.pid))
                time.sleep(max(0.0, 0.1 - (time.monotonic() - started)))
        except socket.timeout:
            failures.append("the polite client was not answered within %.1f s" % polite.s.gettimeout())
        check("longest ping within %.1f s" % stall_limit, longest_ping <= stall_limit, True)
        check("longest stall of simulated time within %.1f s" % stall_limit, longest_stall <= stall_limit, True)
        check("memory growth within %d MiB" % rss_limit, (peak - base) >> 20 <= rss_limit, True)
        if mode == "registry":
            check("registrations went on", counts[0] > 20, True)
        n += 1
        check("non-reader closed by the host", closed_by_host(quiet, 20), True)
        closing = "TarvoRpcAdapterTcp: closing connection socket:tcpclient=" + quiet_peer + ": " + (
            "no answer to the synchronous event" if mode == "sync" else "event stream")
        end = time.monotonic() + 10
        while not any(closing in line for line in lines) and time.monotonic() < end:
            time.sleep(0.05)
        check("closing line naming the non-reader", any(closing in line for line in lines), True)
        n += 1
        if failures:
            failures.append("longest ping %.3f s, longest stall %.3f s, memory +%d MiB, %d registrations" %
                            (longest_ping, longest_stall, (peak - base) >> 20, counts[0]))
        return n
    finally:
        stop.set()
        if churner:
            churner.join(timeout=30)
        wait_host(host, reader, False, 30)
        check_host_output(reader, lines)


def run_silent(early_sigint, platform, programs, seconds, held=False):
    host, port, lines, reader = start_host(platform, programs, 600000 if held else SYNC_TIMEOUT_MS)
    n = 0
    try:
        if port is None:
            return n
        quiet = Connection(port, "client.nonreader")
        quiet_peer = "127.0.0.1:%d" % quiet.s.getsockname()[1]
        # Registered before the wait: its reads are served during it.
        other = Connection(port, "client.other") if held else None
        first = ticks(quiet)
        end = time.monotonic() + 60
        while ticks(quiet) == first and time.monotonic() < end:
            time.sleep(0.05)
        check("simulation running before", ticks(quiet) > first, True)
        core = core_of(quiet)
        source = quiet.call(core, "event_getEventSource", {"name": "INST"})["result"]
        # The stream is enabled as it is made; its answer and its first
        # event come while the host waits on its sockets, and the non-reader
        # reads nothing from here on.
        quiet.start(core, "eventStream_create", {"evSrcId": source["evSrcId"], "ecInstId": quiet.me,
                                                 "ecFunc": "ec_inst", "fields": ["PC"], "syncEc": True})
        silent_since = time.monotonic()
        n += 1
        if early_sigint:
            time.sleep(0.5)
            if held:
                # Reads are served while the simulation waits for the answer.
                before = ticks(other)
                time.sleep(0.5)
                check("simulated time stands still while the event waits", ticks(other), before)
                other.s.close()
                # A debugger that attaches now can register: that changes
                # nothing of the instruction that waits.
                since = time.monotonic()
                late = Connection(port, "client.late")
                check("a late client registers during the wait",
                      late.me != 0 and time.monotonic() - since < seconds, True)
                late.s.close()
            host.send_signal(signal.SIGINT)
            try:
                host.wait(timeout=seconds)
            except subprocess.TimeoutExpired:
                failures.append("one SIGINT did not end the host within %.1f s" % seconds)
            check("ended by the SIGINT", host.returncode, -signal.SIGINT)
            return n + 1
        check("non-reader closed by the host within %.1f s" % seconds, closed_by_host(quiet, seconds), True)
        closing = "TarvoRpcAdapterTcp: closing connection socket:tcpclient=" + quiet_peer + \
            ": no answer to the synchronous event"
        end = time.monotonic() + 5
        while not any(closing in line for line in lines) and time.monotonic() < end:
            time.sleep(0.05)
        check("closing line naming the non-reader", any(closing in line for line in lines), True)
        check("closed in time", time.monotonic() - silent_since < seconds, True)
        n += 1
        after = Connection(port, "client.after")
        first = ticks(after)
        end = time.monotonic() + seconds
        while ticks(after) == first and time.monotonic() < end:
            time.sleep(0.05)
        check("simulated time advances after the close", ticks(after) > first, True)
        after.s.close()
        n += 1
        host.send_signal(signal.SIGINT)
        try:
            host.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            failures.append("one SIGINT did not end the host within %.1f s" % seconds)
        check("ended by the SIGINT", host.returncode, -signal.SIGINT)
        return n + 1
    finally:
        if host.poll() is None:
            host.kill()
            host.wait()
        check_host_output(reader, lines)


def main():
    if len(sys.argv) == 5 and sys.argv[1] in ("silent", "silent-sigint", "held-sigint"):
        n = run_silent(sys.argv[1] != "silent", sys.argv[2], sys.argv[3], float(sys.argv[4]),
                       sys.argv[1] == "held-sigint")
    elif len(sys.argv) == 7 and sys.argv[1] in ("inst", "registry", "sync"):
        n = run(sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4]), float(sys.argv[5]), int(sys.argv[6]))
    else:
        print(__doc__)
        return 2
    return report(n)


if __name__ == "__main__":
    sys.exit(main())
