#!/usr/bin/env python3
"""A subscriber of clockd's events on an MQTT broker.

Prints one line an event and skips repeats by key. Its session is persistent
(a fixed client id, clean_session=False) and it subscribes with QoS 1, so the
broker keeps the events that come while it is away and sends them when it is
back.

    events_subscriber.py --host broker.example --port 1883 --prefix clocktool/north-gate \\
        [--username NAME --password-file FILE] [--count N] [--out keys.txt]

See docs/events.md.
"""
import argparse
import json
import os
import sys
import time

import paho.mqtt.client as mqtt


def main():
    parser = argparse.ArgumentParser(description="Prints clockd's events from an MQTT broker.")
    parser.add_argument("--host", required=True)
    parser.add_argument("--port", type=int, default=1883)
    parser.add_argument("--prefix", required=True, help="clockd's topic_prefix, e.g. clocktool/north-gate")
    parser.add_argument("--client-id", default="clocktool-events-subscriber",
                        help="the session's name at the broker: one for each subscriber")
    parser.add_argument("--username")
    parser.add_argument("--password-file", help="its first line is the password")
    parser.add_argument("--count", type=int, default=0, help="exit after this many new swipes")
    parser.add_argument("--out", help="append each new swipe's key to this file (and skip the keys it holds)")
    args = parser.parse_args()

    seen = set()
    if args.out and os.path.exists(args.out):
        with open(args.out, encoding="utf-8") as f:
            seen = set(f.read().splitlines())
    state = {"new_swipes": 0, "refused": False}

    def on_connect(client, userdata, flags, rc):
        if rc != mqtt.CONNACK_ACCEPTED:
            print("the broker refused the connection:", mqtt.connack_string(rc), file=sys.stderr, flush=True)
            state["refused"] = True
            return
        client.subscribe(args.prefix + "/#", qos=1)

    def on_subscribe(client, userdata, mid, granted_qos):
        print("subscribed to", args.prefix + "/#", flush=True)

    def on_message(client, userdata, message):
        # The broker's acknowledgement is sent when this returns: an event
        # taken here and then lost to a crash comes again, with its key.
        if message.topic == args.prefix + "/clockd":
            print("clockd", message.payload.decode("utf-8", "replace"), flush=True)
            return
        try:
            event = json.loads(message.payload)
            kind, key = event["kind"], event["key"]
        except (ValueError, TypeError, KeyError):
            print("unreadable message on", message.topic, file=sys.stderr, flush=True)
            return
        if key in seen:
            print("repeat", key, flush=True)
            return
        if kind in ("swipe", "live"):
            print(kind, key, "card", event["card"], "at", event["swiped_at"], flush=True)
        elif kind == "terminal":
            print(kind, key, event["state"], flush=True)
        if kind == "swipe":
            if args.out:
                with open(args.out, "a", encoding="utf-8") as f:
                    f.write(key + "\n")
            state["new_swipes"] += 1
        seen.add(key)

    client = mqtt.Client(client_id=args.client_id, clean_session=False)
    if args.username:
        password = None
        if args.password_file:
            with open(args.password_file, encoding="utf-8") as f:
                password = f.readline().removesuffix("\n").removesuffix("\r")
        client.username_pw_set(args.username, password)
    client.on_connect, client.on_subscribe, client.on_message = on_connect, on_subscribe, on_message

    client.connect_async(args.host, args.port, keepalive=30)
    try:
        while not state["refused"] and not (args.count and state["new_swipes"] >= args.count):
            if client.loop(timeout=1.0) != mqtt.MQTT_ERR_SUCCESS and not state["refused"]:
                try:
                    client.reconnect()
                except OSError as error:
                    print("cannot reach the broker:", error, file=sys.stderr, flush=True)
                    time.sleep(2)
    except KeyboardInterrupt:
        pass
    client.disconnect()
    return 1 if state["refused"] else 0


if __name__ == "__main__":
    sys.exit(main())
