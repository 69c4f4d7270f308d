#!/usr/bin/python3
"""Stops a running toy_platform with SIGINT, as a user at a terminal would.

  sigint_driver.py TOY_PLATFORM PROGRAM once|twice|quiet

once:  one SIGINT once the simulation runs; the process must print the
       stopping text, run the end step and end by SIGINT.
twice: a second SIGINT right after the first; the process must end by SIGINT
       within 3 s of it.
quiet: twice with -q: neither text is printed.
Prints "ok" and exits 0 when every check holds, else the reasons and 1.
"""
import os
import signal
import subprocess
import sys
import time


def main():
    platform, program, mode = sys.argv[1:4]
    env = dict(os.environ, KV_PYX_VERBOSITY_LEVEL='500')
    quiet = mode == 'quiet'
    twice = mode in ('twice', 'quiet')
    argv = [platform] + (['-q'] if quiet else []) + [program]
    p = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
    seen = b''
    deadline = time.monotonic() + 30
    # the start of the run is traced as the engine's run request
    while b'xobaExecPortRun()' not in seen and time.monotonic() < deadline:
        chunk = os.read(p.stdout.fileno(), 65536)
        if not chunk:
            break
        seen += chunk
    problems = []
    if b'xobaExecPortRun()' not in seen:
        p.kill()
        print('simulation did not start:', seen.decode(errors='replace')[-2000:])
        return 1
    time.sleep(0.2)
    p.send_signal(signal.SIGINT)
    if twice:
        time.sleep(0.05)
        p.send_signal(signal.SIGINT)
    second = time.monotonic()
    try:
        out, _ = p.communicate(timeout=10)
    except subprocess.TimeoutExpired:
        p.kill()
        out, _ = p.communicate()
        problems.append('did not end within 10 s')
    seen += out
    text = seen.decode(errors='replace')
    if p.returncode != -signal.SIGINT:
        problems.append('ended with %r, not by SIGINT' % p.returncode)
    if ('\nStopping simulation...\n\n' in text) == quiet:
        problems.append('stopping text printed' if quiet else 'no stopping text')
    # The run may end by the first signal before the second one comes: the
    # terminating text is asserted only to be absent when quiet.
    if quiet and 'Terminating simulation' in text:
        problems.append('terminating text printed')
    if mode == 'once' and 'end() (threadId=' not in text:
        problems.append('end step not traced')
    if 'ThreadSanitizer' in text or 'AddressSanitizer' in text or 'runtime error' in text:
        problems.append('sanitizer report')
    if twice and time.monotonic() - second > 3.0:
        problems.append('second SIGINT took more than 3 s')
    if problems:
        print('\n'.join(problems))
        print(text[-3000:])
        return 1
    print('ok')
    return 0


if __name__ == '__main__':
    sys.exit(main())
