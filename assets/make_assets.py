#!/usr/bin/env python3
"""Draws the library's own art and writes it as C++ arrays, in the form the code uses.

The library carries its images inside itself (no files at run time), so this script is run by a
developer after changing the art, never by the build:

    python3 assets/make_assets.py                 # rewrites src/ui/assets/embedded_art.cpp
    python3 assets/make_assets.py --preview DIR   # also writes the files, for looking at them

Everything is drawn from code and simple pixel maps: the product icon (32 x 32, one transparent
colour), the toolbox bitmap (16 x 15, a 24-bit BMP file: the component's bitmap resource), the
link cursor (32 x 32, transparent background, hot spot at 12, 4) and the maker's logo (100 x 41).
The icon, the cursor and the logo are written as their pixels (palette indices) and palettes,
which the library only has to look up; --preview also writes them as GIF files.
"""

import shutil
import subprocess
import argparse
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUTPUT = os.path.join(HERE, "..", "src", "ui", "assets", "embedded_art.cpp")


# --- A tiny canvas of palette indices ------------------------------------------------------------

class Canvas:
    def __init__(self, width, height, fill=0):
        self.width = width
        self.height = height
        self.px = [[fill] * width for _ in range(height)]

    def set(self, x, y, c):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.px[y][x] = c

    def rect(self, x0, y0, x1, y1, c):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.set(x, y, c)

    def frame(self, x0, y0, x1, y1, c):
        for x in range(x0, x1 + 1):
            self.set(x, y0, c)
            self.set(x, y1, c)
        for y in range(y0, y1 + 1):
            self.set(x0, y, c)
            self.set(x1, y, c)

    def line(self, x0, y0, x1, y1, c):
        dx, dy = abs(x1 - x0), -abs(y1 - y0)
        sx, sy = (1 if x0 < x1 else -1), (1 if y0 < y1 else -1)
        err = dx + dy
        while True:
            self.set(x0, y0, c)
            if x0 == x1 and y0 == y1:
                return
            e2 = 2 * err
            if e2 >= dy:
                err += dy
                x0 += sx
            if e2 <= dx:
                err += dx
                y0 += sy

    def node(self, cx, cy, fill, outline):
        """A 5 x 5 dot with rounded corners."""
        for dy in range(-2, 3):
            for dx in range(-2, 3):
                if abs(dx) == 2 and abs(dy) == 2:
                    continue
                edge = abs(dx) == 2 or abs(dy) == 2
                self.set(cx + dx, cy + dy, outline if edge else fill)

    def pixmap(self, x0, y0, rows, colours):
        for dy, row in enumerate(rows):
            for dx, ch in enumerate(row):
                if ch in colours:
                    self.set(x0 + dx, y0 + dy, colours[ch])


# --- The art ---------------------------------------------------------------------------------------

# Palette shared by the icon and the toolbox bitmap. Index 0 is the icon's transparent colour.
PALETTE = [
    (255, 0, 255),    # 0 transparent (never seen)
    (32, 36, 48),     # 1 outline
    (31, 78, 154),    # 2 dark blue
    (168, 200, 240),  # 3 light blue
    (46, 125, 50),    # 4 dark green
    (185, 228, 187),  # 5 light green
    (245, 124, 0),    # 6 orange
    (255, 255, 255),  # 7 white
    (192, 192, 192),  # 8 toolbox grey
    (90, 90, 90),     # 9 grey (tree edges)
]


def draw_card(c, x0, y0, x1, y1, edge, fill, node):
    """A card with cut corners holding a three-node tree: one object graph."""
    c.rect(x0 + 1, y0 + 1, x1 - 1, y1 - 1, fill)
    for x in range(x0 + 1, x1):
        c.set(x, y0, 1)
        c.set(x, y1, 1)
    for y in range(y0 + 1, y1):
        c.set(x0, y, 1)
        c.set(x1, y, 1)
    cx = (x0 + x1) // 2
    top, bottom = y0 + 5, y1 - 4
    left, right = x0 + 5, x1 - 5
    c.line(cx, top, left, bottom, 9)
    c.line(cx, top, right, bottom, 9)
    for (x, y) in ((cx, top), (left, bottom), (right, bottom)):
        c.node(x, y, node, edge)


def product_icon():
    c = Canvas(32, 32, 0)
    draw_card(c, 1, 1, 19, 19, 2, 3, 7)
    draw_card(c, 12, 12, 30, 30, 4, 5, 7)
    # An arrow from the first graph to its copy.
    c.line(22, 4, 27, 9, 6)
    c.line(22, 5, 26, 9, 6)
    c.rect(24, 9, 28, 10, 6)
    c.rect(27, 6, 28, 10, 6)
    return c


def toolbox_bitmap():
    c = Canvas(16, 15, 8)
    c.rect(1, 1, 9, 8, 3)
    c.frame(1, 1, 9, 8, 1)
    c.set(5, 3, 2)
    c.set(3, 6, 2)
    c.set(7, 6, 2)
    c.rect(6, 6, 14, 13, 5)
    c.frame(6, 6, 14, 13, 1)
    c.set(10, 8, 4)
    c.set(8, 11, 4)
    c.set(12, 11, 4)
    c.set(11, 2, 6)
    c.set(12, 3, 6)
    c.set(13, 4, 6)
    return c


CURSOR_ROWS = [
    "............XX",
    "...........XooX",
    "...........XooX",
    "...........XooX",
    "...........XooX",
    "...........XooXXX",
    "...........XooXooXXX",
    "...........XooXooXooXXX",
    "...........XooXooXooXooX",
    "........XX.XooXooXooXooX",
    ".......XooXXooooooooooooX",
    ".......XoooXooooooooooooX",
    "........XoooooooooooooooX",
    "........XoooooooooooooooX",
    ".........XooooooooooooooX",
    ".........XoooooooooooooX",
    "..........XooooooooooooX",
    "...........XooooooooooX",
    "...........XXXXXXXXXXXX",
]


def link_cursor():
    # 0 transparent, 1 black, 2 white; the index finger's tip is the hot spot (12, 4).
    c = Canvas(32, 32, 0)
    c.pixmap(0, 3, CURSOR_ROWS, {"X": 1, "o": 2})
    return c


FONT = {
    "R": ["XXXX.", "X...X", "X...X", "XXXX.", "X.X..", "X..X.", "X...X"],
    "E": ["XXXXX", "X....", "X....", "XXXX.", "X....", "X....", "XXXXX"],
    "P": ["XXXX.", "X...X", "X...X", "XXXX.", "X....", "X....", "X...."],
    "L": ["X....", "X....", "X....", "X....", "X....", "X....", "XXXXX"],
    "I": [".XXX.", "..X..", "..X..", "..X..", "..X..", "..X..", ".XXX."],
    "C": [".XXX.", "X...X", "X....", "X....", "X....", "X...X", ".XXX."],
    "O": [".XXX.", "X...X", "X...X", "X...X", "X...X", "X...X", ".XXX."],
    "D": ["XXXX.", "X...X", "X...X", "X...X", "X...X", "X...X", "XXXX."],
    "Y": ["X...X", "X...X", ".X.X.", "..X..", "..X..", "..X..", "..X.."],
    " ": [".....", ".....", ".....", ".....", ".....", ".....", "....."],
}


def draw_text(c, x, y, text, colour, scale):
    for ch in text:
        for dy, row in enumerate(FONT[ch]):
            for dx, bit in enumerate(row):
                if bit == "X":
                    c.rect(x + dx * scale, y + dy * scale, x + dx * scale + scale - 1,
                           y + dy * scale + scale - 1, colour)
        x += 6 * scale


LOGO_PALETTE = [
    (31, 58, 95),     # 0 navy
    (255, 255, 255),  # 1 white
    (245, 124, 0),    # 2 orange
    (168, 200, 240),  # 3 light blue
    (20, 38, 64),     # 4 dark navy (frame)
]


def maker_logo():
    c = Canvas(100, 41, 0)
    c.frame(0, 0, 99, 40, 4)
    draw_text(c, 3, 5, "REPLICOR", 1, 2)
    draw_text(c, 24, 25, "DEEP COPY", 3, 1)
    c.rect(24, 35, 75, 36, 2)
    return c


# --- Encoders --------------------------------------------------------------------------------------

def lzw_compress(indices, min_code_size):
    clear = 1 << min_code_size
    end = clear + 1
    bits = bytearray()
    acc, nacc = 0, 0

    def emit(code, size):
        nonlocal acc, nacc
        acc |= code << nacc
        nacc += size
        while nacc >= 8:
            bits.append(acc & 0xFF)
            acc >>= 8
            nacc -= 8

    def fresh():
        return {(i,): i for i in range(clear)}, min_code_size + 1, end + 1

    table, size, next_code = fresh()
    emit(clear, size)
    prefix = (indices[0],)
    for px in indices[1:]:
        grown = prefix + (px,)
        if grown in table:
            prefix = grown
            continue
        emit(table[prefix], size)
        if next_code < 4096:
            table[grown] = next_code
            next_code += 1
            # The decoder adds each entry one code later, so it widens one code later too.
            if next_code > (1 << size) and size < 12:
                size += 1
        else:
            emit(clear, size)
            table, size, next_code = fresh()
        prefix = (px,)
    emit(table[prefix], size)
    emit(end, size)
    if nacc:
        bits.append(acc & 0xFF)
    return bytes(bits)


def gif(canvas, palette, transparent=None):
    depth = 1
    while (1 << depth) < len(palette):
        depth += 1
    entries = 1 << depth
    out = bytearray(b"GIF89a")
    out += struct.pack("<HHBBB", canvas.width, canvas.height, 0x80 | ((depth - 1) << 4) | (depth - 1),
                       0, 0)
    for i in range(entries):
        out += bytes(palette[i] if i < len(palette) else (0, 0, 0))
    if transparent is not None:
        out += bytes([0x21, 0xF9, 4, 0x01, 0, 0, transparent, 0])
    out += b"\x2c" + struct.pack("<HHHHB", 0, 0, canvas.width, canvas.height, 0)
    min_code_size = max(2, depth)
    data = lzw_compress([c for row in canvas.px for c in row], min_code_size)
    out.append(min_code_size)
    for i in range(0, len(data), 255):
        block = data[i:i + 255]
        out.append(len(block))
        out += block
    out += b"\x00\x3b"
    return bytes(out)


def bmp24(canvas, palette):
    row_bytes = (canvas.width * 3 + 3) & ~3
    pixels = bytearray()
    for y in reversed(range(canvas.height)):
        row = bytearray()
        for x in range(canvas.width):
            r, g, b = palette[canvas.px[y][x]]
            row += bytes((b, g, r))
        row += bytes(row_bytes - len(row))
        pixels += row
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, canvas.width, canvas.height, 1, 24, 0, len(pixels), 2835,
                       2835, 0, 0)
    return header + info + bytes(pixels)


# --- Output ----------------------------------------------------------------------------------------

def indexed(name, canvas, palette, transparent=None):
    """The C++ arrays and accessor of one palette image (replicor::IndexedImage)."""
    flat = bytes(c for row in canvas.px for c in row)
    assert max(flat) < len(palette)
    colours = bytes(v for rgb in palette for v in rgb)
    t = -1 if transparent is None else transparent
    return "\n\n".join([
        cpp_array(f"k{name}Palette", colours),
        cpp_array(f"k{name}Pixels", flat),
        f"constexpr IndexedImage k{name}{{{canvas.width}, {canvas.height}, k{name}Palette, "
        f"k{name}Pixels, {t}}};",
    ])


def cpp_array(name, data):
    lines = [f"constexpr std::uint8_t {name}[{len(data)}] = {{"]
    for i in range(0, len(data), 16):
        lines.append("    " + ", ".join(f"0x{b:02X}" for b in data[i:i + 16]) + ",")
    lines.append("};")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--preview", help="also write the image files into this directory")
    args = parser.parse_args()

    cursor_palette = [(255, 0, 255), (0, 0, 0), (255, 255, 255)]
    toolbox = bmp24(toolbox_bitmap(), PALETTE)

    source = f"""// Generated by assets/make_assets.py from the art drawn there; run it again to change the art.
#include <cstdint>  // the bytes

#include "replicor/assets.hpp"

namespace replicor {{
namespace {{

{indexed("ProductIcon", product_icon(), PALETTE, transparent=0)}

{cpp_array("kToolboxBitmapBmp", toolbox)}

{indexed("LinkCursor", link_cursor(), cursor_palette, transparent=0)}

{indexed("MakerLogo", maker_logo(), LOGO_PALETTE)}

}}  // namespace

const IndexedImage& ProductIconArt() noexcept {{ return kProductIcon; }}
std::span<const std::uint8_t> ToolboxBitmapBmp() noexcept {{ return kToolboxBitmapBmp; }}
const IndexedImage& LinkCursorArt() noexcept {{ return kLinkCursor; }}
const IndexedImage& MakerLogoArt() noexcept {{ return kMakerLogo; }}

}}  // namespace replicor
"""
    with open(OUTPUT, "w") as f:
        f.write(source)
    # The repository keeps every C++ file clang-formatted, generated ones included.
    if shutil.which("clang-format"):
        subprocess.run(["clang-format", "-i", OUTPUT], check=True)

    if args.preview:
        icon = gif(product_icon(), PALETTE, transparent=0)
        cursor = gif(link_cursor(), cursor_palette, transparent=0)
        logo = gif(maker_logo(), LOGO_PALETTE)
        os.makedirs(args.preview, exist_ok=True)
        for name, data in (("product_icon.gif", icon), ("toolbox.bmp", toolbox),
                           ("link_cursor.gif", cursor), ("maker_logo.gif", logo)):
            with open(os.path.join(args.preview, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
