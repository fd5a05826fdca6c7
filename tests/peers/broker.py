#!/usr/bin/python3
"""A mosquitto broker for one simulated unit, with mutual TLS and a password file.

    broker.py --dir DIR --certs CERTDIR --ip 127.0.70.1 [--port 8883]
              --user NAME:PASSWORD [--user ...] [--max-queued N] [--message-size-limit N]

Writes DIR/mosquitto.conf and DIR/passwd, runs mosquitto in the foreground and prints
"ready IP:PORT" once the listener accepts connections. Ends mosquitto on SIGTERM,
SIGINT or when standard input closes. Listens on the given loopback address only.
"""
import argparse
import ipaddress
import os
import signal
import socket
import subprocess
import sys
import threading
import time


def wait_for_port(ip, port, proc, timeout=10.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if proc.poll() is not None:
            return False
        try:
            with socket.create_connection((ip, port), timeout=0.2):
                return True
        except OSError:
            time.sleep(0.02)
    return False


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
    args = parser.parse_args()
    if not ipaddress.ip_address(args.ip).is_loopback:
        sys.exit("broker.py: loopback addresses only")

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
    with open(conf, "w") as f:
        f.write("\n".join(line for line in lines if line) + "\n")

    proc = subprocess.Popen(["mosquitto", "-c", conf])

    stopping = threading.Event()

    def stop(*_):
        stopping.set()
        if proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                proc.kill()
        os._exit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    if not wait_for_port(args.ip, args.port, proc):
        proc.kill()
        sys.exit("broker.py: mosquitto did not start")
    print(f"ready {args.ip}:{args.port}", flush=True)

    def watch_stdin():
        # Signals belong to the main thread, which must see them at once.
        signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})
        sys.stdin.read()
        os.kill(os.getpid(), signal.SIGTERM)

    threading.Thread(target=watch_stdin, daemon=True).start()
    while proc.poll() is None:
        time.sleep(0.05)
    if stopping.is_set():
        time.sleep(1)  # stop() ends the process
    sys.exit(f"broker.py: mosquitto exited with {proc.returncode}")


if __name__ == "__main__":
    main()
