#!/usr/bin/python3
"""Side by side over the corpus, CPU time per image (best of RUNS): this agent's dHash,
a PIL dhash (convert('L').resize((9, 8), LANCZOS)), PIL's decode alone, and vipsthumbnail -s '9x8!'.
Usage: compare.py DHASH_CPU_BINARY CORPUS_DIR [RUNS]"""
import os
import resource
import subprocess
import sys
import tempfile
import time

from PIL import Image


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
    best = float('inf')
    for _ in range(runs):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        subprocess.run(['vipsthumbnail', '-s', '9x8!', '-o', out, path], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        best = min(best, (after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime))
    return best * 1e3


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
    header = '%-34s %10s %10s %10s %10s  %-16s %-16s' % ('image', 'agent_ms', 'pil_dh_ms', 'pil_dec_ms', 'vips_ms',
                                                          'agent_hash', 'pil_hash')
    print(header)
    totals = [0.0, 0.0, 0.0, 0.0]
    for path in files:
        row = [agent[path][0], best_cpu(pil_dhash, path, runs), best_cpu(pil_decode, path, runs),
               vips_cpu(path, runs, out)]
        totals = [t + v for t, v in zip(totals, row)]
        print('%-34s %10.1f %10.1f %10.1f %10.1f  %-16s %-16s' % ((os.path.basename(path),) + tuple(row) +
                                                                  (agent[path][1], pil_dhash(path))))
    n = len(files)
    print('%-34s %10.1f %10.1f %10.1f %10.1f' % (('TOTAL (%d images)' % n,) + tuple(totals)))
    print('%-34s %10.1f %10.1f %10.1f %10.1f' % (('mean per image',) + tuple(t / n for t in totals)))
    print('vipsthumbnail start-up (smallest image): %.1f ms per call; vips total without it: %.1f ms'
          % (startup, totals[3] - n * startup))
    print('agent vs PIL dhash: %.2fx faster; agent vs PIL decode: %.2fx; agent vs vips: %.2fx'
          % (totals[1] / totals[0], totals[2] / totals[0], totals[3] / totals[0]))


main()
