"""Writes Kestova's icon: two modules joined by one call. Standard library only.

    make-icon.py OUT.ico
"""
import struct
import sys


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


def image(n):
    rows = []
    for y in reversed(range(n)):             # bottom-up, as in a BMP
        rows.append(b"".join(struct.pack("4B", *pixel(x, y, n)) for x in range(n)))
    mask_row = ((n + 31) // 32) * 4
    header = struct.pack("<IiiHHIIiiII", 40, n, 2 * n, 1, 32, 0, n * n * 4 + mask_row * n, 0, 0, 0, 0)
    return header + b"".join(rows) + bytes(mask_row * n)


def main(path):
    sizes = [16, 32, 48]
    images = [image(n) for n in sizes]
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for n, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", n, n, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(path, "wb") as f:
        f.write(out + b"".join(images))


if __name__ == "__main__":
    main(sys.argv[1])
