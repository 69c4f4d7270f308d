#!/usr/bin/python3
"""Every test named in tests/default-ports.txt is a test of the build tree
and holds the resource lock "pyx_default_ports", and no other test holds it:
a renamed test would otherwise lose its lock without a word.

default_ports_test.py LIST CTEST BUILD_DIR
Prints "OK <n>" (n tests locked), else each name that is not a test or not
locked, and each test locked without a line."""
import json
import subprocess
import sys

LOCK = "pyx_default_ports"


def main():
    list_file, ctest, build_dir = sys.argv[1:4]
    with open(list_file, encoding="utf-8") as f:
        listed = {line.split()[0] for line in f if line.strip() and not line.startswith("#")}
    shown = subprocess.run([ctest, "--show-only=json-v1"], cwd=build_dir, capture_output=True, text=True,
                           timeout=120, check=True)
    names, locked = set(), set()
    for test in json.loads(shown.stdout)["tests"]:
        names.add(test["name"])
        for prop in test.get("properties", []):
            if prop["name"] == "RESOURCE_LOCK" and LOCK in prop["value"]:
                locked.add(test["name"])
    problems = ["listed, but no test of the tree: " + n for n in sorted(listed - names)]
    problems += ["listed, but without the lock: " + n for n in sorted((listed & names) - locked)]
    problems += ["locked, but not listed: " + n for n in sorted(locked - listed)]
    if problems:
        print("\n".join(problems))
        return 1
    print("OK %d" % len(locked))
    return 0


if __name__ == "__main__":
    sys.exit(main())
