#!/bin/bash
# The dhash benchmark: fetches the corpus when missing, then measures this agent's dHash next to
# a PIL dhash, PIL's decode alone and vipsthumbnail (CPU time per image, best of RUNS), and the
# peak memory of hashing the 5640 x 3172 progressive JPEG.
# Usage: bench/hashing/run.sh [BUILD_DIR] [RUNS]   (after `ninja -C BUILD_DIR dhash_cpu`)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
runs=${2:-3}
corpus=$build/corpus/corpus
if [ "$(ls "$corpus" 2>/dev/null | wc -l)" -lt 24 ]; then
  "$here/fetch_corpus.sh" "$build/corpus"
fi
/usr/bin/python3 "$here/compare.py" "$build/bench/dhash_cpu" "$corpus" "$runs"
echo
elephants=$corpus/elephants-5640.jpg
"$build/bench/dhash_cpu" --peak "$elephants"
/usr/bin/python3 - "$elephants" <<'PY'
import sys
w, h = 5640, 3172
print('decoded RGB size %.1f MB; 1.5x = %.1f MB' % (w * h * 3 / 2**20, 1.5 * w * h * 3 / 2**20))
PY
