#!/usr/bin/python3
"""Reads hex byte strings (one a line, "-" for empty) and prints the Base64
text ("-" for empty) and the SHA-1 hex digest of each, from Python's own
base64 and hashlib."""
import base64
import hashlib
import sys

for line in sys.stdin:
    line = line.strip()
    data = b"" if line == "-" else bytes.fromhex(line)
    b64 = base64.b64encode(data).decode("ascii") or "-"
    print(b64, hashlib.sha1(data).hexdigest())
