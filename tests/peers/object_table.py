#!/usr/bin/python3
"""Decodes the per-user shared object table from its layout below.

Layout (native little-endian words): two signature words 0x3e4b92d7c6158a0f
and its complement, table size 16368, registry size 32704, lock handle,
process count, then 679 process entries of (pid, start time, address), 16
reserved bytes and the mapping handle. Prints one JSON object.
"""
import json
import mmap
import os
import struct
import sys

SIZE = 16368


def main(name):
    path = "/dev/shm/" + name.lstrip("/")
    st = os.stat(path)
    with open(path, "rb") as f:
        m = mmap.mmap(f.fileno(), SIZE, mmap.MAP_SHARED, mmap.PROT_READ)
        data = bytes(m[:SIZE])
        m.close()
    sig0, sig1, table_size, registry_size, lock, count = struct.unpack_from("<6Q", data, 0)
    entries = []
    for i in range(min(count, 679)):
        pid, start, address = struct.unpack_from("<3Q", data, 48 + 24 * i)
        entries.append({"pid": pid, "start": start, "address": address})
    mapping = struct.unpack_from("<Q", data, 16360)[0]
    print(json.dumps({
        "signature_ok": sig0 == 0x3e4b92d7c6158a0f and sig1 == (~0x3e4b92d7c6158a0f & (2**64 - 1)),
        "table_size": table_size,
        "registry_size": registry_size,
        "lock_handle": lock,
        "count": count,
        "entries": entries,
        "mapping_handle": mapping,
        "mode": st.st_mode & 0o777,
        "uid": st.st_uid,
    }))


def start_time(pid):
    with open("/proc/%d/stat" % pid) as f:
        text = f.read()
    # field 22; fields after the command name start at field 3
    return int(text.rsplit(")", 1)[1].split()[19])


def check(name, pids):
    """Exit 0 when the table is well formed, private, unlocked and holds
    exactly these live processes with their true start times."""
    import io
    import contextlib
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        main(name)
    t = json.loads(out.getvalue())
    problems = []
    if not t["signature_ok"]:
        problems.append("bad signature")
    if t["table_size"] != 16368 or t["registry_size"] != 32704:
        problems.append("bad sizes")
    if t["mapping_handle"] != 0 or t["lock_handle"] != 0:
        problems.append("handles left set")
    if t["mode"] != 0o600 or t["uid"] != os.geteuid():
        problems.append("not private: mode %o uid %d" % (t["mode"], t["uid"]))
    got = sorted(e["pid"] for e in t["entries"])
    if got != sorted(pids):
        problems.append("pids %s, expected %s" % (got, sorted(pids)))
    for e in t["entries"]:
        try:
            if e["start"] != start_time(e["pid"]):
                problems.append("pid %d: start %d, /proc says %d" % (e["pid"], e["start"], start_time(e["pid"])))
        except OSError:
            problems.append("pid %d is gone" % e["pid"])
    print(json.dumps(t)[:2000])
    if problems:
        print("FAILED: " + "; ".join(problems))
        sys.exit(1)
    print("OK")


if __name__ == "__main__":
    if len(sys.argv) > 2 and sys.argv[2] == "--pids":
        check(sys.argv[1], [int(p) for p in sys.argv[3].split(",") if p])
    else:
        main(sys.argv[1])
