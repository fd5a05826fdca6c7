#!/usr/bin/python3
"""A simulated trend server of one unit: HTTPS on a loopback address with a server
certificate of certs.py, serving what a test put into its data folder.

    trend_server.py --certs CERTDIR --ip 127.0.70.1 --data DATADIR [--port 0]
                    [--plain] [--record FILE]

What it serves (every path relative to DATADIR; a missing file answers 404):
  GET /trendlogs/summary            summary.json
  GET /trendlogs/catalog            catalog.json
  GET /trendlogs/manifests/DATE     manifests/DATE.json
  GET /trendlogs/sync-plan?...      sync-plan.json ({"chunks": [...]}), filtered: a chunk is
                                    kept when it overlaps start_epoch_ms..end_epoch_ms and,
                                    when topics are given, its name, mqtt_topic or topic_id
                                    is one of them; with include_hash=false the sha256 keys go
  GET /trendlogs/files/PATH         files/PATH, the bytes unchanged
  GET /alarmlogs/catalog            alarmlogs/catalog.json, or without it {"dates": the
                                    names of the files in alarmlogs/day} (also auditlogs;
                                    404 without either)
  GET /alarmlogs/day/DAY            alarmlogs/day/DAY (also auditlogs)
  GET /native-export/plan?...       native-export/plan.json, its "bundle_id" set to the
                                    query's bundle_id when the query has one
  GET /native-export/files/PATH     native-export/files/PATH
  POST /native-export/viewer        native-export/viewer.jsonl, the envelope's records one a
                                    line: each record's data "bundle_id" set to the one of the
                                    JSON request body, then zstd-compressed
  POST /native-export/support       native-export/support.bin, the bytes unchanged
No file outside DATADIR is ever served. Every request is appended to FILE as one JSON
line {"method", "path", "authorization"} when --record is given (the query stays in path).

Commands on standard input (each answered with "ok"); PREFIX matches the start of the
request path without its query, COUNT (default: every request) how many requests it hits:
  fail PREFIX STATUS [COUNT]    answer STATUS with a short text body
  stall PREFIX [COUNT]          read the request and never answer
  stall-body PREFIX [COUNT]     send the head and half the body, then go silent
  break PREFIX [COUNT]          send the head and half the body, then close the connection
  garbage PREFIX [COUNT]        answer 200 with a body that is not JSON
  oversize PREFIX BYTES [COUNT] answer 200 with BYTES bytes of JSON white space and "{}"
  trickle PREFIX MILLIS [COUNT] answer as usual, the head's fields MILLIS ms after its status
                                line, then the body one byte every MILLIS ms
  clear                         no faults
Prints "ready IP PORT" once it listens; ends on SIGTERM, SIGINT or when stdin closes.
"""
import argparse
import http.server
import json
import os
import signal
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse

import peer_net


class Faults:
    def __init__(self):
        self.lock = threading.Lock()
        self.rules = []  # [kind, prefix, argument, remaining or None]

    def add(self, kind, prefix, argument, count):
        with self.lock:
            self.rules.append([kind, prefix, argument, count])

    def clear(self):
        with self.lock:
            self.rules.clear()

    def take(self, path):
        with self.lock:
            for rule in self.rules:
                kind, prefix, argument, remaining = rule
                if not path.startswith(prefix):
                    continue
                if remaining is not None:
                    if remaining <= 0:
                        continue
                    rule[3] = remaining - 1
                return kind, argument
        return None, None


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    tls = None  # the server's TLS context; the handshake runs on the connection's thread

    def get_request(self):
        sock, address = self.socket.accept()
        if self.tls is not None:
            sock = self.tls.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
        return sock, address

    def handle_error(self, request, client_address):
        pass  # a client that refused our certificate or went away: nothing to report


def make_handler(data_dir, faults, record, record_lock, stop):
    data_dir = os.path.realpath(data_dir)

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        trickle = None  # seconds between the bytes of a body

        def log_message(self, *args):
            pass

        def inside(self, relative):
            """The file for a relative path, or None when it would leave DATADIR."""
            full = os.path.realpath(os.path.join(data_dir, relative))
            if full != data_dir and not full.startswith(data_dir + os.sep):
                return None
            return full

        def send_bytes(self, status, body, content_type="application/json"):
            if self.trickle:
                # The status line, then the header fields one pause later.
                self.send_response_only(status)
                self.flush_headers()
                if stop.wait(self.trickle):
                    return
            else:
                self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if not self.trickle:
                self.wfile.write(body)
                return
            self.wfile.flush()
            for i in range(len(body)):
                if stop.wait(self.trickle):
                    return
                self.wfile.write(body[i:i + 1])
                self.wfile.flush()

        def half_body(self, then_close):
            body = b'{"days": [' + b" " * 4096
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body) * 2))
            self.end_headers()
            self.wfile.write(body)
            self.wfile.flush()
            if then_close:
                self.close_connection = True
                return
            stop.wait()

        def file_answer(self, relative, content_type="application/json"):
            full = self.inside(relative)
            if full is None or not os.path.isfile(full):
                self.send_bytes(404, b"not found", "text/plain")
                return
            with open(full, "rb") as f:
                self.send_bytes(200, f.read(), content_type)

        def json_file(self, relative):
            """The JSON value of a file, or None after answering 404 when there is none."""
            full = self.inside(relative)
            if full is None or not os.path.isfile(full):
                self.send_bytes(404, b"not found", "text/plain")
                return None
            with open(full, "rb") as f:
                return json.load(f)

        def log_catalog(self, kind):
            # A unit that writes its logs as it runs has no fixed catalogue: its days are
            # the day files there are.
            fixed = self.inside(os.path.join(kind, "catalog.json"))
            if fixed is not None and os.path.isfile(fixed):
                return self.file_answer(os.path.join(kind, "catalog.json"))
            days = self.inside(os.path.join(kind, "day"))
            if days is None or not os.path.isdir(days):
                return self.send_bytes(404, b"not found", "text/plain")
            self.send_bytes(200, json.dumps({"dates": sorted(os.listdir(days))}).encode())

        def sync_plan(self, query):
            plan = self.json_file("sync-plan.json")
            if plan is None:
                return
            params = urllib.parse.parse_qs(query, keep_blank_values=True)
            start = int(params["start_epoch_ms"][0]) if "start_epoch_ms" in params else None
            end = int(params["end_epoch_ms"][0]) if "end_epoch_ms" in params else None
            topics = params["topics"][0].split(",") if "topics" in params else []
            topics = [urllib.parse.unquote(t) for t in topics]
            with_hash = params.get("include_hash", ["false"])[0] == "true"
            chunks = []
            for chunk in plan.get("chunks", []):
                if start is not None and chunk.get("end_epoch_ms", 0) < start:
                    continue
                if end is not None and chunk.get("start_epoch_ms", 0) > end:
                    continue
                named = {chunk.get("name"), chunk.get("mqtt_topic"), str(chunk.get("topic_id"))}
                if topics and not named & set(topics):
                    continue
                chunk = dict(chunk)
                if not with_hash:
                    chunk.pop("sha256", None)
                chunks.append(chunk)
            plan["chunks"] = chunks
            self.send_bytes(200, json.dumps(plan).encode())

        def native_plan(self, query):
            plan = self.json_file(os.path.join("native-export", "plan.json"))
            if plan is None:
                return
            params = urllib.parse.parse_qs(query, keep_blank_values=True)
            if "bundle_id" in params:
                plan["bundle_id"] = params["bundle_id"][0]
            self.send_bytes(200, json.dumps(plan).encode())

        def native_viewer(self):
            import zstandard  # only this endpoint needs it

            full = self.inside(os.path.join("native-export", "viewer.jsonl"))
            if full is None or not os.path.isfile(full):
                self.send_bytes(404, b"not found", "text/plain")
                return
            try:
                bundle_id = json.loads(self.body or b"{}").get("bundle_id")
            except ValueError:
                self.send_bytes(400, b"bad request body", "text/plain")
                return
            lines = []
            with open(full, "rb") as f:
                for line in f.read().decode().splitlines():
                    if not line.strip():
                        continue
                    record = json.loads(line)
                    data = record.get("data")
                    if bundle_id is not None and isinstance(data, dict) and "bundle_id" in data:
                        data["bundle_id"] = bundle_id
                    lines.append(json.dumps(record) + "\n")
            body = zstandard.ZstdCompressor().compress("".join(lines).encode())
            self.send_bytes(200, body, "application/octet-stream")

        def do_request(self):
            length = int(self.headers.get("Content-Length") or 0)
            self.body = self.rfile.read(length) if length else b""
            parsed = urllib.parse.urlsplit(self.path)
            path = parsed.path
            if record:
                line = json.dumps({"method": self.command, "path": self.path,
                                   "authorization": self.headers.get("Authorization")})
                with record_lock:
                    with open(record, "a") as f:
                        f.write(line + "\n")
            kind, argument = faults.take(path)
            self.trickle = int(argument) / 1000 if kind == "trickle" else None
            if kind == "fail":
                self.send_bytes(int(argument), b"failed on purpose", "text/plain")
                return
            if kind == "stall":
                stop.wait()
                self.close_connection = True
                return
            if kind in ("stall-body", "break"):
                self.half_body(then_close=(kind == "break"))
                return
            if kind == "garbage":
                self.send_bytes(200, b"this is not json {")
                return
            if kind == "oversize":
                self.send_bytes(200, b" " * int(argument) + b"{}")
                return
            self.route(path, parsed.query)

        def route(self, path, query):
            if path == "/trendlogs/summary":
                return self.file_answer("summary.json")
            if path == "/trendlogs/catalog":
                return self.file_answer("catalog.json")
            if path.startswith("/trendlogs/manifests/"):
                date = path[len("/trendlogs/manifests/"):]  # one segment, taken literally
                return self.file_answer(os.path.join("manifests", date + ".json"))
            if path == "/trendlogs/sync-plan":
                return self.sync_plan(query)
            if path.startswith("/trendlogs/files/"):
                relative = urllib.parse.unquote(path[len("/trendlogs/files/"):])
                return self.file_answer(os.path.join("files", relative), "application/octet-stream")
            for kind in ("alarmlogs", "auditlogs"):
                if path == f"/{kind}/catalog":
                    return self.log_catalog(kind)
                if path.startswith(f"/{kind}/day/"):
                    day = urllib.parse.unquote(path[len(f"/{kind}/day/"):])
                    return self.file_answer(os.path.join(kind, "day", day), "application/octet-stream")
            if path == "/native-export/plan":
                return self.native_plan(query)
            if path == "/native-export/viewer":
                return self.native_viewer()
            if path == "/native-export/support":
                return self.file_answer(os.path.join("native-export", "support.bin"),
                                        "application/octet-stream")
            if path.startswith("/native-export/files/"):
                relative = urllib.parse.unquote(path[len("/native-export/files/"):])
                return self.file_answer(os.path.join("native-export", "files", relative),
                                        "application/octet-stream")
            self.send_bytes(404, b"not found", "text/plain")

        do_GET = do_request
        do_POST = do_request

    return Handler


def command(faults, line):
    words = line.split()
    if not words:
        return
    kind, rest = words[0], words[1:]
    if kind == "clear":
        faults.clear()
    elif kind in ("fail", "oversize", "trickle"):
        count = int(rest[2]) if len(rest) > 2 else None
        faults.add(kind, rest[0], rest[1], count)
    elif kind in ("stall", "stall-body", "break", "garbage"):
        count = int(rest[1]) if len(rest) > 1 else None
        faults.add(kind, rest[0], None, count)
    else:
        print(f"unknown command {kind}", flush=True)
        return
    print("ok", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--certs", required=True)
    parser.add_argument("--ip", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--plain", action="store_true", help="plain HTTP instead of HTTPS")
    parser.add_argument("--record")
    args = parser.parse_args()

    if args.port:
        peer_net.require_free(args.ip, args.port, "trend_server.py")
    faults = Faults()
    stop = threading.Event()
    handler = make_handler(args.data, faults, args.record, threading.Lock(), stop)
    try:
        server = Server((args.ip, args.port), handler)
    except OSError as e:
        peer_net.fail("trend_server.py", f"cannot listen on {args.ip}:{args.port}: {e.strerror}")
    if not args.plain:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(args.certs, f"server-{args.ip}.pem"),
                                os.path.join(args.certs, f"server-{args.ip}.key"))
        server.tls = context
    port = server.server_address[1]
    threading.Thread(target=server.serve_forever, daemon=True).start()

    def finish(*_):
        stop.set()
        os._exit(0)

    # A signal ends the server at once; its handler takes no lock (see peer_net).
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    signal.signal(signal.SIGINT, lambda *_: os._exit(0))
    print(f"ready {args.ip} {port}", flush=True)
    for line in sys.stdin:
        command(faults, line.strip())
    finish()


if __name__ == "__main__":
    main()
