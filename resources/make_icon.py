#!/usr/bin/env python3
"""Draws the program's icon and writes resources/vantrelle.ico (the build uses the committed file).

A white "V" with a soft shadow on a rounded square shaded from teal to deep blue, rendered at
16x16, 32x32 and 48x48 as 32-bit images with an alpha channel. Standard library only, and the
output is the same byte for byte on every run, so a re-run shows up in version control only when
the drawing changed.

    python3 resources/make_icon.py [output.ico] [--preview preview.png]
"""

import os
import struct
import sys
import zlib

SIZES = (16, 32, 48)
SAMPLES = 4  # per axis: 16 samples a pixel smooth the edges
PREVIEW_SIZE = 192

TOP_LEFT = (0x2B, 0xC0, 0xC4)      # teal
BOTTOM_RIGHT = (0x1A, 0x34, 0x8E)  # deep blue
MARK = (0xFF, 0xFF, 0xFF)
SHADOW = (0x0A, 0x16, 0x40)

CORNER_RADIUS = 0.22
# The V as two strokes with round ends, in the unit square (y down).
V_LEFT, V_BOTTOM, V_RIGHT = (0.25, 0.24), (0.50, 0.78), (0.75, 0.24)
STROKE = 0.15
SHADOW_OFFSET = 0.035
SHADOW_ALPHA = 0.45


def in_rounded_square(x, y):
    # Distance from the square shrunk by the radius, compared with the radius.
    cx = min(max(x, CORNER_RADIUS), 1.0 - CORNER_RADIUS)
    cy = min(max(y, CORNER_RADIUS), 1.0 - CORNER_RADIUS)
    return (x - cx) ** 2 + (y - cy) ** 2 <= CORNER_RADIUS ** 2


def near_segment(x, y, a, b, half_width):
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    t = ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)
    t = min(max(t, 0.0), 1.0)
    px, py = ax + t * dx, ay + t * dy
    return (x - px) ** 2 + (y - py) ** 2 <= half_width ** 2


def in_v(x, y):
    half = STROKE / 2
    return near_segment(x, y, V_LEFT, V_BOTTOM, half) or near_segment(x, y, V_BOTTOM, V_RIGHT, half)


def mix(a, b, t):
    return tuple(p + (q - p) * t for p, q in zip(a, b))


def sample(x, y):
    """Straight colour and alpha (0..1) of one point."""
    if not in_rounded_square(x, y):
        return (0.0, 0.0, 0.0), 0.0
    color = mix(TOP_LEFT, BOTTOM_RIGHT, (x + y) / 2)
    if in_v(x - SHADOW_OFFSET, y - SHADOW_OFFSET):
        color = mix(color, SHADOW, SHADOW_ALPHA)
    if in_v(x, y):
        color = MARK
    return color, 1.0


def render(size):
    """Rows top to bottom of (r, g, b, a) bytes."""
    rows = []
    step = 1.0 / (size * SAMPLES)
    for py in range(size):
        row = []
        for px in range(size):
            red = green = blue = alpha = 0.0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px * SAMPLES + sx + 0.5) * step
                    y = (py * SAMPLES + sy + 0.5) * step
                    (r, g, b), a = sample(x, y)
                    red += r * a
                    green += g * a
                    blue += b * a
                    alpha += a
            if alpha == 0:
                row.append((0, 0, 0, 0))
            else:
                # Averaged premultiplied, stored straight, as icons keep it.
                row.append((round(red / alpha), round(green / alpha), round(blue / alpha),
                            round(255 * alpha / (SAMPLES * SAMPLES))))
        rows.append(row)
    return rows


def icon_image(rows):
    """One icon image: BITMAPINFOHEADER (double height: colour plus mask), BGRA rows bottom to
    top, then the 1-bit mask (set where fully transparent), rows padded to 32 bits."""
    size = len(rows)
    mask_stride = ((size + 31) // 32) * 4
    pixels = bytearray()
    mask = bytearray()
    for row in reversed(rows):
        mask_row = bytearray(mask_stride)
        for x, (r, g, b, a) in enumerate(row):
            pixels += bytes((b, g, r, a))
            if a == 0:
                mask_row[x // 8] |= 0x80 >> (x % 8)
        mask += mask_row
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0,
                         len(pixels) + len(mask), 0, 0, 0, 0)
    return header + bytes(pixels) + bytes(mask)


def icon_file(images):
    """ICONDIR, one ICONDIRENTRY per image, then the images."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = len(out) + 16 * len(images)
    data = b""
    for size, image in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
        data += image
    return out + data


def png(rows):
    """A PNG of the rendered rows, to look at the drawing."""
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    raw = b"".join(b"\0" + bytes(v for pixel in row for v in pixel) for row in rows)
    header = struct.pack(">IIBBBBB", len(rows[0]), len(rows), 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def main(argv):
    args = list(argv[1:])
    preview = None
    if "--preview" in args:
        at = args.index("--preview")
        preview = args[at + 1]
        del args[at:at + 2]
    output = args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                               "vantrelle.ico")
    rendered = {size: render(size) for size in SIZES}
    with open(output, "wb") as f:
        f.write(icon_file([(size, icon_image(rendered[size])) for size in SIZES]))
    if preview:
        with open(preview, "wb") as f:
            f.write(png(render(PREVIEW_SIZE)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
