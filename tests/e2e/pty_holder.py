#!/usr/bin/env python3
"""Holds a pseudo-terminal open as a stand-in serial line for end-to-end tests.

Usage: pty_holder.py LINK [LOG]
LINK becomes a symbolic link to the pseudo-terminal's device path; whatever
the program under test sends is appended to LOG. Ends on SIGTERM.
"""
import os
import pty
import select
import signal
import sys


def main():
    link = sys.argv[1]
    log = open(sys.argv[2], "ab", buffering=0) if len(sys.argv) > 2 else None
    master, slave = pty.openpty()  # the slave stays open: the master never sees EIO
    path = os.ttyname(slave)
    tmp = link + ".tmp"
    os.symlink(path, tmp)
    os.replace(tmp, link)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        while True:
            ready, _, _ = select.select([master], [], [], 1.0)
            if ready:
                data = os.read(master, 4096)
                if log:
                    log.write(data)
    finally:
        try:
            os.unlink(link)
        except OSError:
            pass


if __name__ == "__main__":
    main()
