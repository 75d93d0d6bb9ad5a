#!/usr/bin/env python3
"""Counts the X requests a program sent, from a trace of its writes.

    strace -f -ttt -xx -s 1048576 -e trace=writev -o TRACE PROGRAM ...
    bench/xrequests.py TRACE SECONDS SHM_OPCODE

Prints, per second of the last SECONDS before the program exited (less a
fifth of a second for its shutdown), the GetInputFocus requests (the round
trip Qt makes before painting over pixels it shared with the server, one per
window and frame) and MIT-SHM PutImage requests (one per rectangle flushed);
SHM_OPCODE is the server's major opcode for MIT-SHM (xdpyinfo
-queryExtensions).
"""
import re
import sys

GET_INPUT_FOCUS = 43
SHM_PUT_IMAGE = 3

trace, seconds, shm_opcode = sys.argv[1], float(sys.argv[2]), int(sys.argv[3])
writes = []  # (time, bytes)
end = 0.0
for line in open(trace, encoding="latin-1"):
    fields = line.split(maxsplit=2)
    if len(fields) < 3:
        continue
    at = float(fields[1])
    end = max(end, at)
    if not fields[2].startswith("writev(") or "= -1" in fields[2]:
        continue
    data = b"".join(bytes.fromhex(chunk.replace("\\x", ""))
                    for chunk in re.findall(r'iov_base="((?:\\x[0-9a-f]{2})*)"', fields[2]))
    writes.append((at, data))

counts = {"getinputfocus": 0, "shmputimage": 0}
for at, data in writes:
    if not end - 0.2 - seconds <= at < end - 0.2:
        continue
    # Requests lie back to back: opcode, one byte, length in 4-byte units
    # (0: a BIG-REQUESTS length follows).
    offset = 0
    while offset + 4 <= len(data):
        opcode, minor = data[offset], data[offset + 1]
        length = int.from_bytes(data[offset + 2:offset + 4], "little")
        if length == 0 and offset + 8 <= len(data):
            length = int.from_bytes(data[offset + 4:offset + 8], "little")
        if length == 0:
            break
        if opcode == GET_INPUT_FOCUS:
            counts["getinputfocus"] += 1
        elif opcode == shm_opcode and minor == SHM_PUT_IMAGE:
            counts["shmputimage"] += 1
        offset += 4 * length

print(" ".join(f"{name}={count / seconds:.2f}" for name, count in counts.items()))
