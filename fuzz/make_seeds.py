#!/usr/bin/env python3
"""Writes the fuzzers' seed files: tiny PNGs and BMPs of every layout the readers know."""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(width, height, depth, colour, rows, extra=b"", interlace=0, idat_pieces=1):
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]
    passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
    raw = b""
    for x0, y0, dx, dy in passes if interlace else [(0, 0, 1, 1)]:
        w, h = (width - x0 + dx - 1) // dx, (height - y0 + dy - 1) // dy
        row_bytes = (max(w, 0) * channels * depth + 7) // 8
        for y in range(h if w > 0 else 0):
            kind = y % 5  # every filter type in turn
            raw += bytes([kind]) + bytes((rows(y, i) for i in range(row_bytes)))
    stream = zlib.compress(raw, 9)
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, interlace))
    out += extra
    step = max(1, len(stream) // idat_pieces + 1)
    for at in range(0, len(stream), step):
        out += chunk(b"IDAT", stream[at:at + step])
    return out + chunk(b"IEND", b"")


def pattern(y, i):
    return (y * 37 + i * 11 + (i * i) % 7) % 256


def profile():
    body = bytearray(132)
    struct.pack_into(">I", body, 0, 132)
    body[36:40] = b"acsp"
    return chunk(b"iCCP", b"seed\0\0" + zlib.compress(bytes(body)))


def pngs():
    for depth in (8, 16):
        for colour in (0, 2, 4, 6):
            yield f"d{depth}-c{colour}.png", png(7, 6, depth, colour, pattern)
    yield "profile.png", png(5, 4, 8, 2, pattern, profile())
    yield "pieces.png", png(9, 8, 8, 6, pattern, idat_pieces=4)
    yield "text.png", png(4, 3, 8, 0, pattern, chunk(b"tEXt", b"Comment\0seed"))
    yield "adam7.png", png(9, 9, 8, 2, pattern, interlace=1)
    yield "palette.png", png(6, 4, 4, 3, pattern, chunk(b"PLTE", bytes(range(48))))
    yield "key.png", png(4, 4, 8, 2, pattern, chunk(b"tRNS", b"\0\1\0\2\0\3"))
    yield "gray1.png", png(10, 3, 1, 0, pattern)


def bmp(width, height, bpp, pixels, compression=0, header=40, masks=b"", palette=b"", data_size=None):
    if header == 12:
        info = struct.pack("<IHHHH", 12, width, height & 0xFFFF, 1, bpp)
    else:
        info = struct.pack("<IiiHHIIiiII", header, width, height, 1, bpp, compression, len(pixels), 2835, 2835,
                           len(palette) // 4, 0)
        if header > 40:
            info += masks.ljust(header - 40, b"\0")
            masks = b""
    offset = 14 + len(info) + len(masks) + len(palette)
    head = b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset)
    return head + info + masks + palette + pixels


def rows_of(width, height, bpp):
    stride = (width * bpp + 31) // 32 * 4
    return b"".join(bytes(pattern(y, i) for i in range(stride)) for y in range(abs(height)))


def bmps():
    palette = b"".join(bytes((i * 16 % 256, i * 40 % 256, 255 - i, 0)) for i in range(16))
    for bpp in (1, 4, 8):
        yield f"p{bpp}.bmp", bmp(7, 5, bpp, rows_of(7, 5, bpp), palette=palette[: 4 * min(16, 1 << bpp)])
    for bpp in (16, 24, 32):
        yield f"rgb{bpp}.bmp", bmp(6, 4, bpp, rows_of(6, 4, bpp))
    yield "topdown.bmp", bmp(5, -3, 24, rows_of(5, 3, 24))
    yield "fields16.bmp", bmp(5, 3, 16, rows_of(5, 3, 16), 3, masks=struct.pack("<III", 0xF800, 0x07E0, 0x001F))
    yield "fields32-v4.bmp", bmp(4, 3, 32, rows_of(4, 3, 32), 6, header=108,
                                 masks=struct.pack("<IIII", 0xFF0000, 0xFF00, 0xFF, 0xFF000000))
    yield "os2.bmp", bmp(6, 3, 8, rows_of(6, 3, 8), header=12, palette=bytes(range(48)))
    # RLE8: a run, an absolute stretch, a delta, end of line, end of bitmap.
    rle8 = bytes([3, 1, 0, 3, 2, 3, 4, 0, 0, 2, 1, 1, 2, 5, 0, 0, 4, 6, 0, 1])
    yield "rle8.bmp", bmp(8, 4, 8, rle8, 1, palette=palette)
    rle4 = bytes([4, 0x12, 0, 5, 0x34, 0x56, 0x70, 0, 0, 0, 3, 0xAB, 0, 1])
    yield "rle4.bmp", bmp(9, 3, 4, rle4, 2, palette=palette)


for folder, files in (("png_corpus", pngs()), ("bmp_corpus", bmps())):
    for name, data in files:
        with open(os.path.join(HERE, folder, name), "wb") as f:
            f.write(data)
