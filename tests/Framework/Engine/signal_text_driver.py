#!/usr/bin/python3
"""Sends a running host one or two SIGINTs and reports what it wrote.

  signal_text_driver.py once|twice HOST ARG...

The host runs with its ARGs at verbosity 500. One SIGINT is sent once the
run has started (the engine traces its run request); with twice, a second
one once the host says "run ended" (its run is over, its main function has
not returned). Prints the host's output, then a last line
"--- returncode=N ended=yes|no": N negative for a signal, ended whether the
host ended within 10 s of the last signal.
"""
import os
import signal
import subprocess
import sys
import time


def read_until(p, seen, marker, seconds):
    deadline = time.monotonic() + seconds
    while marker not in seen and time.monotonic() < deadline:
        chunk = os.read(p.stdout.fileno(), 65536)
        if not chunk:
            break
        seen += chunk
    return seen


def main():
    mode = sys.argv[1]
    env = dict(os.environ, KV_PYX_VERBOSITY_LEVEL='500')
    p = subprocess.Popen(sys.argv[2:], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
    seen = read_until(p, b'', b'xobaExecPortRun()', 30)
    if b'xobaExecPortRun()' in seen:
        time.sleep(0.2)
        p.send_signal(signal.SIGINT)
        if mode == 'twice':
            seen = read_until(p, seen, b'run ended', 10)
            if b'run ended' in seen:
                p.send_signal(signal.SIGINT)
    ended = True
    try:
        out, _ = p.communicate(timeout=10)
    except subprocess.TimeoutExpired:
        p.kill()
        out, _ = p.communicate()
        ended = False
    seen += out
    sys.stdout.write(seen.decode(errors='replace'))
    sys.stdout.write('\n--- returncode=%d ended=%s\n' % (p.returncode, 'yes' if ended else 'no'))
    return 0


if __name__ == '__main__':
    sys.exit(main())
