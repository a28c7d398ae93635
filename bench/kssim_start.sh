#!/usr/bin/env bash
# How long a call of ./kssim takes on an up-to-date build: the wrapper's
# staleness check plus the program's own start. Prints the average of N calls
# (default 50) of `./kssim --version`, and of the program alone for comparison.
#
#   bench/kssim_start.sh [N]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
calls=${1:-50}
"$here/kssim" --version >/dev/null  # builds when needed, so the calls below are warm

average_us() {
  local start end
  start=$(date +%s%N)
  for ((i = 0; i < calls; i++)); do "$@" >/dev/null; done
  end=$(date +%s%N)
  echo $(((end - start) / calls / 1000))
}

wrapper_us=$(average_us "$here/kssim" --version)
program_us=$(average_us "$here/build/release/apps/kssim/kssim" --version)
printf './kssim --version: %d.%03d ms (average of %d calls)\n' $((wrapper_us / 1000)) $((wrapper_us % 1000)) "$calls"
printf 'the program alone: %d.%03d ms\n' $((program_us / 1000)) $((program_us % 1000))
