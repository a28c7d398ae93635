#!/usr/bin/env bash
# Host time of `kssim win ... --screenshot X.png ksconfig`: RUNS times on a
# warm Windows (--prefix, after its first log-on), then once on a cold one
# (no --prefix: a fresh Windows for the run, made by wineboot; without a
# device node ksconfig's first window is its message). For each run: seconds
# until the picture was saved, and until kssim ended.
#
#   bench/screenshot-time.sh [RUNS]   (default 5)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-5}"
case "$runs" in '' | *[!0-9]*) echo "usage: bench/screenshot-time.sh [RUNS]" >&2; exit 2 ;; esac
work="$(mktemp -d /tmp/screenshot-time-XXXXXX)"
trap 'rm -rf "$work"' EXIT
# Built beforehand, so that no run pays for a build.
"$here/kssim" --version >/dev/null

now() { date +%s.%N; }
one() {
  local label="$1" prefix="$2" picture="$work/ksconfig.png"
  rm -f "$picture"
  local start end saved
  start=$(now)
  "$here/kssim" win $prefix --screenshot "$picture" ksconfig >"$work/output.txt" 2>&1 ||
    { cat "$work/output.txt" >&2; echo "screenshot-time: kssim win failed" >&2; exit 1; }
  end=$(now)
  saved=$(stat -c %.9Y "$picture")
  awk -v l="$label" -v s="$start" -v p="$saved" -v e="$end" \
    'BEGIN { printf "%-6s picture after %5.2f s, done after %5.2f s\n", l, p - s, e - s }'
}

"$here/kssim" win --prefix "$work/windows" --logon >/dev/null 2>&1
for i in $(seq 1 "$runs"); do one "warm-$i" "--prefix $work/windows"; done
one cold ""
