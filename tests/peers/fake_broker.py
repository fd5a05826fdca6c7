#!/usr/bin/python3
"""A scripted MQTT broker over mutual TLS, for what mosquitto cannot be made to do.

    fake_broker.py --certs CERTDIR --ip 127.0.70.20 [--port 8883] --mode MODE

MODE:
  connack:N     answer CONNECT with CONNACK return code N (1-5 refuse), then act normally
  no-suback     accept, but never answer SUBSCRIBE
  no-pingresp   accept and answer SUBSCRIBE, but never answer PINGREQ
  chatter       like no-pingresp, and publish "chatter" (QoS 0) every 50 ms: a broker
                that keeps sending but never answers a ping
  no-puback     accept and answer SUBSCRIBE and PINGREQ, but never acknowledge a
                QoS 1 PUBLISH
  no-read       accept, then neither read nor send anything: the client's writes stall
  puback-qos2   like normal, and answer a QoS 2 PUBLISH with PUBACK (as RabbitMQ 3.x
                does), printing "publish <topic>" for each
  pubrec-puback like normal, and answer a QoS 2 PUBLISH with PUBREC, then its PUBREL
                with a PUBACK instead of PUBCOMP: a protocol violation
  not-connack   answer CONNECT with a SUBACK
  accept-close  answer CONNECT with CONNACK 0, then close the connection at once
  no-connack    read CONNECT and never answer it
  trickle-connack  send the CONNACK one byte every 2 s
  held-connack  read CONNECT and answer it (CONNACK 0, then act normally) only once the
                command "connack" comes on standard input, which releases every connect
                waiting then and is answered "ok"
  unsolicited   like normal, and half a second after CONNACK send a PUBACK for a packet
                id the client never used, another on every connection
  malformed     like normal, and half a second after CONNACK send a PUBLISH with QoS 3,
                which no client can read past
  malformed-once  the same on the first connection only
  normal        accept and answer SUBSCRIBE and PINGREQ
  deny          a unit's broker with access rules: like normal, but refuse (0x80 in the
                SUBACK) every filter that begins with "denied/"; once the SUBACK is out,
                publish (QoS 0) on each other filter what a unit at --ip whose user
                admin:admin-pw (role 2) may sign in holds there (its metadata), or "1" on a
                filter that begins with "sts/"
  tls-refusal   speak no TLS: read each ClientHello and refuse it the way a broker refuses
                a client certificate, by the outcome set on standard input: "reset" (the
                start) ends the connection at once with a TCP reset, as a broker whose
                reset overtakes its alert is heard; "alert" answers with a fatal
                unknown_ca alert and closes only after the client has. Each command is
                answered "ok"; each refused hello is printed as "refused <outcome>"
Prints "ready IP:PORT" once listening, "connect <client id>" for every CONNECT,
"SUBSCRIBE <n>" for every SUBSCRIBE of n filters and then "subscribe <qos> <filter>" for
each, "UNSUBSCRIBE <n>" and "unsubscribe <filter>" likewise for every UNSUBSCRIBE;
"error <reason>" and a non-zero exit at once when the address is taken.
Ends on SIGTERM, SIGINT or when standard input closes.
"""
import argparse
import asyncio
import ipaddress
import json
import os
import signal
import socket
import ssl
import struct
import sys

from peer_net import fail, require_free
from unit import login_record

UNIT_MAC = "02:00:00:00:00:01"


async def read_packet(reader):
    first = await reader.readexactly(1)
    remaining, shift = 0, 0
    while True:
        digit = (await reader.readexactly(1))[0]
        remaining |= (digit & 0x7F) << shift
        shift += 7
        if not digit & 0x80:
            break
    body = await reader.readexactly(remaining)
    return first[0] >> 4, first[0] & 0x0F, body


def remaining_length(n):
    out = bytearray()
    while True:
        digit, n = n & 0x7F, n >> 7
        out.append(digit | (0x80 if n else 0))
        if not n:
            return bytes(out)


def client_id_of(body):
    # protocol name (2+4), level, flags, keep-alive, then the id string
    pos = 2 + int.from_bytes(body[0:2], "big") + 4
    n = int.from_bytes(body[pos:pos + 2], "big")
    return body[pos + 2:pos + 2 + n].decode(errors="replace")


# A TLS alert record: fatal (2), unknown_ca (48).
UNKNOWN_CA_ALERT = bytes([0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 48])


class Session:
    def __init__(self, mode, ip):
        self.mode = mode
        self.unit = {
            "Corvane/version/app": "4.2.0",
            "Corvane/version/app/appID": "corvane-hvac",
            "Corvane/IP": json.dumps({"ip": ip, "mac": UNIT_MAC}),
            "ui/login": json.dumps(login_record({"admin": ("admin-pw", 2)}, UNIT_MAC)),
        }
        self.connections = 0
        self.refusal = "reset"  # tls-refusal: how the next hello is refused
        self.release = asyncio.Event()  # held-connack: set by "connack"

    def command(self, line):
        """A line of standard input; only tls-refusal and held-connack take commands."""
        if self.mode == "tls-refusal" and line in ("reset", "alert"):
            self.refusal = line
            print("ok", flush=True)
        if self.mode == "held-connack" and line == "connack":
            self.release.set()
            self.release = asyncio.Event()
            print("ok", flush=True)

    async def refuse_hello(self, reader, writer):
        try:
            header = await reader.readexactly(5)
            await reader.readexactly(int.from_bytes(header[3:5], "big"))
            refusal = self.refusal
            print("refused", refusal, flush=True)
            if refusal == "reset":
                # A zero linger turns the close into a reset.
                writer.get_extra_info("socket").setsockopt(
                    socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                writer.transport.abort()
                return
            writer.write(UNKNOWN_CA_ALERT)
            await writer.drain()
            # Everything the client sends is read, so that the close cannot be a reset.
            while await reader.read(4096):
                pass
        except (asyncio.IncompleteReadError, ConnectionError):
            pass
        writer.close()

    @staticmethod
    async def malformed(writer):
        await asyncio.sleep(0.5)
        if not writer.is_closing():
            writer.write(bytes([0x36, 0x04, 0x00, 0x01]) + b"a" + bytes([0x00]))

    @staticmethod
    async def unsolicited(writer, packet_id):
        await asyncio.sleep(0.5)
        if not writer.is_closing():
            writer.write(bytes([0x40, 2]) + packet_id.to_bytes(2, "big"))

    @staticmethod
    async def chatter(writer):
        topic, payload = b"chatter", b"x"
        body = len(topic).to_bytes(2, "big") + topic + payload
        try:
            while not writer.is_closing():
                writer.write(bytes([0x30, len(body)]) + body)
                await writer.drain()
                await asyncio.sleep(0.05)
        except (ConnectionError, OSError):
            pass

    async def serve(self, reader, writer):
        try:
            ptype, _, body = await read_packet(reader)
            if ptype != 1:
                return
            print("connect", client_id_of(body), flush=True)
            self.connections += 1
            if self.mode == "no-connack":
                await reader.read()
                return
            if self.mode == "trickle-connack":
                for byte in (0x20, 2, 0, 0):
                    writer.write(bytes([byte]))
                    await writer.drain()
                    await asyncio.sleep(2)
                await reader.read()
                return
            if self.mode == "held-connack":
                await self.release.wait()
            if self.mode == "not-connack":
                writer.write(bytes([0x90, 3, 0, 1, 0]))
                await writer.drain()
                await reader.read()
                return
            code = int(self.mode.split(":", 1)[1]) if self.mode.startswith("connack:") else 0
            writer.write(bytes([0x20, 2, 0, code]))
            await writer.drain()
            if code != 0:
                await asyncio.sleep(0.2)
                return
            if self.mode == "accept-close":
                return
            if self.mode == "chatter":
                asyncio.ensure_future(self.chatter(writer))
            if self.mode == "malformed" or (self.mode == "malformed-once"
                                            and self.connections == 1):
                asyncio.ensure_future(self.malformed(writer))
            if self.mode == "unsolicited":
                asyncio.ensure_future(self.unsolicited(writer, 1000 + self.connections))
            if self.mode == "no-read":
                await asyncio.Event().wait()  # until the server closes
            while True:
                ptype, flags, body = await read_packet(reader)
                if ptype == 8 and self.mode != "no-suback":  # SUBSCRIBE
                    pid = body[0:2]
                    filters, pos = [], 2
                    while pos < len(body):
                        n = int.from_bytes(body[pos:pos + 2], "big")
                        filters.append((body[pos + 2 + n],
                                        body[pos + 2:pos + 2 + n].decode(errors="replace")))
                        pos += 2 + n + 1
                    print("SUBSCRIBE", len(filters), flush=True)
                    for qos, topic in filters:
                        print("subscribe", qos, topic, flush=True)
                    denied = [self.mode == "deny" and t.startswith("denied/") for _, t in filters]
                    codes = bytes(0x80 if d else 0 for d in denied)
                    writer.write(bytes([0x90]) + remaining_length(2 + len(codes)) + pid + codes)
                    for (_, topic), d in zip(filters, denied):
                        if self.mode != "deny" or d:
                            continue
                        value = self.unit.get(topic, "1" if topic.startswith("sts/") else None)
                        if value is not None:
                            name = topic.encode()
                            out = len(name).to_bytes(2, "big") + name + value.encode()
                            writer.write(bytes([0x30]) + remaining_length(len(out)) + out)
                elif ptype == 10:  # UNSUBSCRIBE
                    topics, pos = [], 2
                    while pos < len(body):
                        n = int.from_bytes(body[pos:pos + 2], "big")
                        topics.append(body[pos + 2:pos + 2 + n].decode(errors="replace"))
                        pos += 2 + n
                    print("UNSUBSCRIBE", len(topics), flush=True)
                    for topic in topics:
                        print("unsubscribe", topic, flush=True)
                    writer.write(bytes([0xB0, 2]) + body[0:2])
                elif ptype == 12 and self.mode not in ("no-pingresp", "chatter"):  # PINGREQ
                    writer.write(bytes([0xD0, 0]))
                # PUBLISH at QoS 1
                elif ptype == 3 and (flags >> 1) & 3 == 1 and self.mode != "no-puback":
                    n = int.from_bytes(body[0:2], "big")
                    writer.write(bytes([0x40, 2]) + body[2 + n:4 + n])
                # PUBLISH at QoS 2, acknowledged as if it were QoS 1
                elif ptype == 3 and (flags >> 1) & 3 == 2 and self.mode == "puback-qos2":
                    n = int.from_bytes(body[0:2], "big")
                    writer.write(bytes([0x40, 2]) + body[2 + n:4 + n])
                    print("publish", body[2:2 + n].decode(errors="replace"), flush=True)
                elif ptype == 3 and (flags >> 1) & 3 == 2 and self.mode == "pubrec-puback":
                    n = int.from_bytes(body[0:2], "big")
                    writer.write(bytes([0x50, 2]) + body[2 + n:4 + n])
                elif ptype == 6 and self.mode == "pubrec-puback":  # PUBREL
                    writer.write(bytes([0x40, 2]) + body[0:2])
                elif ptype == 14:
                    return
                await writer.drain()
        except (asyncio.IncompleteReadError, ConnectionError, ssl.SSLError):
            pass
        finally:
            writer.close()


async def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--certs", required=True)
    parser.add_argument("--ip", required=True)
    parser.add_argument("--port", type=int, default=8883)
    parser.add_argument("--mode", default="normal")
    args = parser.parse_args()
    if not ipaddress.ip_address(args.ip).is_loopback:
        fail("fake_broker.py", "loopback addresses only")
    require_free(args.ip, args.port, "fake_broker.py")
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH, cafile=os.path.join(args.certs, "ca.pem"))
    ctx.verify_mode = ssl.CERT_REQUIRED
    ctx.load_cert_chain(os.path.join(args.certs, f"server-{args.ip}.pem"),
                        os.path.join(args.certs, f"server-{args.ip}.key"))
    session = Session(args.mode, args.ip)
    if args.mode == "tls-refusal":
        server = await asyncio.start_server(session.refuse_hello, args.ip, args.port,
                                            reuse_address=True)
    else:
        server = await asyncio.start_server(session.serve, args.ip, args.port, ssl=ctx,
                                            reuse_address=True)
    print(f"ready {args.ip}:{args.port}", flush=True)
    loop = asyncio.get_running_loop()
    done = loop.create_future()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, lambda: done.done() or done.set_result(None))
    pending = bytearray()

    def read_commands():
        data = sys.stdin.buffer.read1(4096)
        if not data:
            done.done() or done.set_result(None)
            return
        pending.extend(data)
        while b"\n" in pending:
            line, _, rest = bytes(pending).partition(b"\n")
            pending[:] = rest
            session.command(line.decode(errors="replace").strip())

    loop.add_reader(sys.stdin.fileno(), read_commands)
    await done
    server.close()


if __name__ == "__main__":
    asyncio.run(main())
