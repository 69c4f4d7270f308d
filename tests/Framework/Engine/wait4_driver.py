#!/usr/bin/python3
"""Runs a command and reports the peak resident size the kernel gives for it.

  wait4_driver.py COMMAND [ARG...]

Passes the command's standard output through, then prints one line
"wait4: status=S maxrss_bytes=B" (ru_maxrss of os.wait4, in kilobytes on
this system, times 1024). The driver's own status is the command's.
"""
import os
import sys


def main():
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(r)
        os.dup2(w, 1)
        os.dup2(w, 2)
        os.execv(sys.argv[1], sys.argv[1:])
    os.close(w)
    chunks = []
    while True:
        data = os.read(r, 65536)
        if not data:
            break
        chunks.append(data)
    _, status, usage = os.wait4(pid, 0)
    sys.stdout.write(b''.join(chunks).decode('utf-8', 'replace'))
    code = os.waitstatus_to_exitcode(status)
    print('wait4: status=%d maxrss_bytes=%d' % (code, usage.ru_maxrss * 1024))
    return code if code >= 0 else 128 - code


if __name__ == '__main__':
    sys.exit(main())
