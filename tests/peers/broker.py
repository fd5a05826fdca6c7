#!/usr/bin/python3
"""A mosquitto broker for one simulated unit, with mutual TLS and a password file.

    broker.py --dir DIR --certs CERTDIR --ip 127.5.70.1 [--port 8883]
              --user NAME:PASSWORD [--user ...] [--max-queued N] [--message-size-limit N]
              [--subscription-log FILE]

Writes DIR/mosquitto.conf and DIR/passwd, runs mosquitto in the foreground and prints
"ready IP:PORT" once this broker serves: a TLS handshake with the client certificate
of CERTDIR succeeds and the broker presents exactly CERTDIR's certificate for IP, so a
broker of another test run on the same address never passes for ours. When the address
is taken, or mosquitto cannot start, it prints "error <reason>" and exits non-zero at
once. Ends mosquitto on SIGTERM, SIGINT or when standard input closes. Listens on the
given loopback address only. With --subscription-log, mosquitto writes every SUBSCRIBE
("<time>: <client id> <qos> <topic>") and UNSUBSCRIBE of any client to FILE, and every
CONNECT ("<time>: New client connected from ... as <client id> ...").
"""
import argparse
import ctypes
import ipaddress
import os
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time

import peer_net
from peer_net import fail, require_free


def presented_certificate(ip, port, certs, timeout=0.5):
    """The DER certificate the listener at ip:port presents in a mutual TLS handshake
    with this run's client certificate, or None when no handshake completes."""
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_REQUIRED
    ctx.load_verify_locations(os.path.join(certs, "ca.pem"))
    ctx.load_cert_chain(os.path.join(certs, "client.pem"), os.path.join(certs, "client.key"))
    try:
        with socket.create_connection((ip, port), timeout=timeout) as raw:
            with ctx.wrap_socket(raw) as tls:
                return tls.getpeercert(binary_form=True)
    except (OSError, ssl.SSLError):
        return None


def wait_until_ours(ip, port, certs, proc, timeout=10.0):
    """Waits until the broker we started answers; the reason it does not, or None."""
    with open(os.path.join(certs, f"server-{ip}.pem")) as f:
        ours = ssl.PEM_cert_to_DER_cert(f.read())
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if proc.poll() is not None:
            return f"mosquitto exited with {proc.returncode} (see its messages above)"
        presented = presented_certificate(ip, port, certs)
        if presented == ours:
            return None
        if presented is not None:
            return f"another broker answers on {ip}:{port}"
        time.sleep(0.02)
    return f"mosquitto did not answer on {ip}:{port} within {timeout:.0f} s"


def die_with_parent():
    """Runs in the forked child before mosquitto starts: the kernel kills it when this
    script ends, even by SIGKILL, so no broker outlives its test holding the test's
    output open (ctest waits for that pipe to close)."""
    pr_set_pdeathsig = 1
    ctypes.CDLL(None, use_errno=True).prctl(pr_set_pdeathsig, signal.SIGKILL, 0, 0, 0)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dir", required=True)
    parser.add_argument("--certs", required=True)
    parser.add_argument("--ip", required=True)
    parser.add_argument("--port", type=int, default=8883)
    parser.add_argument("--user", action="append", default=[])
    parser.add_argument("--max-queued", type=int, default=None,
                        help="max_queued_messages (0: unlimited)")
    parser.add_argument("--message-size-limit", type=int, default=None)
    parser.add_argument("--subscription-log", default=None)
    args = parser.parse_args()
    if not ipaddress.ip_address(args.ip).is_loopback:
        fail("broker.py", "loopback addresses only")
    require_free(args.ip, args.port, "broker.py")

    os.makedirs(args.dir, exist_ok=True)
    passwd = os.path.join(args.dir, "passwd")
    if os.path.exists(passwd):
        os.remove(passwd)
    open(passwd, "w").close()
    os.chmod(passwd, 0o600)
    for user in args.user:
        name, password = user.split(":", 1)
        subprocess.run(["mosquitto_passwd", "-b", passwd, name, password], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    certs = os.path.abspath(args.certs)
    conf = os.path.join(args.dir, "mosquitto.conf")
    lines = [
        "user root",
        "persistence false",
        "allow_anonymous false",
        f"password_file {passwd}",
        "log_dest stderr",
        "log_type error",
        "log_type warning",
        f"listener {args.port} {args.ip}",
        f"cafile {certs}/ca.pem",
        f"certfile {certs}/server-{args.ip}.pem",
        f"keyfile {certs}/server-{args.ip}.key",
        "require_certificate true",
        "tls_version tlsv1.2",
        "set_tcp_nodelay true",
    ]
    if args.max_queued is not None:
        lines.append(f"max_queued_messages {args.max_queued}")
        lines.append("max_inflight_messages 0" if args.max_queued == 0 else "")
    if args.message_size_limit is not None:
        lines.append(f"message_size_limit {args.message_size_limit}")
    if args.subscription_log is not None:
        lines += [f"log_dest file {os.path.abspath(args.subscription_log)}",
                  "log_type subscribe", "log_type unsubscribe", "log_type notice",
                  "connection_messages true"]
    with open(conf, "w") as f:
        f.write("\n".join(line for line in lines if line) + "\n")

    proc = subprocess.Popen(["mosquitto", "-c", conf], preexec_fn=die_with_parent)

    stopping = threading.Event()

    def stop_when_asked():
        stopping.wait()
        if proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                proc.kill()
        os._exit(0)

    threading.Thread(target=stop_when_asked, daemon=True).start()
    peer_net.stop_on_signals(stopping)
    problem = wait_until_ours(args.ip, args.port, certs, proc)
    if problem is not None:
        if proc.poll() is None:
            proc.kill()
        fail("broker.py", problem)
    print(f"ready {args.ip}:{args.port}", flush=True)

    def watch_stdin():
        # Signals belong to the main thread, which must see them at once.
        signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})
        sys.stdin.read()
        stopping.set()

    threading.Thread(target=watch_stdin, daemon=True).start()
    while proc.poll() is None:
        time.sleep(0.05)
    if stopping.is_set():
        time.sleep(1)  # stop_when_asked() ends the process
    sys.exit(f"broker.py: mosquitto exited with {proc.returncode}")


if __name__ == "__main__":
    main()
