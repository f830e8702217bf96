#!/usr/bin/python3
"""A RADIUS responder on loopback for the tests and benchmarks, built on
pyrad: it checks the request authenticator of every packet it receives with
the shared key, logs what it got, and answers (or not) as its mode says.

Modes:
  ok          answer every verified request
  hold:N      keep the first N verified requests unanswered, then answer
              them all at once and every later one at once
  drop:N      ignore the first N datagrams (no answer), then answer
  wait        keep every verified request unanswered until the file named
              by --release exists, then answer them all and every later one
  silent      never answer
The responder ends after --lifetime seconds or on SIGTERM.
"""
import argparse
import hashlib
import io
import os
import re
import signal
import socket
import struct
import sys
import time

from pyrad import dictionary, packet

ANSWER = {4: 5, 21: 22, 40: 41, 1: 2}


def pyraddict(path):
    """The dictionary at path as pyrad reads it: pyrad knows Vendor-Specific's
    type vsa as octets (it decodes attribute 26 by itself either way)."""
    def read(name):
        text = open(name).read()
        text = re.sub(r"^(ATTRIBUTE\s+\S+\s+\S+\s+)vsa\b", r"\1octets", text, flags=re.M)
        out = []
        for line in text.splitlines():
            words = line.split("#")[0].split()
            if len(words) >= 2 and words[0] == "$INCLUDE":
                out.append(read(os.path.join(os.path.dirname(name), words[1])))
            else:
                out.append(line)
        return "\n".join(out)
    return dictionary.Dictionary(io.StringIO(read(path)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, default=0, help="0: one the system chooses")
    ap.add_argument("--secret", required=True)
    ap.add_argument("--dict", required=True)
    ap.add_argument("--mode", default="ok")
    ap.add_argument("--log", default=None)
    ap.add_argument("--ready", default=None, help="file that holds the port once listening")
    ap.add_argument("--release", default=None, help="file that ends the wait of mode wait")
    ap.add_argument("--lifetime", type=float, default=120.0)
    args = ap.parse_args()

    secret = args.secret.encode()
    rdict = pyraddict(args.dict)
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", args.port))
    sock.settimeout(0.2)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    log = open(args.log, "a", buffering=1) if args.log else None
    if args.ready:
        # Whole when it appears: written aside, then renamed.
        with open(args.ready + ".part", "w") as f:
            f.write("%d\n" % sock.getsockname()[1])
        os.rename(args.ready + ".part", args.ready)

    mode, _, count = args.mode.partition(":")
    count = int(count or 0)
    held = []
    seen = 0
    end = time.time() + args.lifetime
    while time.time() < end:
        if mode == "wait" and held and os.path.exists(args.release):
            for r, p in held:
                sock.sendto(r, p)
            held = []
        try:
            raw, peer = sock.recvfrom(8192)
        except socket.timeout:
            continue
        seen += 1
        if len(raw) < 20:
            continue
        code, ident, length = struct.unpack("!BBH", raw[:4])
        expect = hashlib.md5(raw[:4] + b"\0" * 16 + raw[20:length] + secret).digest()
        verified = expect == raw[4:20]
        fields = []
        try:
            pkt = packet.Packet(dict=rdict, secret=secret, packet=raw[:length])
            for key in sorted(pkt.keys(), key=str):
                fields.append("%s=%s" % (key, ",".join(str(v) for v in pkt[key])))
        except Exception as exc:  # a packet pyrad cannot decode
            fields.append("undecodable=%s" % exc)
        if log:
            log.write("code=%d id=%d verified=%d peer=%d %s\n" % (code, ident, verified, peer[1], " ".join(fields)))
        if not verified or code not in ANSWER:
            continue
        reply = packet.Packet(code=ANSWER[code], id=ident, secret=secret,
                              authenticator=raw[4:20], dict=rdict).ReplyPacket()
        if mode == "silent":
            continue
        if mode == "drop" and seen <= count:
            continue
        if mode == "wait" and not os.path.exists(args.release):
            held.append((reply, peer))
            continue
        if mode == "hold" and len(held) < count:
            held.append((reply, peer))
            if len(held) < count:
                continue
            for r, p in held:
                sock.sendto(r, p)
            count = 0
            continue
        sock.sendto(reply, peer)


if __name__ == "__main__":
    main()
