#!/usr/bin/env python3
"""The example webhook receiver (docs/examples/webhook_receiver.py) answering
as a test tells it: its own signature check, its keys file and its repeats,
with answers read from a file at each request.

    scripted_receiver.py --port P --secret-file F --out KEYS --answers FILE

FILE holds a JSON object (none, or no file: every request is taken, 204):
  {"status": 500}              every request is answered so, nothing taken
  {"refuse": {"KEY": 400}}     a request holding the event KEY is answered so
  {"hang": true}               the request is read and never answered
Each request is printed as it is answered: "answered STATUS PATH KEY..." (or
"hangs PATH KEY..."); a request whose signature fails is answered 401 and
printed "bad signature" on standard error.
"""
import argparse
import json
import os
import runpy
import sys
import threading
import types

EXAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "examples",
                       "webhook_receiver.py")
# The example as a module: its functions, without running its main().
example = types.SimpleNamespace(**runpy.run_path(EXAMPLE))

NEVER = threading.Event()


class ScriptedReceiver(example.Receiver):
    def __init__(self, address, secret, out, answers):
        super().__init__(address, secret, out)
        self.RequestHandlerClass = ScriptedHandler
        self.answers = answers

    def say(self, *words):
        # Under the lock the example prints its lines with: the requests of
        # a hook's lanes are answered side by side, and no line may cut another.
        with self.lock:
            print(*words, flush=True)

    def script(self):
        try:
            with open(self.answers, encoding="utf-8") as f:
                return json.load(f)
        except FileNotFoundError:
            return {}


class ScriptedHandler(example.Handler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        if not self.signed(body):
            print("bad signature", file=sys.stderr, flush=True)
            return self.answer(401)
        data = json.loads(body)
        events = data if isinstance(data, list) else [data]
        keys = [event["key"] for event in events]
        script = self.server.script()
        if script.get("hang"):
            self.server.say("hangs", self.path, *keys)
            NEVER.wait()
        status = script.get("status", 204)
        for key in keys:
            status = script.get("refuse", {}).get(key, status)
        if 200 <= status < 300:
            for event in events:
                self.server.take(event)
        self.server.say("answered", status, self.path, *keys)
        self.answer(status)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--secret-file", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--answers", required=True)
    args = parser.parse_args()
    server = ScriptedReceiver(("127.0.0.1", args.port), example.read_secret(args.secret_file), args.out,
                              args.answers)
    print(f"listening on 127.0.0.1:{args.port}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
