#!/usr/bin/python3
"""pyrad doing what the codec benchmark does: build, sign and decode the same
web accounting packet N times; prints the packets per second."""
import os
import sys
import time

from pyrad import packet

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tests/radius"))
from responder import pyraddict  # noqa: E402

dictfile, count = sys.argv[1], int(sys.argv[2])
rdict = pyraddict(dictfile)
secret = b"benchmark-shared-key"
start = time.perf_counter()
for i in range(count):
    p = packet.AcctPacket(code=21, id=i % 254 + 1, secret=secret, dict=rdict)
    p["ORVA-USER-ID"] = "joe%d" % i
    p["ORVA-PAGE-HOME"] = "/home/joe"
    p["ORVA-PAGE-DATE"] = 1700000000
    p["ORVA-PAGE-SIZE"] = 5120
    p["ORVA-PAGE-STATUS"] = "200"
    p["ORVA-WEB-SITE"] = "site1"
    raw = p.RequestPacket()
    back = packet.Packet(dict=rdict, secret=secret, packet=raw)
    for key in back.keys():
        back[key]
elapsed = time.perf_counter() - start
print("%.0f" % (count / elapsed))
