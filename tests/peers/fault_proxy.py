#!/usr/bin/python3
"""A TCP proxy on loopback that injects network faults between client and broker.

    fault_proxy.py --listen 127.0.70.30:8883 --target 127.0.70.31:8883

Commands on standard input, one per line:
  pass           forward bytes unchanged (the start state)
  latency MS     delay every chunk by MS milliseconds, both ways
  blackhole      keep connections open but forward nothing, both ways, not even a
                 close (it reaches the other side once the mode changes)
  stall          keep connections open and stop reading, both ways, so that what a
                 side writes backs up in its socket (until the mode changes)
  reset          reset every open connection (RST) and refuse new ones until "pass"
Prints "ready IP:PORT" once listening and "ok" after each command; "error <reason>"
and a non-zero exit at once when the listening address is taken. Ends on SIGTERM,
SIGINT or when standard input closes.
"""
import argparse
import asyncio
import ipaddress
import signal
import socket
import struct
import sys

from peer_net import fail, require_free


class Proxy:
    def __init__(self, target):
        self.target = target
        self.mode = "pass"
        self.latency = 0.0
        self.connections = set()

    async def pipe(self, reader, writer):
        try:
            while True:
                while self.mode == "stall":
                    await asyncio.sleep(0.02)
                data = await reader.read(65536)
                if not data:
                    # A black hole passes no close either: the other side learns of it
                    # only once the link is back (or from its own time-out).
                    while self.mode == "blackhole" and not writer.is_closing():
                        await asyncio.sleep(0.05)
                    break
                if self.latency:
                    await asyncio.sleep(self.latency)
                if self.mode == "blackhole":
                    continue
                writer.write(data)
                await writer.drain()
        except (ConnectionError, OSError):
            pass
        finally:
            writer.close()

    async def serve(self, reader, writer):
        if self.mode == "reset":
            self.reset(writer)
            return
        try:
            up_reader, up_writer = await asyncio.open_connection(*self.target)
        except OSError:
            writer.close()
            return
        pair = (writer, up_writer)
        self.connections.add(pair)
        try:
            await asyncio.gather(self.pipe(reader, up_writer), self.pipe(up_reader, writer))
        finally:
            self.connections.discard(pair)

    @staticmethod
    def reset(writer):
        if writer.is_closing():
            return  # already closed (a side of a connection that is ending)
        sock = writer.get_extra_info("socket")
        if sock is not None:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        writer.transport.abort()

    def command(self, line):
        words = line.split()
        if not words:
            return
        if words[0] == "pass":
            self.mode, self.latency = "pass", 0.0
        elif words[0] == "latency":
            self.mode, self.latency = "pass", float(words[1]) / 1000.0
        elif words[0] in ("blackhole", "stall"):
            self.mode = words[0]
        elif words[0] == "reset":
            self.mode = "reset"
            for pair in list(self.connections):
                for w in pair:
                    self.reset(w)
        else:
            print("unknown command", words[0], flush=True)
            return
        print("ok", flush=True)


def address(text):
    host, port = text.rsplit(":", 1)
    if not ipaddress.ip_address(host).is_loopback:
        fail("fault_proxy.py", "loopback addresses only")
    return host, int(port)


async def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--listen", required=True, type=address)
    parser.add_argument("--target", required=True, type=address)
    args = parser.parse_args()
    require_free(*args.listen, "fault_proxy.py")
    proxy = Proxy(args.target)
    server = await asyncio.start_server(proxy.serve, *args.listen, reuse_address=True)
    print(f"ready {args.listen[0]}:{args.listen[1]}", flush=True)
    loop = asyncio.get_running_loop()
    done = loop.create_future()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, lambda: done.done() or done.set_result(None))
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)

    async def commands():
        while line := await reader.readline():
            proxy.command(line.decode())
        if not done.done():
            done.set_result(None)

    task = asyncio.create_task(commands())
    await done
    task.cancel()
    server.close()


if __name__ == "__main__":
    asyncio.run(main())
