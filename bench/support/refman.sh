#!/usr/bin/env bash
# Prints the path of refman.pdf, the 2,415-page R reference manual of Debian's r-doc-pdf
# package, fetched on first use with apt-get download into the folder given (outside the
# source tree). Exits 1 with a message on standard error when it cannot be had.
#
#   bench/support/refman.sh DIR
set -euo pipefail
work="${1:?usage: refman.sh DIR}"
mkdir -p "$work"

find_pdf() { find "$work/pkg" -type f \( -name refman.pdf -o -name refman.pdf.gz \) 2>/dev/null | head -n1 || true; }

pdf="$(find_pdf)"
if [ -z "$pdf" ]; then
  if ! (cd "$work" && apt-get download r-doc-pdf >/dev/null 2>&1); then
    echo "refman.pdf unavailable: 'apt-get download r-doc-pdf' failed (no network or no such package)" >&2
    exit 1
  fi
  deb="$(ls "$work"/r-doc-pdf_*.deb | head -n1)"
  dpkg-deb -x "$deb" "$work/pkg"
  pdf="$(find_pdf)"
fi
[ -n "$pdf" ] || { echo "refman.pdf not found in r-doc-pdf" >&2; exit 1; }
# Debian may ship it compressed.
case "$pdf" in *.gz) gunzip -kf "$pdf"; pdf="${pdf%.gz}" ;; esac
echo "$pdf"
