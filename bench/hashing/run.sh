#!/bin/bash
# The dhash benchmark: fetches the corpus when missing, then measures this agent's dHash next to
# the decoding floor, a PIL dhash, PIL's decode alone and vipsthumbnail (CPU time per image, best
# of RUNS), the same over screenshots at three sizes, and the peak memory per format.
# Usage: bench/hashing/run.sh [BUILD_DIR] [RUNS]   (after `ninja -C BUILD_DIR dhash_cpu`)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
runs=${2:-3}
corpus=$build/corpus/corpus
if [ "$(ls "$corpus" 2>/dev/null | wc -l)" -lt 24 ]; then
  "$here/fetch_corpus.sh" "$build/corpus"
fi
echo "load average before: $(cat /proc/loadavg)"
/usr/bin/python3 "$here/compare.py" "$build/bench/dhash_cpu" "$corpus" "$runs"
echo
# Screenshots, which matter most, at three sizes.
shots=$build/corpus/screenshots
[ -f "$shots/screenshot-3840x2160.png" ] || /usr/bin/python3 "$here/make_screenshots.py" "$shots"
/usr/bin/python3 "$here/compare.py" "$build/bench/dhash_cpu" "$shots" "$runs"
echo "load average after: $(cat /proc/loadavg)"
echo
# Peak memory added by hashing the largest image of each format.
for f in patak-5120-rgba-icc.png elephants-5640.jpg volna-5120.jpg pixels-l-4096.webp qip-cx-animated.gif; do
  "$build/bench/dhash_cpu" --peak "$corpus/$f"
done
