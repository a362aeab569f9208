#!/usr/bin/env python3
"""Draws the application icon and writes every file made from it into native/icons/:
32x32.png, 128x128.png, 128x128@2x.png, icon.ico and icon.icns.

The drawing below is the one source: a film strip in the accent colour (#F4B400) with a cross in
its frame, on the dark ground (#0E1116). Every shape is a rectangle in a unit square (the ground's
corners are rounded), so each pixel's colour is its exact share of each shape, at any size.

    python3 tools/make_icons.py
"""

import struct
import zlib
from pathlib import Path

GROUND = (0x0E, 0x11, 0x16)
ACCENT = (0xF4, 0xB4, 0x00)
CORNER = 0.18  # radius of the ground's corners

# (x0, y0, x1, y1, colour), painted in order over the ground.
SHAPES = [(0.26, 0.08, 0.74, 0.92, ACCENT)]  # the strip
for i in range(6):  # sprocket holes down both edges
    y = 0.13 + i * 0.13
    SHAPES.append((0.30, y, 0.36, y + 0.06, GROUND))
    SHAPES.append((0.64, y, 0.70, y + 0.06, GROUND))
SHAPES.append((0.40, 0.15, 0.60, 0.85, GROUND))  # the frame
SHAPES.append((0.475, 0.23, 0.525, 0.77, ACCENT))  # the cross: upright
SHAPES.append((0.425, 0.36, 0.575, 0.41, ACCENT))  # and beam


def overlap(a0, a1, b0, b1):
    return max(0.0, min(a1, b1) - max(a0, b0))


def ground_cover(px, py, step):
    """The share of the pixel inside the rounded square (sampled only near a corner)."""
    cx = min(max(px + step / 2, CORNER), 1 - CORNER)
    cy = min(max(py + step / 2, CORNER), 1 - CORNER)
    if abs(px + step / 2 - cx) < 1e-12 and abs(py + step / 2 - cy) < 1e-12:
        return 1.0
    n, inside = 6, 0
    for i in range(n):
        for j in range(n):
            x = px + (i + 0.5) * step / n
            y = py + (j + 0.5) * step / n
            qx = min(max(x, CORNER), 1 - CORNER)
            qy = min(max(y, CORNER), 1 - CORNER)
            if (x - qx) ** 2 + (y - qy) ** 2 <= CORNER * CORNER:
                inside += 1
    return inside / (n * n)


def render(size):
    """RGBA rows of the icon at size x size pixels."""
    step = 1.0 / size
    rows = []
    for r in range(size):
        py = r * step
        row = bytearray()
        for c in range(size):
            px = c * step
            colour = list(GROUND)
            for x0, y0, x1, y1, col in SHAPES:
                share = overlap(px, px + step, x0, x1) * overlap(py, py + step, y0, y1) / (step * step)
                if share > 0:
                    colour = [a + (b - a) * share for a, b in zip(colour, col)]
            alpha = ground_cover(px, py, step)
            row += bytes(round(v) for v in colour) + bytes([round(alpha * 255)])
        rows.append(bytes(row))
    return rows


def png(size):
    rows = render(size)
    raw = b"".join(b"\0" + row for row in rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def ico(images):
    """A Windows icon whose entries are PNG images (sizes up to 256)."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    return out + body


def icns(images):
    """A macOS icon whose entries are PNG images, by their type codes."""
    body = b"".join(kind + struct.pack(">I", 8 + len(data)) + data for kind, data in images)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def main():
    out = Path(__file__).resolve().parents[1] / "native" / "icons"
    out.mkdir(parents=True, exist_ok=True)
    sizes = {s: png(s) for s in (16, 32, 48, 64, 128, 256, 512)}
    (out / "32x32.png").write_bytes(sizes[32])
    (out / "128x128.png").write_bytes(sizes[128])
    (out / "128x128@2x.png").write_bytes(sizes[256])
    (out / "icon.ico").write_bytes(ico([(s, sizes[s]) for s in (16, 32, 48, 256)]))
    (out / "icon.icns").write_bytes(icns([(b"icp4", sizes[16]), (b"icp5", sizes[32]), (b"icp6", sizes[64]),
                                          (b"ic07", sizes[128]), (b"ic08", sizes[256]), (b"ic09", sizes[512])]))


if __name__ == "__main__":
    main()
