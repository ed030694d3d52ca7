#!/usr/bin/env python3
# Writes the seed corpus of fuzz_record: host streams of picture records. Run from this
# folder; the files it writes are kept in the repository.
import os
import struct

HANDSHAKE = b"KQZ\x01001ENA"


def record(pixels, palette=None, crc_delta=0, field=None):
    palette = palette if palette is not None else bytes((i * 7) & 0x3F for i in range(768))
    body = palette + pixels
    field = field if field is not None else 768 + len(pixels)
    crc = (sum(body) + crc_delta) & 0xFFFFFFFF
    return struct.pack(">H", field) + body + struct.pack(">I", crc)


def write(name, data):
    os.makedirs("corpus/record", exist_ok=True)
    with open(os.path.join("corpus/record", name), "wb") as f:
        f.write(data)


small = bytes(range(100))
write("good_then_bad", HANDSHAKE + record(small) + b"\x01" + HANDSHAKE + record(small, crc_delta=1) + b"\x00")
write("noise_before_handshake", b"KQZKQZ\x01001EN" + b"\x13" + HANDSHAKE + record(b"") + b"\x01")
write("no_pixels_field", HANDSHAKE + record(b"", field=300) + b"\x01")
write("ff_ends_the_wait", b"xx\xff" + record(bytes(10)) + b"\x02")
write("too_large_cut_off", HANDSHAKE + struct.pack(">H", 0xFFFF) + bytes(1200))
