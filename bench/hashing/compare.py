#!/usr/bin/python3
"""Side by side over the corpus, CPU time per image (best of RUNS): this agent's dHash,
the decoding floor (zlib inflating a PNG's image data alone; djpeg decoding a JPEG to /dev/null),
a PIL dhash (convert('L').resize((9, 8), LANCZOS)), PIL's decode alone, and vipsthumbnail -s '9x8!'.
Usage: compare.py DHASH_CPU_BINARY CORPUS_DIR [RUNS]"""
import os
import resource
import subprocess
import sys
import tempfile
import struct
import time
import zlib

from PIL import Image


def png_idat(path):
    with open(path, 'rb') as f:
        data = f.read()
    at, parts = 8, []
    while at + 8 <= len(data):
        length, kind = struct.unpack('>I4s', data[at:at + 8])
        if kind == b'IDAT':
            parts.append(data[at + 8:at + 8 + length])
        at += 12 + length
    return b''.join(parts)


def inflate_cpu(path, runs):
    idat = png_idat(path)
    best = float('inf')
    for _ in range(runs):
        start = time.process_time()
        zlib.decompress(idat)
        best = min(best, time.process_time() - start)
    return best * 1e3


def child_cpu(argv, runs):
    best = float('inf')
    for _ in range(runs):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        best = min(best, (after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime))
    return best * 1e3


def floor_cpu(path, runs):
    """The decoding floor with the libraries at hand, or None for other formats."""
    with open(path, 'rb') as f:
        head = f.read(8)
    if head.startswith(b'\x89PNG'):
        return inflate_cpu(path, runs)
    if head.startswith(b'\xff\xd8'):
        return child_cpu(['djpeg', '-outfile', '/dev/null', path], runs)
    return None


def pil_dhash(path):
    image = Image.open(path).convert('L').resize((9, 8), Image.LANCZOS)
    px = list(image.getdata())
    bits = 0
    for r in range(8):
        for c in range(8):
            if px[r * 9 + c] > px[r * 9 + c + 1]:
                bits |= 1 << (8 * r + c)
    return '%016x' % bits


def pil_decode(path):
    image = Image.open(path)
    image.load()


def best_cpu(function, path, runs):
    best = float('inf')
    for _ in range(runs):
        start = time.process_time()
        function(path)
        best = min(best, time.process_time() - start)
    return best * 1e3


def vips_cpu(path, runs, out):
    return child_cpu(['vipsthumbnail', '-s', '9x8!', '-o', out, path], runs)


def main():
    binary, corpus = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    files = sorted(os.path.join(corpus, f) for f in os.listdir(corpus))
    agent = {}
    lines = subprocess.run([binary, str(runs)] + files, check=True, capture_output=True, text=True).stdout
    for line in lines.splitlines():
        path, ms, hash_ = line.split('\t')
        agent[path] = (float(ms), hash_)
    out = os.path.join(tempfile.mkdtemp(), 't.png')
    # vipsthumbnail's own start-up, measured on the smallest image, for reading its column.
    startup = vips_cpu(min(files, key=os.path.getsize), runs, out)
    header = '%-34s %10s %10s %10s %10s %10s  %-16s %-16s' % ('image', 'agent_ms', 'floor_ms', 'pil_dh_ms',
                                                               'pil_dec_ms', 'vips_ms', 'agent_hash', 'pil_hash')
    print(header)
    totals = [0.0, 0.0, 0.0, 0.0]
    floors = {'png': [0.0, 0.0], 'jpeg': [0.0, 0.0]}  # agent, floor
    for path in files:
        floor = floor_cpu(path, runs)
        row = [agent[path][0], best_cpu(pil_dhash, path, runs), best_cpu(pil_decode, path, runs),
               vips_cpu(path, runs, out)]
        totals = [t + v for t, v in zip(totals, row)]
        if floor is not None:
            kind = 'png' if path.endswith('.png') else 'jpeg'
            floors[kind][0] += row[0]
            floors[kind][1] += floor
        print('%-34s %10.1f %10s %10.1f %10.1f %10.1f  %-16s %-16s' % (
            (os.path.basename(path), row[0], '-' if floor is None else '%.1f' % floor) + tuple(row[1:]) +
            (agent[path][1], pil_dhash(path))))
    n = len(files)
    print('%-34s %10.1f %10s %10.1f %10.1f %10.1f' % (('TOTAL (%d images)' % n, totals[0], '-') + tuple(totals[1:])))
    print('%-34s %10.1f %10s %10.1f %10.1f %10.1f' % (('mean per image', totals[0] / n, '-') +
                                                       tuple(t / n for t in totals[1:])))
    print('vipsthumbnail start-up (smallest image): %.1f ms per call; vips total without it: %.1f ms'
          % (startup, totals[3] - n * startup))
    print('agent / PIL dhash: %.2f; agent / PIL decode: %.2f; agent / vips: %.2f'
          % (totals[0] / totals[1], totals[0] / totals[2], totals[0] / totals[3]))
    for kind, (spent, floor) in floors.items():
        if floor > 0:
            print('%s files: agent %.1f ms, floor %.1f ms: %.2fx the floor' % (kind, spent, floor, spent / floor))


main()
