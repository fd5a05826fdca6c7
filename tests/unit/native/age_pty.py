"""Runs the age CLI with a passphrase typed at its prompts (it reads them from a terminal).

usage: age_pty.py <passphrase> age <arguments...>
"""
import os
import pty
import select
import signal
import sys

pw = sys.argv[1].encode()
pid, fd = pty.fork()
if pid == 0:
    os.execvp(sys.argv[2], sys.argv[2:])
out = b""
sent = 0
while True:
    try:
        r, _, _ = select.select([fd], [], [], 20)
        if not r:
            os.kill(pid, signal.SIGKILL)  # no prompt or output within the deadline
            break
        data = os.read(fd, 1024)
    except OSError:
        break
    if not data: break
    out += data
    if out.count(b"passphrase") > sent:
        sent = out.count(b"passphrase")
        os.write(fd, pw + b"\n")
_, status = os.waitpid(pid, 0)
sys.stderr.write(out.decode(errors="replace"))
sys.exit(os.waitstatus_to_exitcode(status))
