"""scripts/check-skips on ctest JUnit files: an unlisted skip fails under CI=true
only, a listed one passes, and a list line without a reason is refused."""
import os
import subprocess
import sys
import tempfile

SCRIPT = sys.argv[1]
JUNIT = """<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="t" tests="2" failures="0" skipped="1">
  <testcase name="Box.NeedsRoot" classname="Box.NeedsRoot" status="notrun">
    <skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
    <system-out>[ RUN      ] Box.NeedsRoot
/src/box.cpp:9: Skipped
only root may chown
[  SKIPPED ] Box.NeedsRoot (0 ms)
</system-out>
  </testcase>
  <testcase name="Box.Runs" classname="Box.Runs" status="run"/>
</testsuite>
"""
failures = []


def check(name, allowed, ci, want_status, want_text):
    with tempfile.TemporaryDirectory() as d:
        junit = os.path.join(d, "junit.xml")
        listing = os.path.join(d, "allowed.txt")
        with open(junit, "w") as f:
            f.write(JUNIT)
        with open(listing, "w") as f:
            f.write(allowed)
        env = dict(os.environ)
        env.pop("CI", None)
        if ci:
            env["CI"] = "true"
        r = subprocess.run([sys.executable, SCRIPT, junit, listing], env=env, capture_output=True, text=True)
        text = r.stdout + r.stderr
        if r.returncode != want_status or want_text not in text:
            failures.append(f"{name}: status {r.returncode} (want {want_status}), output:\n{text}")


check("unlisted under CI", "# nothing\n", True, 1, "Box.NeedsRoot: only root may chown")
check("unlisted outside CI", "", False, 0, "Box.NeedsRoot")
check("listed by name", "Box.NeedsRoot  chown needs root\n", True, 0, "")
check("listed by pattern", "Box.*  the whole suite needs root\n", True, 0, "")
check("other test listed", "Box.Runs  not this one\n", True, 1, "Box.NeedsRoot")
check("no reason", "Box.NeedsRoot\n", True, 1, "needs a reason")
for f in failures:
    print(f)
print(f"{6 - len(failures)} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
