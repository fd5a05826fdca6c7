"""A small WebSocket client for the loopback bridge, standard library only."""

import base64
import json
import os
import socket
import struct


class BridgeClient:
    def __init__(self, port, label="main", token=None, origin=None, use_query=False, timeout=10):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        path = f"/ipc?label={label}"
        headers = [
            f"GET {{path}} HTTP/1.1",
            f"Host: 127.0.0.1:{port}",
            "Upgrade: websocket",
            "Connection: Upgrade",
            f"Sec-WebSocket-Key: {key}",
            "Sec-WebSocket-Version: 13",
        ]
        if token is not None:
            if use_query:
                path += f"&token={token}"
            else:
                headers.append(f"Authorization: Bearer {token}")
        if origin is not None:
            headers.append(f"Origin: {origin}")
        headers[0] = f"GET {path} HTTP/1.1"
        self.sock.sendall(("\r\n".join(headers) + "\r\n\r\n").encode())
        response = b""
        while b"\r\n\r\n" not in response:
            chunk = self.sock.recv(4096)
            if not chunk:
                break
            response += chunk
        head, _, self.pending = response.partition(b"\r\n\r\n")
        self.status = int(head.split(b" ")[1]) if head else 0
        self.next_id = 1

    def send_text(self, text):
        self._send_frame(0x1, text.encode())

    def send_binary(self, data):
        self._send_frame(0x2, data)

    def _send_frame(self, opcode, data):
        mask = os.urandom(4)
        header = bytes([0x80 | opcode])
        n = len(data)
        if n < 126:
            header += bytes([0x80 | n])
        elif n < 65536:
            header += bytes([0x80 | 126]) + struct.pack(">H", n)
        else:
            header += bytes([0x80 | 127]) + struct.pack(">Q", n)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(data))
        self.sock.sendall(header + mask + masked)

    def _read(self, n):
        while len(self.pending) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("socket closed")
            self.pending += chunk
        out, self.pending = self.pending[:n], self.pending[n:]
        return out

    def _frame(self):
        b0, b1 = self._read(2)
        n = b1 & 0x7F
        if n == 126:
            n = struct.unpack(">H", self._read(2))[0]
        elif n == 127:
            n = struct.unpack(">Q", self._read(8))[0]
        return bool(b0 & 0x80), b0 & 0x0F, self._read(n)

    def recv(self):
        """Next message as parsed JSON, however many frames it came in; None when the
        server closed the socket."""
        message = None
        while True:
            fin, opcode, payload = self._frame()
            if opcode == 0x8:
                return None
            if opcode == 0x9:
                self._send_frame(0xA, payload)
                continue
            if opcode in (0x1, 0x2):
                message = [opcode, payload]
            elif opcode == 0x0 and message is not None:
                message[1] += payload
            else:
                continue
            if fin:
                if message[0] == 0x1:
                    return json.loads(message[1])
                message = None

    def call(self, cmd, args=None, timeout=None):
        """Sends one request and answers its reply; events seen meanwhile are kept. Each read
        waits the client's timeout, or `timeout` seconds for a command whose work the caller
        has sized."""
        request_id = self.next_id
        self.next_id += 1
        message = {"id": request_id, "cmd": cmd}
        if args is not None:
            message["args"] = args
        self.send_text(json.dumps(message))
        self.events = getattr(self, "events", [])
        usual = self.sock.gettimeout()
        if timeout is not None:
            self.sock.settimeout(timeout)
        try:
            while True:
                message = self.recv()
                if message is None:
                    raise EOFError("socket closed before the reply")
                if message.get("id") == request_id:
                    return message
                self.events.append(message)
        finally:
            self.sock.settimeout(usual)

    def close(self):
        self.sock.close()
