"""Shared pieces of the listening peers: a clear failure line for the fixtures and the
check that a loopback address is free before a peer listens on it."""
import errno
import socket
import sys


def fail(script, reason):
    """Reports why the peer cannot serve on standard output, where the fixture waits
    for "ready", and on standard error; then exits non-zero."""
    print(f"error {script}: {reason}", flush=True)
    sys.stderr.write(f"{script}: {reason}\n")
    sys.exit(1)


def require_free(ip, port, script):
    """Fails at once when something already listens on ip:port (a peer of another test
    run picked the same address): better than a test talking to the wrong peer."""
    with socket.socket(socket.AF_INET6 if ":" in ip else socket.AF_INET) as probe:
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            probe.bind((ip, port))
        except OSError as e:
            if e.errno == errno.EADDRINUSE:
                fail(script, f"{ip}:{port} is already in use (a peer of another test run?)")
            fail(script, f"cannot listen on {ip}:{port}: {e.strerror}")
