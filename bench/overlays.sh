#!/usr/bin/env bash
# Runs the overlay figures on a private Xvfb (1280 x 800, no compositor) and stops it afterwards.
# Usage: bench/overlays.sh [build-dir]
set -euo pipefail
build=${1:-build}
"$(dirname "$0")/../script/virtual-display" "$build/bench/overlays_bench"
