#!/usr/bin/python3
"""pyrad doing what the codec benchmark does: build, sign and decode the same
web accounting packet N times; prints the packets per second."""
import sys
import time

from pyrad import dictionary, packet

dictfile, count = sys.argv[1], int(sys.argv[2])
rdict = dictionary.Dictionary(dictfile)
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
