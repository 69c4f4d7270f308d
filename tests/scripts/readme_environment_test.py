#!/usr/bin/python3
"""Every environment variable the library and the sample host read by name is
a row of the README's "Environment variables" table, so that each setting a
user can change, the debug servers' bounds and time-outs among them, is
documented.

readme_environment_test.py SOURCE_DIR
Prints "OK <n>" (n variables found in the code), else the missing names.

readme_environment_test.py --bounds SOURCE_DIR
Checks that the rows of the README's bounds tables named in BOUNDS give the
value that the code's constant holds now. Prints "OK <n>" (rows checked), else
each row that is missing or gives another value."""
import os
import re
import sys

# The folders whose code goes into the library and the sample host.
FOLDERS = ["Framework", "component", "debug", "examples", "foundation", "interfaces", "loader", "plugins",
           "tarvo", "trace"]
# A reader called with the whole name.
WHOLE = re.compile(r'\b(?:getenv|secure_getenv|get_env_default|get_env|tarvo_getenvU64)\s*\(\s*"([A-Z][A-Z0-9_]*)"')
# A reader called with a prefix and the rest ("SERVER", "XOBA_TIMEOUT").
PREFIXED = re.compile(r'\b(?:getEnvInt|getEnvString)\s*\(\s*"([A-Z][A-Z0-9_]*)"\s*,\s*"([A-Z][A-Z0-9_]*)"')
# The remote XOBA server's time settings, read as "XOBA_COMM_" + the name.
XOBA_COMM_TIME = re.compile(r'\btimeSetting\s*\(\s*"([A-Z][A-Z0-9_]*)"')
# A name kept in a constant of its own.
CONSTANT = re.compile(r'\bk\w*Variable\s*=\s*"([A-Z][A-Z0-9_]*)"')


def names_in_code(top):
    found = {}
    for folder in FOLDERS:
        for root, _, files in os.walk(os.path.join(top, folder)):
            for f in files:
                if not f.endswith((".cpp", ".h", ".c", ".hpp")):
                    continue
                path = os.path.join(root, f)
                with open(path, encoding="utf-8", errors="replace") as source:
                    text = source.read()
                names = WHOLE.findall(text) + CONSTANT.findall(text)
                names += [a + "_" + b for a, b in PREFIXED.findall(text)]
                names += ["XOBA_COMM_" + n for n in XOBA_COMM_TIME.findall(text)]
                for name in names:
                    found.setdefault(name, os.path.relpath(path, top))
    return found


def environment_section(readme):
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    start = text.index("\n## Environment variables\n")
    end = text.index("\n## ", start + 1)
    return text[start:end]


# Bounds a client meets: (file, the constant's definition, the text that
# begins the README's row). The row must hold the constant's value, written
# with or without thousands separators.
BOUNDS = [
    ("debug/xoba/XOBABase.h", r"kMaxBreakpoints\s*=\s*(\d+)", "breakpoints set on one target"),
    ("Framework/Runtime/HostTargetBreakpoints.h", r"kMaxBreakpoints\s*=\s*(\d+)", "breakpoints set on one target"),
    ("debug/xoba/XOBABase.h", r"kMaxStringRegister\s*=\s*(\d+)", "text a debugger writes into a string register"),
    ("Framework/pyx/XOBADisassembler.h", r"kMaxInstructionsPerCall\s*=\s*(\d+)",
     "instructions one `GetDisassembly` call of a host-written target delivers"),
    ("debug/tarvo/XOBATarvoAdapter.cpp", r"kMaxStringRecords\s*=\s*(\d+)",
     "a component's string register, read or written"),
]


def check_bounds(top):
    with open(os.path.join(top, "README.md"), encoding="utf-8") as f:
        rows = [line for line in f.read().splitlines() if line.startswith("| ")]
    problems = []
    for path, definition, row_text in BOUNDS:
        with open(os.path.join(top, path), encoding="utf-8") as f:
            found = re.search(definition, f.read())
        if not found:
            problems.append("%s: no definition matching %s" % (path, definition))
            continue
        value = int(found.group(1))
        forms = {str(value), "{:,}".format(value)}
        matching = [row for row in rows if row.split("|")[1].strip().startswith(row_text)]
        if not matching:
            problems.append("no README table row begins with '%s' (%s is %d in %s)" %
                            (row_text, definition.split("\\")[0], value, path))
        elif not any(re.search(r"(?<![\d,])" + re.escape(form) + r"(?![\d,])", row.split("|")[2])
                     for row in matching for form in forms):
            problems.append("README row '%s' does not give %d (%s)" % (row_text, value, path))
    for p in problems:
        print(p)
    if problems:
        return 1
    print("OK %d" % len(BOUNDS))
    return 0


def main():
    if sys.argv[1] == "--bounds":
        return check_bounds(sys.argv[2])
    top = sys.argv[1]
    found = names_in_code(top)
    section = environment_section(os.path.join(top, "README.md"))
    rows = [line for line in section.splitlines() if line.startswith("| `")]
    missing = sorted(n for n in found if not any("`" + n + "`" in row for row in rows))
    if len(found) < 20:
        print("only %d variables found: the patterns no longer match the code" % len(found))
        return 1
    if missing:
        for n in missing:
            print("not in the README's environment table: %s (read in %s)" % (n, found[n]))
        return 1
    print("OK %d" % len(found))
    return 0


if __name__ == "__main__":
    sys.exit(main())
