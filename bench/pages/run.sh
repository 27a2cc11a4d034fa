#!/usr/bin/env bash
# Page benchmark: 50 pages of the R reference manual (Debian's r-doc-pdf) drawn at
# 1000 px through the page endpoint of the built server, side by side in one run with
# `mutool draw -w 1000` on the same pages.
#
#   bench/pages/run.sh [BUILD_DIR]        (default: build)
# The PDF is fetched into $TESSARO_BENCH_DIR (default ~/.cache/tessaro-bench). Without
# it, or without mutool, the benchmark is skipped with a message.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$top/build}"
work="${TESSARO_BENCH_DIR:-$HOME/.cache/tessaro-bench}"

command -v mutool >/dev/null || { echo "pages bench skipped: mutool not installed (Debian's mupdf-tools)"; exit 0; }
if ! pdf="$("$top/bench/support/refman.sh" "$work")"; then
  echo "pages bench skipped: refman.pdf unavailable"
  exit 0
fi
ninja -C "$build" pages_bench >/dev/null
"$build/bench/pages/pages_bench" "$pdf" 50 mutool
