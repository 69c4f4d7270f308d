#!/usr/bin/python3
"""Drives the sample platform from a browser page: Debian's headless
Chromium loads tarvo_browser_page.html from a loopback HTTP server, and the
page talks TarvoJson over a WebSocket to the platform's Tarvo server. The
page's outcome is read through the DevTools protocol (python3-websockets).

tarvo_browser_driver.py PLATFORM PROGRAMS_DIR
    Starts PLATFORM (toy_platform) on PROGRAMS_DIR/spin.elf with its Tarvo
    server, running (-R); the page registers, lists the instances, stops
    simulation time, reads the PC of "component.top.core0", makes one
    synchronous step (the PC moves to the next instruction of spin.elf, the
    step counter by one, time stays stopped) and closes with 1000. The driver
    then asks the platform to shut down over its own connection and expects
    exit status 0.
Prints "OK <n>" on success, else the failures (exit status 1).
Everything listens on and connects to 127.0.0.1 only; every wait is bounded.
"""
import asyncio
import http.server
import json
import os
import queue
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

import websockets

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import loopback_ports  # noqa: E402
from tarvo_sim_client import Connection, check, failures, outcome  # noqa: E402

PAGE = "tarvo_browser_page.html"
CHROMIUM = "/usr/bin/chromium"


class Lines:
    """A child's merged output, read by a thread so that a wait can end."""

    def __init__(self, process):
        self.queue = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, args=(process.stdout,), daemon=True).start()

    def _read(self, stream):
        for line in stream:
            self.queue.put(line)
        self.queue.put(None)

    def wait_for(self, prefix, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            try:
                line = self.queue.get(timeout=max(0.01, end - time.monotonic()))
            except queue.Empty:
                break
            if line is None:
                break
            self.seen.append(line)
            if line.startswith(prefix):
                return line
        return None

    def rest(self, seconds=5):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            try:
                line = self.queue.get(timeout=0.2)
            except queue.Empty:
                continue
            if line is None:
                break
            self.seen.append(line)
        return "".join(self.seen)


def serve_page():
    """A loopback HTTP server that serves the page and nothing else."""
    with open(os.path.join(HERE, PAGE), "rb") as f:
        body = f.read()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):  # noqa: N802 (the library's name)
            if self.path.split("?")[0] != "/" + PAGE:
                self.send_error(404)
                return
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def start_chromium(url, profile):
    """Headless Chromium on url with DevTools on a free loopback port; the
    port as Chromium writes it into the profile's DevToolsActivePort."""
    log = open(os.path.join(profile, "chromium.log"), "wb")
    browser = subprocess.Popen(
        [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--no-first-run",
         "--no-default-browser-check", "--disable-extensions", "--disable-background-networking",
         "--user-data-dir=" + profile, "--remote-debugging-port=0", url],
        stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
    log.close()
    active = os.path.join(profile, "DevToolsActivePort")
    end = time.monotonic() + 60
    while time.monotonic() < end and browser.poll() is None:
        try:
            with open(active) as f:
                first = f.readline().strip()
            if first:
                return browser, int(first)
        except (OSError, ValueError):
            pass
        time.sleep(0.1)
    return browser, None


def stop_chromium(browser):
    if browser.poll() is None:
        try:
            os.killpg(browser.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            browser.wait(timeout=15)
        except subprocess.TimeoutExpired:
            os.killpg(browser.pid, signal.SIGKILL)
            browser.wait()


def page_target(devtools_port, url, seconds=30):
    """The DevTools WebSocket of the page loaded from url."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            with urllib.request.urlopen("http://127.0.0.1:%d/json/list" % devtools_port, timeout=10) as r:
                targets = json.load(r)
            for t in targets:
                if t.get("type") == "page" and t.get("url", "").startswith(url.split("?")[0]):
                    return t["webSocketDebuggerUrl"]
        except OSError:
            pass
        time.sleep(0.2)
    return None


def page_outcome(debugger_url, seconds=120):
    """Polls window.tarvoResult through Runtime.evaluate until the page is done."""

    async def session():
        async with websockets.connect(debugger_url, max_size=None, open_timeout=20, close_timeout=5) as ws:
            ident = 0
            latest = None
            end = time.monotonic() + seconds
            while time.monotonic() < end:
                ident += 1
                await ws.send(json.dumps({"id": ident, "method": "Runtime.evaluate", "params": {
                    "expression": "JSON.stringify(window.tarvoResult || null)", "returnByValue": True}}))
                while True:
                    message = json.loads(await asyncio.wait_for(ws.recv(), 20))
                    if message.get("id") == ident:
                        break
                value = message.get("result", {}).get("result", {}).get("value")
                latest = json.loads(value) if isinstance(value, str) else None
                if latest and latest.get("done"):
                    return latest
                await asyncio.sleep(0.2)
            return latest

    return asyncio.run(session())


def spin_pcs(programs):
    """spin.elf's two instructions, as the interpreter of the toy4 description runs them."""
    out = subprocess.run([sys.executable, os.path.join(HERE, "toy4.py"), os.path.join(programs, "spin.elf"),
                          "--steps", "4"], capture_output=True, text=True, timeout=60, check=True).stdout
    return json.loads(out)["pcs"]


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    platform, programs = sys.argv[1], sys.argv[2]
    n = 0
    profile = tempfile.mkdtemp(prefix="pyx-chromium-")
    env = dict(os.environ)
    for name in ("TARVO_START_SERVER", "TARVO_ALLOW_REMOTE_CONNECTION", "TARVO_PRINT_PORT_NUMBER"):
        env.pop(name, None)
    # The WebSocket handshake's digest comes from libcrypto, loaded at run
    # time; its per-thread state on the server's threads is never freed.
    suppressions = os.path.join(profile, "lsan.supp")
    with open(suppressions, "w") as f:
        f.write("leak:libcrypto.so\n")
    lsan = env.get("LSAN_OPTIONS", "")
    env["LSAN_OPTIONS"] = (lsan + ":" if lsan else "") + "suppressions=" + suppressions
    host = subprocess.Popen([platform, "--tarvo-server", "--print-port-number", "-R"] + loopback_ports.tarvo_options()
                            + [os.path.join(programs, "spin.elf")],
                            env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    host_lines = Lines(host)
    server = None
    browser = None
    try:
        line = host_lines.wait_for("Tarvo server started listening to port ", 60)
        check("port printed", line is not None, True)
        if line is None:
            return finish(n, host_lines)
        port = int(line.split()[-1])

        server = serve_page()
        url = "http://127.0.0.1:%d/%s?port=%d" % (server.server_address[1], PAGE, port)
        browser, devtools_port = start_chromium(url, profile)
        check("DevTools port", devtools_port is not None, True)
        if devtools_port is None:
            return finish(n, host_lines, profile)
        target = page_target(devtools_port, url)
        check("page target", target is not None, True)
        if target is None:
            return finish(n, host_lines, profile)
        result = page_outcome(target) or {}
        n += 1
        check("page done", result.get("done"), True)
        check("page failures", result.get("failures"), [])
        values = result.get("values", {})
        pcs = spin_pcs(programs)
        following = {pcs[i]: pcs[i + 1] for i in range(len(pcs) - 1)}
        check("PC before the step is one of spin.elf's", values.get("pcBefore") in following, True)
        check("PC after one step", values.get("pcAfter"), following.get(values.get("pcBefore")))
        check("step answer", values.get("step"), {"events": []})
        check("one step counted", (values.get("countAfter") or 0) - (values.get("countBefore") or 0), 1)
        check("time stays stopped", values.get("runningAfter"), False)
        check("close", values.get("close"), {"code": 1000, "wasClean": True})
        n += 1
        if failures:
            failures.append("page log: " + json.dumps(result.get("log")))
        stop_chromium(browser)

        # The page's connection is gone; the platform still serves others.
        c = Connection(port, "client.browser-driver")
        check("shutdown", outcome(c.call(0, "simulation_requestShutdown", {})), ("ok", None))
        try:
            status = host.wait(timeout=60)
        except subprocess.TimeoutExpired:
            status = "still running after 60 s"
        check("host exit status", status, 0)
        n += 1
        return finish(n, host_lines, profile if failures else None)
    finally:
        if browser is not None:
            stop_chromium(browser)
        if server is not None:
            server.shutdown()
        if host.poll() is None:
            host.kill()
            host.wait()
        shutil.rmtree(profile, ignore_errors=True)


def finish(n, host_lines, profile=None):
    if not failures:
        print("OK %d" % n)
        return 0
    for f in failures:
        print("FAIL: " + f)
    print("host output: " + host_lines.rest()[-3000:])
    if profile:
        try:
            with open(os.path.join(profile, "chromium.log"), errors="replace") as f:
                print("chromium: " + f.read()[-3000:])
        except OSError:
            pass
    return 1


if __name__ == "__main__":
    sys.exit(main())
