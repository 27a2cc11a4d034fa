#!/usr/bin/env bash
# Ingest benchmark: the 2,415-page R reference manual (Debian's r-doc-pdf) through the
# real upload endpoint, next to mutool (the extraction floor), pdftotext and pypdf.
#
#   bench/ingest/run.sh [BUILD_DIR]        (default: build)
# The PDF is fetched (bench/support/refman.sh) into $TESSARO_BENCH_DIR (default
# /tmp/tessaro-bench-ingest), outside the source tree.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$top/build}"
work="${TESSARO_BENCH_DIR:-/tmp/tessaro-bench-ingest}"
mkdir -p "$work"

pdf="$("$top/bench/support/refman.sh" "$work")"
echo "pdf: $pdf ($(stat -c %s "$pdf") bytes, $(mutool info "$pdf" 2>/dev/null | awk '/^Pages:/{print $2}') pages)"

ninja -C "$build" tessaro-server ingest_bench >/dev/null

# Wall time of a command, in seconds, with its output thrown away.
timed() {
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }' 
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

mutool_s=$(timed mutool draw -q -F txt -o /dev/null "$pdf")
pdftotext_s=$(timed pdftotext "$pdf" /dev/null)
pypdf_s=$(timed /usr/bin/python3 "$top/bench/ingest/pypdf_extract.py" "$pdf")
server_out="$("$build/bench/ingest/ingest_bench" "$pdf" "$build/server/tessaro-server")"
echo "$server_out"
upload_s=$(echo "$server_out" | awk -F= '/^upload_seconds=/{print $2}')
rss=$(echo "$server_out" | awk -F= '/^peak_rss_mib_after_upload=/{print $2}')

printf '\n%-34s %10s\n' "extraction" "seconds"
printf '%-34s %10.2f\n' "tessaro upload (upload to answer)" "$upload_s"
printf '%-34s %10.2f\n' "mutool draw -F txt" "$mutool_s"
printf '%-34s %10.2f\n' "pdftotext" "$pdftotext_s"
printf '%-34s %10.2f\n' "pypdf (python3-pypdf)" "$pypdf_s"
echo
printf 'upload / mutool    = %.2f  (target <= 1.5)\n' "$(ratio "$upload_s" "$mutool_s")"
printf 'pdftotext / upload = %.2f  (target >= 3)\n' "$(ratio "$pdftotext_s" "$upload_s")"
printf 'pypdf / upload     = %.2f  (target >= 10)\n' "$(ratio "$pypdf_s" "$upload_s")"
printf 'peak server RSS    = %s MiB  (target < 400)\n' "$rss"
