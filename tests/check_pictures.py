#!/usr/bin/python3
"""The README's pictures show something: each PNG has more than a handful of colours, and no one
colour covers nearly all of it (a picture taken before the window was painted is one colour).

    check_pictures.py PICTURE.png...
"""
import struct
import sys
import zlib
from collections import Counter

MIN_COLOURS = 16
MAX_SHARE = 0.95


def pixels(path):
    """The pixels of an 8-bit RGB or RGBA PNG that is not interlaced, as tuples."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG file")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise ValueError(f"depth {depth}, colour type {colour}, interlace {interlace}: not read here")
    step = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * step
    previous = bytearray(stride)
    result = []
    for row in range(height):
        kind = raw[row * (stride + 1)]
        line = bytearray(raw[row * (stride + 1) + 1:(row + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - step] if i >= step else 0
            b = previous[i]
            c = previous[i - step] if i >= step else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        result += [tuple(line[i:i + 3]) for i in range(0, stride, step)]
        previous = line
    return width, height, result


def main():
    failures = 0
    for path in sys.argv[1:]:
        try:
            width, height, found = pixels(path)
        except (OSError, ValueError, TypeError, zlib.error) as e:
            print(f"FAIL {path}: {e}")
            failures += 1
            continue
        counts = Counter(found)
        colour, most = counts.most_common(1)[0]
        share = most / len(found)
        print(f"{path}: {width} x {height}, {len(counts)} colours, {share:.0%} of it {colour}")
        if len(counts) < MIN_COLOURS or share > MAX_SHARE:
            print(f"FAIL {path}: expected at least {MIN_COLOURS} colours and no colour over {MAX_SHARE:.0%}, "
                  f"got {len(counts)} colours and {share:.0%} of {colour}")
            failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
