"""scripts/readme-commands on made-up READMEs: which blocks run, which are
refused, and how a failing, hanging or lingering block is reported.

    readme_commands_test.py SCRIPT
Prints the failures; exits 1 when there are any."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

SCRIPT = sys.argv[1]
FENCE = "```"
failures = []
folders = []


def run(readme_text, files=None, args=(), env_extra=None, timeout=120):
    """(status, output, folder) of the script on a README in a folder of its own."""
    d = tempfile.mkdtemp(prefix="pyx-readme-")
    folders.append(d)
    with open(os.path.join(d, "README.md"), "w") as f:
        f.write(readme_text)
    for name, text in (files or {}).items():
        os.makedirs(os.path.dirname(os.path.join(d, name)), exist_ok=True)
        with open(os.path.join(d, name), "w") as f:
            f.write(text)
    env = dict(os.environ, **(env_extra or {}))
    r = subprocess.run([sys.executable, SCRIPT, "--readme", os.path.join(d, "README.md")] + list(args),
                       capture_output=True, text=True, env=env, timeout=timeout)
    return r.returncode, r.stdout + r.stderr, d


def expect(name, result, status, *texts, absent=()):
    got, out, _ = result
    if got != status or any(t not in out for t in texts) or any(t in out for t in absent):
        failures.append(f"{name}: status {got} (want {status}); want {texts}, not {absent}; output:\n{out}")


def block(info, text):
    return f"{FENCE}{info}\n{text}{FENCE}\n"


# Runs: from the README's folder, -e (a failing command inside a block fails it), in order.
r = run("# t\n" + block("sh test", "test -f README.md\necho first >> order\n")
        + "text\n" + block("sh test", "echo second >> order\n")
        + block("sh skip", "touch skipped\n") + block("text", "not a command\n"))
expect("passing blocks", r, 0, "2 block(s) ran")
with open(os.path.join(r[2], "order")) as f:
    if f.read() != "first\nsecond\n":
        failures.append("blocks did not run once each, in order")
if os.path.exists(os.path.join(r[2], "skipped")):
    failures.append("a 'sh skip' block ran")

expect("a failing command inside a block", run(block("sh test", "false\necho after\n")), 1,
       "README.md:1: exit status 1", absent=("\nafter\n",))
expect("an unset variable", run(block("sh test", "echo $nothing_set_here\n")), 1, "exit status")
expect("a failing pipe", run(block("sh test", "false | cat\n")), 1, "exit status")
expect("later blocks still run", run(block("sh test", "exit 3\n") + block("sh test", "echo ran-on\n")), 1,
       "exit status 3", "\nran-on\n", "line(s) 1 failed")

# --line picks one block by the line of its fence.
r = run(block("sh test", "echo one >> picked\n") + block("sh test", "echo two >> picked\n"), args=["--line", "4"])
expect("--line", r, 0, "1 block(s) ran")
with open(os.path.join(r[2], "picked")) as f:
    if f.read() != "two\n":
        failures.append("--line ran other blocks than the one named")
expect("--line without a block", run(block("sh test", "true\n"), args=["--line", "2"]), 1, "no marked block")

# Refused before anything runs.
expect("plain sh block", run(block("sh", "echo hi\n")), 1, "marked 'sh test'", absent=("hi\n",))
expect("bash block", run(block("bash", "echo hi\n")), 1, "not 'bash'")
expect("unknown marker", run(block("sh maybe", "echo hi\n")), 1, "not 'sh maybe'")
expect("run.sh test marked", run(block("sh test", "./run.sh test\n")), 1, "mark its block 'sh skip'")
expect("run.sh test skipped", run(block("sh skip", "./run.sh test\n"), args=["--check"]), 0, "0 marked block(s)")
expect("unclosed block", run(FENCE + "sh test\necho hi\n"), 1, "block not closed")

# Listings equal their files.
listing = block("cpp file=src/a.cpp", "int a;\n")
expect("listing equal", run(listing, {"src/a.cpp": "int a;\n"}, ["--check"]), 0)
expect("listing differs", run(listing, {"src/a.cpp": "int b;\n"}, ["--check"]), 1, "differs from src/a.cpp")
expect("listing's file missing", run(listing, {}, ["--check"]), 1, "listing of src/a.cpp")

# A block that leaves a process behind fails, and the process is ended.
r = run(block("sh test", "sleep 300 &\necho $! > pid\n"))
expect("lingering process", r, 1, "left processes running")
with open(os.path.join(r[2], "pid")) as f:
    pid = int(f.read())
end = time.monotonic() + 10
while time.monotonic() < end:
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        break
    time.sleep(0.1)
else:
    failures.append("the lingering process was not ended")

# A block that does not end is stopped at the time-out.
started = time.monotonic()
expect("time-out", run(block("sh test", "sleep 300\n"), env_extra={"PYX_README_TIMEOUT": "2"}), 1,
       "still running after 2 s")
if time.monotonic() - started > 60:
    failures.append("the time-out did not stop the block")

for d in folders:
    shutil.rmtree(d, ignore_errors=True)
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
