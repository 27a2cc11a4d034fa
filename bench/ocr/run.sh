#!/usr/bin/env bash
# OCR benchmark: 30 pages each of lshort-zh-cn.pdf (Debian's texlive-lang-chinese) and
# R-intro.pdf (r-doc-pdf) drawn into image-only PDFs, uploaded through the built
# server's endpoint, side by side in one run with the `tesseract` command on the same
# page images under OMP_THREAD_LIMIT=1.
#
#   bench/ocr/run.sh [BUILD_DIR] [PAGES]        (defaults: build, 30)
# The packages are fetched with apt-get download into $TESSARO_BOOKS_DIR (default
# ~/.cache/tessaro-test-books), outside the source tree, when the books are not there.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$top/build}"
pages="${2:-30}"
work="${TESSARO_BOOKS_DIR:-$HOME/.cache/tessaro-test-books}"
mkdir -p "$work"

command -v tesseract >/dev/null || { echo "ocr bench skipped: the tesseract command is missing (Debian's tesseract-ocr)"; exit 0; }

find_book() { find "$work/pkg" -type f \( -name "$1" -o -name "$1.gz" \) 2>/dev/null | head -n1 || true; }
book() {
  local name="$1" package="$2" pdf
  pdf="$(find_book "$name")"
  if [ -z "$pdf" ]; then
    if ! (cd "$work" && apt-get download "$package" >/dev/null 2>&1); then
      echo "ocr bench skipped: 'apt-get download $package' failed" >&2
      exit 0
    fi
    dpkg-deb -x "$(ls "$work"/"$package"_*.deb | head -n1)" "$work/pkg"
    pdf="$(find_book "$name")"
  fi
  [ -n "$pdf" ] || { echo "$name not found in $package" >&2; exit 1; }
  case "$pdf" in *.gz) gunzip -kf "$pdf"; pdf="${pdf%.gz}" ;; esac
  echo "$pdf"
}

zh="$(book lshort-zh-cn.pdf texlive-lang-chinese)"
en="$(book R-intro.pdf r-doc-pdf)"
ninja -C "$build" tessaro-server ocr_bench >/dev/null
export OMP_THREAD_LIMIT=1
"$build/bench/ocr/ocr_bench" "$zh" "$en" "$pages"
