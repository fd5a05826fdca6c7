"""Shared pieces of the listening peers: a clear failure line for the fixtures, the
check that a loopback address is free before a peer listens on it, and the stop signals."""
import errno
import os
import signal
import socket
import sys
import threading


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


def stop_on_signals(stop):
    """Sets the event `stop` on SIGTERM or SIGINT. The handlers take no lock: a handler
    runs on the main thread between any two of its steps, also while it holds the event's
    own lock (in `stop.wait`), and a second signal (Ctrl-C reaches every process of the
    group just as the parent's SIGTERM does) runs a handler inside the first one; a
    handler that set the event itself would then wait for ever on that lock, and every
    later signal with it. So a handler writes a byte to a pipe, and a thread sets the
    event."""
    read_end, write_end = os.pipe()
    os.set_blocking(write_end, False)

    def mark(*_):
        try:
            os.write(write_end, b"x")
        except BlockingIOError:
            pass  # a byte waits already

    def relay():
        signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})
        os.read(read_end, 1)
        stop.set()

    threading.Thread(target=relay, daemon=True).start()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, mark)
