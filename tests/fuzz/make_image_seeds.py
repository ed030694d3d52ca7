#!/usr/bin/env python3
# Writes the seed corpus of fuzz_image: tiny images in the formats the host reads. Run from
# this folder; the files it writes are kept in the repository. (The JPEG seed was written
# once with stb_image_write's stbi_write_jpg from a 4 x 3 gradient; Python's standard library
# has no JPEG encoder.)
import os
import struct
import zlib

W, H = 4, 3
RGB = bytes(v for y in range(H) for x in range(W) for v in (x * 60, y * 100, 200 - x * 40))


def write(name, data):
    os.makedirs("corpus/image", exist_ok=True)
    with open(os.path.join("corpus/image", name), "wb") as f:
        f.write(data)


def png(rgba):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    rows = b"".join(b"\x00" + rgba[y * W * 4 : (y + 1) * W * 4] for y in range(H))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def bmp():
    stride = (W * 3 + 3) & ~3
    rows = b"".join(
        b"".join(RGB[(y * W + x) * 3 : (y * W + x) * 3 + 3][::-1] for x in range(W)).ljust(stride, b"\0")
        for y in reversed(range(H)))
    header = struct.pack("<IiiHHIIiiII", 40, W, H, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", 14 + len(header) + len(rows), 0, 0, 14 + len(header)) + header + rows


def tga():
    pixels = b"".join(RGB[i * 3 : i * 3 + 3][::-1] for i in range(W * H))
    return struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, W, H, 24, 0x20) + pixels


rgba = b"".join(RGB[i * 3 : i * 3 + 3] + bytes([255 if i % 3 else 0]) for i in range(W * H))
write("rgba.png", png(rgba))
write("rgb.bmp", bmp())
write("rgb.tga", tga())
write("rgb.ppm", b"P6\n%d %d\n255\n" % (W, H) + RGB)
write("grey.pgm", b"P5 %d %d 255\n" % (W, H) + bytes(range(0, 240, 20)))
# A 2 x 2 GIF of four colours, its LZW data written out by hand.
write("four.gif", b"GIF89a\x02\x00\x02\x00\x81\x00\x00" + b"\xff\x00\x00\x00\xff\x00\x00\x00\xff\xff\xff\xff" +
      b"\x2c\x00\x00\x00\x00\x02\x00\x02\x00\x00\x02\x03\x44\x34\x05\x00\x3b")
# A picture far taller than wide, which the fit shrinks between side bars or crops.
write("tall.pgm", b"P5 1 40 255\n" + bytes(range(0, 240, 6)))


# Camera pictures with an orientation tag: TIFF data of one directory (a make, then the
# orientation), in a JPEG's Exif segment, a PNG's eXIf chunk and on its own.
def exif_tiff(big, value):
    e = ">" if big else "<"
    head = (b"MM\0*" if big else b"II*\0") + struct.pack(e + "I", 8)
    entries = struct.pack(e + "HHII", 0x010F, 2, 6, 0x40) + struct.pack(e + "HHIHH", 0x0112, 3, 1, value, 0)
    return head + struct.pack(e + "H", 2) + entries + struct.pack(e + "I", 0)


with open("corpus/image/grad.jpg", "rb") as f:
    jpeg = f.read()
app1 = b"Exif\0\0" + exif_tiff(False, 6)
write("exif-turned.jpg", jpeg[:2] + b"\xff\xe1" + struct.pack(">H", len(app1) + 2) + app1 + jpeg[2:])
plain = png(rgba)
exif = exif_tiff(True, 7)
write("exif-transversed.png", plain[:33] + struct.pack(">I", len(exif)) + b"eXIf" + exif +
      struct.pack(">I", zlib.crc32(b"eXIf" + exif)) + plain[33:])
write("exif.tiff", exif_tiff(False, 5))
