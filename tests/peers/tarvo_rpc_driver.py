#!/usr/bin/python3
"""Drives the Tarvo JSON-RPC test host through its stdin and stdout.

Usage: tarvo_rpc_driver.py <host executable>
Every check is what a Tarvo client relies on: JSON-RPC 2.0 objects,
the built-in functions instance_getFunctionInfo and
instance_checkFunctionSupport, the error codes for unknown methods and
argument errors, and a notification answered with id 0 (a failing one only logged).
Prints "OK <count>" and exits 0, or prints the failures and exits 1.
"""
import json
import subprocess
import sys

E_FUNCTION_NOT_SUPPORTED_BY_INSTANCE = 0xE110
E_MISSING_MANDATORY_ARGUMENT = 0xE11A
E_ARGUMENT_TYPE_MISMATCH = 0xE12C
BUILTINS = ["instance_checkFunctionSupport", "instance_getFunctionInfo",
            "instance_registerProxyFunction", "instance_unregisterProxyFunction"]
TESTS = ["test_add", "test_greet", "test_void"]


class Host:
    def __init__(self, path):
        self.proc = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.next_id = (7 << 32) | 1
        self.log = []

    def send(self, obj):
        self.proc.stdin.write(json.dumps(obj) + "\n")
        self.proc.stdin.flush()

    def reply(self):
        line = self.proc.stdout.readline()
        # The host's log channel shares its standard output.
        while line.startswith("test.host:") or line.startswith("Call was: "):
            self.log.append(line)
            line = self.proc.stdout.readline()
        if not line:
            raise AssertionError("host closed its output")
        return json.loads(line)

    def call(self, method, params, notification=False):
        msg = {"jsonrpc": "2.0", "method": method, "params": dict({"instId": 2}, **params)}
        if not notification:
            msg["id"] = self.next_id
            self.next_id += 1
        self.send(msg)
        if notification:
            return None
        line = self.proc.stdout.readline()
        # The host's log channel shares its standard output.
        while line.startswith("test.host:") or line.startswith("Call was: "):
            self.log.append(line)
            line = self.proc.stdout.readline()
        if not line:
            raise AssertionError("host closed its output")
        reply = json.loads(line)
        if reply.get("id") != msg["id"] or reply.get("jsonrpc") != "2.0":
            raise AssertionError("reply does not answer the call: %s" % line.strip())
        return reply

    def close(self):
        self.proc.stdin.close()
        rest = self.proc.stdout.read()
        code = self.proc.wait(timeout=30)
        return code, rest


def main():
    host = Host(sys.argv[1])
    failures, count = [], 0

    def check(name, cond, detail=""):
        nonlocal count
        count += 1
        if not cond:
            failures.append("%s: %s" % (name, detail))

    r = host.call("instance_getFunctionInfo", {})
    infos = r.get("result", {})
    check("getFunctionInfo lists every function in byte order", list(infos) == sorted(BUILTINS + TESTS), r)
    for name, info in infos.items():
        check("FunctionInfo of %s" % name,
              list(info)[:2] == ["description", "args"] and "retval" in info, info)
    check("getFunctionInfo texts", infos.get("instance_getFunctionInfo", {}).get("args", {})
          .get("prefix", {}).get("optional") is True, infos.get("instance_getFunctionInfo"))
    check("test_add args", list(infos.get("test_add", {}).get("args", {})) == ["a", "b"], infos.get("test_add"))

    r = host.call("instance_getFunctionInfo", {"prefix": "test_g"})
    check("prefix selects", list(r.get("result", {})) == ["test_greet"], r)
    r = host.call("instance_getFunctionInfo", {"prefix": "zzz"})
    check("prefix that matches nothing", r.get("result") == {}, r)

    def support(functions):
        return host.call("instance_checkFunctionSupport", {"functions": functions}).get("result")

    check("support: empty list", support([]) is True)
    check("support: known with args", support([{"name": "test_add", "args": ["a", "b"]}]) is True)
    check("support: unknown argument", support([{"name": "test_greet", "args": ["name", "loud"]}]) is False)
    check("support: unknown function", support([{"name": "test_add"}, {"name": "nope"}]) is False)

    r = host.call("no_such_function", {})
    err = r.get("error", {})
    check("unknown method code", err.get("code") == E_FUNCTION_NOT_SUPPORTED_BY_INSTANCE, r)
    check("unknown method message", err.get("message") ==
          "TarvoFunctionDecoder::tarvoHandleRequest(): Function 'no_such_function' not supported by instance "
          "instId=2", r)

    r = host.call("test_add", {"a": 1})
    err = r.get("error", {})
    check("missing argument code", err.get("code") == E_MISSING_MANDATORY_ARGUMENT, r)
    check("missing argument message", err.get("message") == "Missing mandatory argument.", r)
    check("missing argument named", err.get("data") == {"name": "b"}, r)

    r = host.call("test_add", {"a": "one", "b": 2})
    err = r.get("error", {})
    check("type mismatch code", err.get("code") == E_ARGUMENT_TYPE_MISMATCH, r)
    check("type mismatch named", err.get("data") == {"name": "a"}, r)

    r = host.call("test_greet", {"name": "ann", "shout": "yes please"})
    check("optional argument type", r.get("error", {}).get("data") == {"name": "shout"}, r)

    # A served notification is answered with id 0; a failing one only logs.
    host.call("test_add", {"a": 1, "b": 2}, notification=True)
    r = host.reply()
    check("notification answered with id 0", r.get("id") == 0 and r.get("result") == 3, r)
    host.call("no_such_function", {}, notification=True)
    r = host.call("test_add", {"a": 40, "b": 2})
    check("result after notifications", r.get("result") == 42, r)
    check("a notification's error is logged once",
          len([x for x in host.log if "Caught exception in TarvoFunctionDecoder::tarvoHandleRequest(): " in x]) == 1,
          host.log)
    r = host.call("test_add", {"a": (1 << 64) - 2, "b": 1})
    check("64-bit result", r.get("result") == (1 << 64) - 1, r)
    r = host.call("test_greet", {"name": "ann", "shout": True})
    check("string result", r.get("result") == "HELLO ANN", r)
    r = host.call("test_void", {})
    check("null result", "result" in r and r["result"] is None, r)

    code, rest = host.close()
    check("host exit", code == 0, code)
    check("nothing left over", rest == "", repr(rest))

    if failures:
        print("\n".join(failures))
        return 1
    print("OK %d" % count)
    return 0


if __name__ == "__main__":
    sys.exit(main())
