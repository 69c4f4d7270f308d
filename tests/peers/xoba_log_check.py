#!/usr/bin/python3
"""Checks XOBA call-log files with Python's own XML parsers.

Each file named on the command line must be a well-formed XML document
(xml.dom.minidom and xml.etree both parse it) whose root element carries the
XOBA_version, hostname and OS attributes and ends with the root closing tag.
Every element below the root that has a call_num attribute must hold a
decimal number. With --calls N the document must hold exactly N distinct
call numbers, 1 to N.
Prints one line per problem and exits with 1 if there was any.
"""
import re
import sys
import xml.dom.minidom
import xml.etree.ElementTree as ET


def check(path, expected_calls):
    problems = []
    with open(path, "rb") as f:
        data = f.read()
    try:
        xml.dom.minidom.parseString(data)
        root = ET.fromstring(data)
    except Exception as e:  # any parser error is a finding
        return ["%s: not well-formed: %s" % (path, e)]
    for key in ("time", "XOBA_version", "hostname", "OS"):
        if key not in root.attrib:
            problems.append("%s: root lacks %s" % (path, key))
    if root.attrib.get("OS") != "Linux":
        problems.append("%s: OS is %r" % (path, root.attrib.get("OS")))
    closing = ("</%s>\n" % root.tag).encode()
    if not data.endswith(closing):
        problems.append("%s: does not end with %r" % (path, closing))
    numbers = set()
    for child in root:
        n = child.attrib.get("call_num")
        if n is None:
            problems.append("%s: element %s has no call_num" % (path, child.tag))
            continue
        if not re.fullmatch(r"[0-9]+", n):
            problems.append("%s: call_num %r" % (path, n))
            continue
        numbers.add(int(n))
    if expected_calls is not None and numbers != set(range(1, expected_calls + 1)):
        problems.append("%s: call numbers %s, expected 1..%d" % (path, sorted(numbers), expected_calls))
    return problems


def main(argv):
    expected = None
    files = []
    i = 1
    while i < len(argv):
        if argv[i] == "--calls":
            expected = int(argv[i + 1])
            i += 2
            continue
        files.append(argv[i])
        i += 1
    problems = []
    for path in files:
        problems.extend(check(path, expected))
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
