#!/usr/bin/env python3
"""Draws the programmer window's bitmaps (24-bit BMP) into this folder:
banner.bmp (the band across the top of the main window; its text is drawn by the window),
warning0.bmp ... warning8.bmp (the firmware-update animation: a warning triangle filling up,
the last one whole with its mark; white is transparent) and done.bmp (the picture shown when
the image is written), and for the driver library flash_download.bmp (the picture of its
"Flash Download Setup" dialog: code going down into a chip). Run it again after changing a drawing; the BMP files are kept in git."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def save(name, width, height, pixel):
    stride = (width * 3 + 3) & ~3
    rows = []
    for y in range(height - 1, -1, -1):
        row = bytearray()
        for x in range(width):
            r, g, b = pixel(x, y)
            row += bytes((b, g, r))
        row += b"\0" * (stride - width * 3)
        rows.append(bytes(row))
    data = b"".join(rows)
    head = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(head + info + data)


def mix(a, b, t):
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(3))


def banner():
    left, mid, right = (0x0A, 0x24, 0x6A), (0x1F, 0x5F, 0x9F), (0x3A, 0x9E, 0xC5)
    w, h = 640, 48
    light = (0xDD, 0xE8, 0xF5)

    def pixel(x, y):
        t = x / (w - 1)
        c = mix(left, mid, t / 0.6) if t < 0.6 else mix(mid, right, (t - 0.6) / 0.4)
        # A chip with four pins on each side, the product's mark.
        cx0, cy0, cx1, cy1 = 16, 8, 48, 40
        on_edge = (cx0 <= x <= cx1 and cy0 <= y <= cy1) and (
            x - cx0 < 2 or cx1 - x < 2 or y - cy0 < 2 or cy1 - y < 2)
        pin = any(abs(y - (13 + 7 * i)) <= 1 for i in range(4)) and (
            cx0 - 7 <= x < cx0 or cx1 < x <= cx1 + 7)
        core = cx0 + 9 <= x <= cx1 - 9 and cy0 + 9 <= y <= cy1 - 9
        if on_edge or pin:
            return light
        if core:
            return mix(c, light, 0.35)
        return c

    save("banner.bmp", w, h, pixel)


def inside(px, py, a, b, c):
    def side(p, q, r):
        return (p[0] - r[0]) * (q[1] - r[1]) - (q[0] - r[0]) * (p[1] - r[1])
    p = (px + 0.5, py + 0.5)
    d1, d2, d3 = side(p, a, b), side(p, b, c), side(p, c, a)
    neg = d1 < 0 or d2 < 0 or d3 < 0
    pos = d1 > 0 or d2 > 0 or d3 > 0
    return not (neg and pos)


def warning(frame):
    a, b, c = (20.5, 2), (39, 38), (2, 38)
    ai, bi, ci = (20.5, 7), (35, 35.5), (6, 35.5)
    red, dark, white = (0xE0, 0x20, 0x10), (0x40, 0x00, 0x00), (0xFF, 0xFF, 0xFF)
    level = 36 - 30 * frame / 8  # the fill rises from the base as the frames go on

    def pixel(x, y):
        if not inside(x, y, a, b, c):
            return white
        if not inside(x, y, ai, bi, ci):
            return dark
        if frame == 8 and 18 <= x <= 22 and (13 <= y <= 27 or 30 <= y <= 33):
            return white
        return red if y >= level else (0xF6, 0xF0, 0xE8)

    save("warning%d.bmp" % frame, 41, 41, pixel)


def done():
    green, white = (0x1E, 0x8C, 0x3A), (0xFF, 0xFF, 0xFF)

    def pixel(x, y):
        dx, dy = x - 20, y - 20
        if dx * dx + dy * dy > 19 * 19:
            return white
        # A check mark: two thick strokes.
        on = (abs((y - 22) - (x - 10)) <= 2 and 10 <= x <= 17) or (abs((y - 29) + (x - 17)) <= 2 and 16 <= x <= 31)
        return white if on else green

    save("done.bmp", 41, 41, pixel)


def flash_download():
    """A chip seen from above, its pins on both long sides, with a fat arrow coming down into it
    out of a stack of code lines: the program going into the flash."""
    w, h = 48, 64
    panel, edge = (0xFF, 0xFF, 0xFF), (0x7A, 0x8C, 0xA6)
    body, body_hi, pin = (0x2B, 0x2F, 0x36), (0x44, 0x4A, 0x55), (0xC8, 0xCC, 0xD2)
    arrow, arrow_dark = (0x1F, 0x7A, 0xD6), (0x12, 0x4F, 0x94)
    code = [(0x3A, 0x9E, 0x5C), (0xD8, 0x8A, 0x1C), (0x3A, 0x9E, 0x5C), (0x8E, 0x5C, 0xC8)]

    def pixel(x, y):
        # The panel: white with a thin frame and cut corners, so it sits on any dialog colour.
        if (x in (0, w - 1) and 1 <= y <= h - 2) or (y in (0, h - 1) and 1 <= x <= w - 2):
            return edge
        if (x, y) in ((0, 0), (w - 1, 0), (0, h - 1), (w - 1, h - 1)):
            return (0xEC, 0xE9, 0xD8)
        # Code lines at the top, of different lengths, like a listing.
        for i, length in enumerate((22, 16, 26, 12)):
            top = 5 + 4 * i
            if top <= y <= top + 1 and 24 - length // 2 <= x < 24 + length // 2:
                return code[i]
        # The arrow: a shaft, then a head whose tip touches the chip.
        cx = 23.5
        if 22 <= y <= 31 and abs(x - cx) <= 3:
            return arrow_dark if abs(x - cx) > 2 else arrow
        if 31 <= y <= 39 and abs(x - cx) <= 39 - y + 0.5:
            return arrow_dark if abs(x - cx) > 39 - y - 0.5 else arrow
        # The chip: a dark body with a notch and a pin-1 dot, pins on the left and right.
        bx0, by0, bx1, by1 = 13, 41, 34, 60
        if bx0 <= x <= bx1 and by0 <= y <= by1:
            if y == by0 and 21 <= x <= 26:
                return panel if x in (22, 23, 24, 25) else body
            if (x - 16) ** 2 + (y - 45) ** 2 <= 2:
                return body_hi
            return body_hi if y == by1 or x == bx1 else body
        for i in range(4):
            py = 43 + 5 * i
            if py <= y <= py + 1 and (8 <= x < bx0 or bx1 < x <= 39):
                return pin
        return panel

    save("flash_download.bmp", w, h, pixel)


if __name__ == "__main__":
    banner()
    for f in range(9):
        warning(f)
    done()
    flash_download()
