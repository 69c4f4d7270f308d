#!/usr/bin/python3
"""Semihosting of the sample core over a WebSocket (python3-websockets,
subprotocol TarvoJson), sharing no code with the library.

tarvo_semihost_ws.py HOST PROGRAMS CALL_RESULT|none [refusals]
    Starts HOST (toy_platform) on PROGRAMS/spin.elf with its Tarvo server,
    stops it, loads semihost.elf into the core, streams
    TARVO_SEMIHOSTING_OUTPUT, INPUT_REQUEST and CALL_EXTENSION of
    "component.top.core0", answers the input request with a line and the
    call with semihosting_return CALL_RESULT, and compares the output, the
    request's fields and the exit code with what toy4.py predicts for the
    same input and answer; the platform ends at the program's HALT with its
    exit code as the process's status. With refusals, also the error answers
    (a bad retval, a return nobody asked for), which are thrown on the
    simulation thread. With none, no client takes the call: the core gets
    the answer of nobody.
tarvo_semihost_ws.py HOST PROGRAMS withhold-sigint|return-withheld-sigint SECONDS
    The same set-up; then the client withholds the input (withhold-sigint),
    or gives it and answers the call's event but never its
    semihosting_return (return-withheld-sigint), and stays connected: the
    simulated time stands still while the core waits; then one SIGINT must
    end the host, by that signal, within SECONDS, with no sanitizer report.
Prints "OK <n>" on success, else the failures (exit status 1).
"""
import asyncio
import json
import os
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tarvo_sim_client as sim  # noqa: E402

check = sim.check
failures = sim.failures
LINE = b"toy\n"
byte_array = sim.byte_array
unpack = sim.unpack


class WsClient:
    """One TarvoJson client over a WebSocket: event callbacks are kept and
    answered null at once, answers are filed by id."""

    def __init__(self, ws):
        self.ws = ws
        self.seq = 0
        self.me = 0
        self.events = []
        self.answers = {}

    async def receive(self, seconds):
        message = json.loads(await asyncio.wait_for(self.ws.recv(), seconds))
        if "method" in message:
            self.events.append(message)
            if message.get("id") is not None:
                await self.ws.send(json.dumps({"jsonrpc": "2.0", "result": None, "id": message["id"]}))
        else:
            self.answers[message.get("id")] = message

    async def start(self, inst, method, params):
        self.seq += 1
        ident = (self.me << 32) | self.seq
        await self.ws.send(json.dumps({"jsonrpc": "2.0", "method": method, "params": dict(params, instId=inst),
                                       "id": ident}))
        return ident

    async def wait(self, ident):
        while ident not in self.answers:
            await self.receive(30)
        return self.answers.pop(ident)

    async def call(self, inst, method, params=None):
        return await self.wait(await self.start(inst, method, params or {}))

    async def make_streams(self, core, names):
        """A stream of each named source to this client, synchronous for the call extension; False once a
        source is missing."""
        for name in names:
            source = sim.outcome(await self.call(core, "event_getEventSource", {"name": name}))
            check("source " + name, source[0], "ok")
            if source[0] != "ok":
                return False
            made = sim.outcome(await self.call(core, "eventStream_create", {
                "evSrcId": source[1]["evSrcId"], "ecInstId": self.me, "ecFunc": "ec_" + name,
                "syncEc": name.endswith("_EXTENSION")}))
            check("stream " + name, made[0], "ok")
        return True

    async def register(self, name):
        self.me = (await self.call(0, "instanceRegistry_registerInstance", {"instName": name}))["result"]["instId"]


async def session(port, call_result, refusals):  # noqa: C901 (one scenario, in order)
    import websockets
    n = 0
    url = "ws://127.0.0.1:%d/" % port
    async with websockets.connect(url, subprotocols=["TarvoJson"], open_timeout=10, close_timeout=10) as ws:
        c = WsClient(ws)
        events, receive, start, wait, call = c.events, c.receive, c.start, c.wait, c.call
        await c.register("client.semihost")
        # The host runs spin.elf from the start; the program goes into the
        # stopped core once the streams are there.
        stopped = False
        end = time.monotonic() + 30
        polls = 0
        while not stopped and time.monotonic() < end:
            if polls % 25 == 0:
                await call(0, "simulationTime_stop")
            polls += 1
            stopped = not (await call(0, "simulationTime_get"))["result"]["running"]
            await asyncio.sleep(0.02)
        check("stopped", stopped, True)
        # Registered while the platform is built, which may still go on.
        end = time.monotonic() + 30
        while True:
            listed = (await call(0, "instanceRegistry_getList", {}))["result"]
            cores = [i["instId"] for i in listed if i["instName"] == "component.top.core0"]
            if cores or time.monotonic() > end:
                break
            await asyncio.sleep(0.05)
        check("core instance", len(cores), 1)
        if not cores:
            return n
        core = cores[0]
        names = ["TARVO_SEMIHOSTING_OUTPUT", "TARVO_SEMIHOSTING_INPUT_REQUEST", "ArchMsg.Error.exit_code"]
        if call_result is not None:
            names.append("TARVO_SEMIHOSTING_CALL_EXTENSION")
        if not await c.make_streams(core, names):
            return n
        if refusals:
            check("unprompted return", sim.outcome(await call(core, "semihosting_return", {"retval": 1})),
                  ("E_invalid_context", "Unprompted semihosting_return() call."))
        n += 1

        check("load", sim.outcome(await call(core, "image_loadFile", {"path": os.path.join(PROGRAMS, "semihost.elf")})),
              ("ok", None))
        check("run", sim.outcome(await call(0, "simulationTime_run")), ("ok", None))
        output, requests, exit_fields, later = b"", [], [], []
        handled = 0
        end = time.monotonic() + 60
        while not exit_fields and time.monotonic() < end:
            try:
                await receive(1)
            except asyncio.TimeoutError:
                continue
            except websockets.ConnectionClosed:
                break
            for e in events[handled:]:
                fields = e["params"].get("fields", {})
                method = e["method"]
                if method == "ec_TARVO_SEMIHOSTING_OUTPUT":
                    output += unpack(fields.get("DATA", []), fields.get("SIZE", 0))
                elif method == "ec_TARVO_SEMIHOSTING_INPUT_REQUEST":
                    requests.append(fields)
                    later.append(("input", await start(core, "semihosting_provideInputData",
                                                       {"fDes": fields.get("FDES", 0), "data": byte_array(LINE)})))
                elif method == "ec_TARVO_SEMIHOSTING_CALL_EXTENSION":
                    check("call fields", (fields.get("OPERATION"), fields.get("PARAMETER")), (7, 42))
                    if refusals:
                        later.append(("bad retval", await start(core, "semihosting_return", {"retval": "x"})))
                    later.append(("return", await start(core, "semihosting_return", {"retval": call_result})))
                elif method == "ec_ArchMsg.Error.exit_code":
                    exit_fields.append(fields)
            handled = len(events)
        # A bad retval ends the call as returned with value 0; the return after it finds no call.
        taken = 0 if refusals else call_result
        answer = [] if call_result is None else ["--call-result", str(taken)]
        want = sim.toy4(os.path.join(PROGRAMS, "semihost.elf"), "--input", LINE.decode().replace("\n", "\\n"),
                        *answer)
        check("output", output.decode(errors="replace"), want.get("output"))
        check("one input request", [(r.get("FDES"), "NONBLOCK" in r, "RAW" in r) for r in requests],
              [(0, False, False)])
        check("exit code", [f.get("EXITCODE") for f in exit_fields], [want.get("exit_code")])
        EXPECTED["status"] = want.get("exit_code")
        calls = [e for e in events if e["method"] == "ec_TARVO_SEMIHOSTING_CALL_EXTENSION"]
        if call_result is not None:
            # HALT's exit code is R0: the answer the core took from the call.
            check("call offered once", len(calls), 1)
            check("R0 is the call's answer", (want.get("r0"), [f.get("EXITCODE") for f in exit_fields]),
                  (taken, [taken]))
        n += 3
        try:
            for what, ident in later:
                got = sim.outcome(await wait(ident))
                if what == "bad retval":
                    check(what + " refused", got[0], "E_argument_type_mismatch")
                elif what == "return" and refusals:
                    # refused: no call waits (or, once the program has halted, the core's instance is gone,
                    # or the ending simulation rejected the request still queued)
                    check("return after the call ended refused",
                          got[0] in ("E_invalid_context", "0xe100", "E_operation_interrupted"), True)
                else:
                    check(what, got, ("ok", None))
        except (websockets.ConnectionClosed, asyncio.TimeoutError) as e:
            failures.append("answers after the halt: %r" % e)
        n += 1
        try:
            await call(0, "simulation_requestShutdown", {})
        except (websockets.ConnectionClosed, asyncio.TimeoutError):
            pass
    return n


async def held_session(port, host, mode, seconds):  # noqa: C901 (one scenario, in order)
    """The core waits inside an instruction for what the client holds back; one SIGINT ends the host."""
    import websockets
    n = 0
    url = "ws://127.0.0.1:%d/" % port
    async with websockets.connect(url, subprotocols=["TarvoJson"], open_timeout=10, close_timeout=1) as ws:
        c = WsClient(ws)
        events, receive, call = c.events, c.receive, c.call
        await c.register("client.held")
        stopped = False
        end = time.monotonic() + 30
        while not stopped and time.monotonic() < end:
            await call(0, "simulationTime_stop")
            stopped = not (await call(0, "simulationTime_get"))["result"]["running"]
            await asyncio.sleep(0.02)
        check("stopped", stopped, True)
        cores = []
        end = time.monotonic() + 30
        while not cores and time.monotonic() < end:
            listed = (await call(0, "instanceRegistry_getList", {}))["result"]
            cores = [i["instId"] for i in listed if i["instName"] == "component.top.core0"]
            await asyncio.sleep(0.05)
        check("core instance", len(cores), 1)
        if not cores:
            return n
        core = cores[0]
        withheld = "ec_TARVO_SEMIHOSTING_INPUT_REQUEST"
        names = ["TARVO_SEMIHOSTING_OUTPUT", "TARVO_SEMIHOSTING_INPUT_REQUEST"]
        if mode == "return-withheld-sigint":
            withheld = "ec_TARVO_SEMIHOSTING_CALL_EXTENSION"
            names.append("TARVO_SEMIHOSTING_CALL_EXTENSION")
        if not await c.make_streams(core, names):
            return n
        check("load", sim.outcome(await call(core, "image_loadFile", {"path": os.path.join(PROGRAMS, "semihost.elf")})),
              ("ok", None))
        check("run", sim.outcome(await call(0, "simulationTime_run")), ("ok", None))
        n += 1
        given = False
        end = time.monotonic() + 60
        while not any(e["method"] == withheld for e in events) and time.monotonic() < end:
            try:
                await receive(1)
            except asyncio.TimeoutError:
                continue
            if not given and any(e["method"] == "ec_TARVO_SEMIHOSTING_INPUT_REQUEST" for e in events) and \
                    withheld != "ec_TARVO_SEMIHOSTING_INPUT_REQUEST":
                given = True
                await ws.send(json.dumps({"jsonrpc": "2.0", "method": "semihosting_provideInputData", "params": {
                    "instId": core, "fDes": 0, "data": byte_array(LINE)}}))
        check("the core waits for " + withheld, any(e["method"] == withheld for e in events), True)
        # Reads are served while the core waits; the time does not move.
        before = (await call(0, "simulationTime_get"))["result"]
        await asyncio.sleep(0.5)
        after = (await call(0, "simulationTime_get"))["result"]
        check("simulated time stands still while the core waits", after["ticks"], before["ticks"])
        check("running while the core waits", after["running"], True)
        n += 1
        # One Ctrl+C, with the client still connected and silent.
        host.send_signal(signal.SIGINT)
        end = time.monotonic() + seconds
        while host.poll() is None and time.monotonic() < end:
            await asyncio.sleep(0.05)
        if host.poll() is None:
            failures.append("one SIGINT did not end the host within %.1f s" % seconds)
        check("ended by the SIGINT", host.returncode, -signal.SIGINT)
        n += 1
    return n


def run_held(mode, seconds):
    host, port = sim.start_host(sys.argv[1], [os.path.join(PROGRAMS, "spin.elf")], SUPPRESSIONS)
    n = 0
    try:
        if port is not None:
            try:
                n = asyncio.run(held_session(port, host, mode, seconds))
            except Exception as e:  # the host's output tells why
                failures.append("session: %r" % e)
    finally:
        if host.poll() is None:
            host.kill()
        host.wait()
        rest = host.stdout.read()
        check("host clean", any(t in rest for t in ("ERROR: AddressSanitizer", "runtime error:", "ThreadSanitizer")),
              False)
        if failures:
            failures.append("host output: " + rest[-3000:])
    return n


PROGRAMS = ""
# The host's exit status: the program's exit code once it halted.
EXPECTED = {"status": 0}
# The host's sanitizer settings.
SUPPRESSIONS = {}


def main():
    global PROGRAMS
    PROGRAMS = sys.argv[2]
    refusals = sys.argv[4:] == ["refusals"]
    held = sys.argv[3] in ("withhold-sigint", "return-withheld-sigint")
    call_result = None if sys.argv[3] == "none" or held else int(sys.argv[3])
    # The WebSocket handshake's digest comes from libcrypto, loaded at run
    # time; its per-thread state on the server's threads is never freed.
    scratch = tempfile.mkdtemp(prefix="pyx-semihost-")
    suppressions = os.path.join(scratch, "lsan.supp")
    with open(suppressions, "w") as f:
        f.write("leak:libcrypto.so\n")
    lsan = os.environ.get("LSAN_OPTIONS", "")
    SUPPRESSIONS["LSAN_OPTIONS"] = (lsan + ":" if lsan else "") + "suppressions=" + suppressions
    if held:
        try:
            n = run_held(sys.argv[3], float(sys.argv[4]))
        finally:
            os.remove(suppressions)
            os.rmdir(scratch)
        if failures:
            print("\n".join(failures))
            sys.exit(1)
        print("OK %d" % n)
        return
    host, port = sim.start_host(sys.argv[1], [os.path.join(PROGRAMS, "spin.elf")], SUPPRESSIONS)
    n = 0
    try:
        if port is not None:
            try:
                n = asyncio.run(session(port, call_result, refusals))
            except Exception as e:  # the host's output tells why
                failures.append("session: %r" % e)
            sim.end_host(host, EXPECTED["status"])
    finally:
        if host.poll() is None:
            host.kill()
            host.wait()
        os.remove(suppressions)
        os.rmdir(scratch)
    if failures:
        print("\n".join(failures))
        sys.exit(1)
    print("OK %d" % (n + 1))


if __name__ == "__main__":
    main()
