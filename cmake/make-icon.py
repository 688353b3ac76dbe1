"""Writes Kestova's icon: two modules joined by one call. Standard library only.

    make-icon.py OUT.ico

The picture has four colours and hard edges, so every size is exact in a 16-colour palette:
16 and 32 pixels as 4-bit bitmaps (what every loader reads, and what the program loads at 100 %),
the sizes for 125 to 200 % and Explorer's largest (which it also scales down for the views
between) as palette PNGs, which Windows reads in
icons since Vista. The same bytes come out on every run.
"""
import struct
import sys
import zlib

BITMAP_SIZES = [16, 32]
PNG_SIZES = [20, 24, 40, 48, 64, 256]


def pixel(x, y, n):
    """The colour (B, G, R, A) of pixel x, y (from the top left) of an n by n image."""
    s = n / 32.0
    # a rounded tile
    r = 6 * s
    cx = min(max(x + 0.5, r), n - r)
    cy = min(max(y + 0.5, r), n - r)
    if (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 > r * r:
        return (0, 0, 0, 0)
    u, v = x / s, y / s
    if 5 <= u < 13 and 11 <= v < 21:
        return (255, 255, 255, 255)          # the program
    if 19 <= u < 27 and 11 <= v < 21:
        return (40, 160, 250, 255)           # the library
    if 13 <= u < 19 and 15 <= v < 17:
        return (255, 255, 255, 255)          # the call between them
    return (150, 90, 30, 255)                # the tile


PALETTE = [(0, 0, 0, 0), (255, 255, 255, 255), (40, 160, 250, 255), (150, 90, 30, 255)]


def indices(n):
    """The image as palette indices, rows from the top."""
    return [[PALETTE.index(pixel(x, y, n)) for x in range(n)] for y in range(n)]


def bitmap(n):
    """A 4-bit icon image: header, 16 colours, colour bits and the transparency mask, bottom-up."""
    rows = indices(n)
    stride, mask_stride = ((n * 4 + 31) // 32) * 4, ((n + 31) // 32) * 4
    colour, mask = b"", b""
    for row in reversed(rows):
        packed = bytearray(stride)
        bits = bytearray(mask_stride)
        for x, i in enumerate(row):
            packed[x // 2] |= i << (4 if x % 2 == 0 else 0)
            if PALETTE[i][3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        colour += bytes(packed)
        mask += bytes(bits)
    header = struct.pack("<IiiHHIIiiII", 40, n, 2 * n, 1, 4, 0, len(colour) + len(mask), 0, 0, 16, 0)
    palette = b"".join(struct.pack("4B", b, g, r, 0) for b, g, r, _ in PALETTE) + bytes(4 * (16 - len(PALETTE)))
    return header + palette + colour + mask


def png(n):
    """An 8-bit palette PNG with the palette's transparency."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = b"".join(b"\0" + bytes(row) for row in indices(n))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", n, n, 8, 3, 0, 0, 0)) +
            chunk(b"PLTE", b"".join(bytes((r, g, b)) for b, g, r, _ in PALETTE)) +
            chunk(b"tRNS", bytes(a for *_, a in PALETTE)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main(path):
    images = [(n, 16, 4, bitmap(n)) for n in BITMAP_SIZES] + [(n, 0, 32, png(n)) for n in PNG_SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for n, colours, bits, data in images:
        out += struct.pack("<BBBBHHII", n % 256, n % 256, colours, 0, 1, bits, len(data), offset)
        offset += len(data)
    with open(path, "wb") as f:
        f.write(out + b"".join(data for *_, data in images))


if __name__ == "__main__":
    main(sys.argv[1])
