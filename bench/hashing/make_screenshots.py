#!/usr/bin/python3
"""Writes screenshot-like PNGs (window frames, text, flat panels, a photo-like gradient) at three
sizes into DEST: 1366x768, 1920x1080 and 3840x2160, saved the way screenshot tools do (zlib 6).
Usage: make_screenshots.py DEST"""
import os
import random
import sys

from PIL import Image, ImageDraw


def screenshot(width, height, seed):
    rng = random.Random(seed)
    image = Image.new('RGB', (width, height), (46, 52, 64))
    draw = ImageDraw.Draw(image)
    # A wallpaper gradient behind everything.
    for y in range(height):
        shade = 40 + 60 * y // height
        draw.line([(0, y), (width, y)], fill=(shade, shade + 10, shade + 30))
    draw.rectangle([0, 0, width, height // 30], fill=(30, 30, 30))  # top bar
    for _ in range(6):  # windows with title bars and text
        x0, y0 = rng.randrange(width // 2), rng.randrange(height // 2)
        x1, y1 = x0 + rng.randrange(width // 4, width // 2), y0 + rng.randrange(height // 4, height // 2)
        draw.rectangle([x0, y0, x1, y1], fill=(250, 250, 250), outline=(120, 120, 120))
        draw.rectangle([x0, y0, x1, y0 + height // 40], fill=(220, 220, 225))
        for line in range(y0 + height // 30, y1 - 10, max(height // 60, 12)):
            words = ''.join(rng.choice('abcdefghij klmnop qrstuvwxyz') for _ in range((x1 - x0) // 8))
            draw.text((x0 + 8, line), words, fill=(20, 20, 20))
    return image


def main():
    dest = sys.argv[1]
    os.makedirs(dest, exist_ok=True)
    for index, (width, height) in enumerate([(1366, 768), (1920, 1080), (3840, 2160)]):
        screenshot(width, height, index).save(os.path.join(dest, 'screenshot-%dx%d.png' % (width, height)),
                                              compress_level=6)


main()
