"""What a page that stops reading costs the console: pages with a small receive buffer send
thousands of requests with large replies (the groups list of 1,500 units) and read nothing.
The console's peak resident memory may rise at most 100 MB above idle for one such page and
200 MB for four at once, and a page that reads keeps being answered meanwhile. With
--no-bounds the peaks are printed but not held to those bounds (a build whose own
bookkeeping is a multiple of the console's memory).
Usage: stalled_page_memory_test.py <executable> [--no-bounds]"""

import base64
import json
import os
import signal
import socket
import struct
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "support"))
from bridge_client import BridgeClient  # noqa: E402
from console_process import memory_kb, reset_peak, start_console  # noqa: E402

MB = 1024 * 1024
REQUESTS = 3000


def groups_of(units):
    groups = []
    for g in range(units // 100):
        devices = []
        for d in range(100):
            n = g * 100 + d
            devices.append({
                "id": f"dev-{n:05}", "name": f"Air handling unit {n}", "ip_address": "127.0.0.1",
                "username": "admin", "password": None, "is_connected": False,
                "last_seen": "2024-05-01T12:00:00.123+00:00", "last_known_name": f"AHU {n}",
                "last_known_nickname": f"Floor {n % 40}", "last_validated_role": 3,
                "last_known_version": "2.4.1", "last_known_app_id": "ahu",
                "monitoring_preset": None, "temperature_unit": "C",
                "mdns_hostname": f"ahu-{n}.local", "serial": f"SN-{n:08}", "auth_mode": "legacy"})
        groups.append({"id": f"grp-{g}", "name": f"Building {g}", "devices": devices,
                       "is_favorite": False})
    return {"groups": groups}


def stalled_page(port, token):
    """A page socket with a 4 KiB receive buffer that sends its requests and never reads;
    the sending stops where the console stops taking them."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    sock.connect(("127.0.0.1", port))
    key = base64.b64encode(os.urandom(16)).decode()
    sock.sendall((f"GET /ipc?label=main HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                  "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                  f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n"
                  f"Authorization: Bearer {token}\r\n\r\n").encode())
    head = b""
    while b"\r\n\r\n" not in head:
        head += sock.recv(1)
    assert head.startswith(b"HTTP/1.1 101"), head
    frames = bytearray()
    for n in range(REQUESTS):
        data = json.dumps({"id": n + 1, "cmd": "get_groups", "args": {}}).encode()
        mask = os.urandom(4)
        frames += bytes([0x81, 0x80 | len(data)]) + mask
        frames += bytes(b ^ mask[i % 4] for i, b in enumerate(data))
    sock.setblocking(False)
    return sock, bytes(frames)


def push(pages):
    """Sends what each page's socket takes; answers whether any byte went out."""
    moved = False
    for page in pages:
        sock, rest = page
        if not rest:
            continue
        try:
            n = sock.send(rest)
        except BlockingIOError:
            continue
        except OSError:
            page[1] = b""  # closed by the console
            continue
        page[1] = rest[n:]
        moved = moved or n > 0
    return moved


def stall(proc, port, token, count, healthy):
    idle = memory_kb(proc.pid, "VmRSS")
    reset_peak(proc.pid)
    pages = [list(stalled_page(port, token)) for _ in range(count)]
    # Until the console takes no more requests and its memory stays put for 3 s.
    quiet_since, last_peak = time.monotonic(), 0
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        moved = push(pages)
        peak = memory_kb(proc.pid, "VmHWM")
        if moved or peak > last_peak + 1024:
            quiet_since, last_peak = time.monotonic(), peak
        elif time.monotonic() - quiet_since > 3:
            break
        time.sleep(0.05)
    answered = healthy.call("get_groups", {})
    assert answered.get("ok") is True, answered
    peak = memory_kb(proc.pid, "VmHWM")
    for sock, _ in pages:
        sock.close()
    return (peak - idle) * 1024


def main(executable, bounded):
    with tempfile.TemporaryDirectory() as home:
        proc, port, token = start_console(executable, home,
                                          stderr=open(os.path.join(home, "stderr"), "w"))
        try:
            healthy = BridgeClient(port, label="kq-widget-popup-healthy", token=token, timeout=60)
            saved = healthy.call("save_groups", {"groupsData": groups_of(1500)})
            assert saved.get("ok") is True, saved
            reply = healthy.call("get_groups", {})
            assert len(reply["value"]) > 500_000, len(reply["value"])
            for _ in range(20):  # the idle console has built and sent a few such replies
                healthy.call("get_groups", {})

            one = stall(proc, port, token, 1, healthy)
            four = stall(proc, port, token, 4, healthy)
            print(f"peak above idle: one stalled page {one / MB:.0f} MB, "
                  f"four {four / MB:.0f} MB")
            if bounded:
                assert one < 100 * MB, one / MB
                assert four < 200 * MB, four / MB
            healthy.close()
            proc.send_signal(signal.SIGTERM)
            assert proc.wait(timeout=20) == 0
        except BaseException:
            if proc.poll() is not None:
                with open(os.path.join(home, "stderr")) as f:
                    print(f"the console ended with {proc.returncode}:", f.read()[-3000:])
            raise
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
    print("stalled page memory test passed")


if __name__ == "__main__":
    main(sys.argv[1], "--no-bounds" not in sys.argv[2:])
