#!/usr/bin/env python3
"""A receiver of clockd's webhook events.

Checks each request's signature and age, takes one event or a batch (a JSON
array), skips repeats by key and answers 204 once each event is kept.

    webhook_receiver.py --port 8080 --secret-file /etc/myapp/clockd-hook.secret [--out keys.txt]

It listens on 127.0.0.1: put it behind the HTTPS server clockd posts to.
See docs/events.md.
"""
import argparse
import hashlib
import hmac
import json
import os
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

MAX_AGE_S = 300  # a request signed longer ago (or ahead) than this is refused: it may be a replayed one
MAX_BODY = 16 * 1024 * 1024


def read_secret(path):
    # clockd signs with the first line of its secret_file, without the line end
    with open(path, "rb") as f:
        return f.readline().removesuffix(b"\n").removesuffix(b"\r")


class Receiver(ThreadingHTTPServer):
    def __init__(self, address, secret, out):
        super().__init__(address, Handler)
        self.secret, self.out = secret, out
        self.lock = threading.Lock()
        self.seen = set()
        if out and os.path.exists(out):
            with open(out, encoding="utf-8") as f:
                self.seen = set(f.read().splitlines())

    def take(self, event):
        with self.lock:
            if event["key"] in self.seen:
                print("repeat", event["key"], flush=True)
                return
            # Your own work goes here: keep the event and its key in one
            # transaction, so that a repeat is known after a restart too.
            print(event["kind"], event["key"], flush=True)
            if self.out:
                with open(self.out, "a", encoding="utf-8") as f:
                    f.write(event["key"] + "\n")
            self.seen.add(event["key"])


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # clockd keeps its connection for the next post

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length > MAX_BODY:
            return self.answer(413)
        body = self.rfile.read(length)
        if not self.signed(body):
            return self.answer(401)
        try:
            data = json.loads(body)
        except ValueError:
            return self.answer(400)
        events = data if isinstance(data, list) else [data]
        if not all(isinstance(event, dict) and "key" in event for event in events):
            return self.answer(400)
        for event in events:
            self.server.take(event)
        self.answer(204)

    def signed(self, body):
        timestamp = self.headers.get("X-Clocktool-Timestamp", "")
        signature = self.headers.get("X-Clocktool-Signature", "").encode("latin-1")
        if not timestamp.isdigit() or abs(time.time() - int(timestamp)) > MAX_AGE_S:
            return False
        mac = hmac.new(self.server.secret, timestamp.encode() + b"." + body, hashlib.sha256)
        return hmac.compare_digest(b"sha256=" + mac.hexdigest().encode(), signature)

    def answer(self, status):
        self.send_response(status)
        if status != 204:
            self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass  # one line an event is printed instead


def main():
    parser = argparse.ArgumentParser(description="Receives clockd's webhook events.")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--secret-file", required=True, help="the file clockd's secret_file names, or a copy")
    parser.add_argument("--out", help="append each new event's key to this file (and skip the keys it holds)")
    args = parser.parse_args()
    server = Receiver((args.host, args.port), read_secret(args.secret_file), args.out)
    print(f"listening on {args.host}:{args.port}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
