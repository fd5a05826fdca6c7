#!/usr/bin/python3
"""A unit's DNS-SD advertisement of "_corvane._tcp.local." (python3-zeroconf), for the
discovery tests. Run it only inside a network namespace the test made: it answers on
the mDNS multicast group of the one interface named by --interface (127.0.0.1 unless
told). The --address values are only advertised, never dialled.

  mdns_responder.py --name unit-a --address 10.20.0.5 [--address6 fd00::5]
                    [--port 8883] [--txt serial=S1 --txt model=QX-1]

Prints "ready" once the service is registered and stays until stdin closes or it is
killed.
"""
import argparse
import socket
import sys

from zeroconf import IPVersion, ServiceInfo, Zeroconf


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--name", required=True)
    parser.add_argument("--address", action="append", default=[])
    parser.add_argument("--address6", action="append", default=[])
    parser.add_argument("--port", type=int, default=8883)
    parser.add_argument("--txt", action="append", default=[])
    parser.add_argument("--interface", default="127.0.0.1")
    args = parser.parse_args()

    properties = {}
    for entry in args.txt:
        key, _, value = entry.partition("=")
        properties[key] = value
    addresses = [socket.inet_aton(a) for a in args.address]
    addresses += [socket.inet_pton(socket.AF_INET6, a) for a in args.address6]
    info = ServiceInfo(
        "_corvane._tcp.local.",
        f"{args.name}._corvane._tcp.local.",
        addresses=addresses,
        port=args.port,
        properties=properties,
        server=f"{args.name}.local.",
    )
    zc = Zeroconf(interfaces=[args.interface], ip_version=IPVersion.V4Only)
    zc.register_service(info, allow_name_change=False)
    print("ready", flush=True)
    try:
        sys.stdin.read()
    finally:
        zc.unregister_service(info)
        zc.close()


if __name__ == "__main__":
    main()
