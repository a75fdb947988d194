#!/usr/bin/env bash
# Runs the overlay figures on a private Xvfb (1280 x 800, no compositor) and stops it afterwards.
# Usage: bench/overlays.sh [build-dir]
set -euo pipefail
build=${1:-build}
fifo=$(mktemp -u) && mkfifo "$fifo"
Xvfb -displayfd 4 -screen 0 1280x800x24 -nolisten tcp -noreset 4>"$fifo" 2>/dev/null &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -f "$fifo"' EXIT
read -r number <"$fifo"
DISPLAY=":$number" "$build/bench/overlays_bench"
