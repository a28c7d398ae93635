#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz": clang, ASan+UBSan) and runs
# each for a bounded time from its starting inputs in tests/fuzz/corpus. New
# inputs go to a scratch folder, never into the repository; a crash leaves
# its reproducer in build/fuzz/findings. Ends with "fuzz: N passed, N failed".
#
#   scripts/run-fuzzers.sh [SECONDS_FOR_REQUESTS [SECONDS_FOR_EACH_OTHER]]
# (0 seconds: replay the starting inputs only, as ./test does)
set -uo pipefail
cd "$(dirname "$0")/.."
request_seconds=${1:-60}
other_seconds=${2:-15}

if ! { cmake --preset fuzz >/dev/null && cmake --build --preset fuzz -j "$(nproc)"; }; then
  echo "fuzz: build failed" >&2
  echo "fuzz: 0 passed, 1 failed"
  exit 1
fi

bin=build/fuzz/tests/fuzz
findings=build/fuzz/findings
mkdir -p "$findings"
passed=0
failed=0
for target in fuzz_requests fuzz_settings fuzz_machine_file fuzz_cue_sheet; do
  seconds=$other_seconds
  [ "$target" = fuzz_requests ] && seconds=$request_seconds
  corpus=tests/fuzz/corpus/${target#fuzz_}
  scratch=$(mktemp -d)
  log=$(mktemp)
  # 0 seconds replays the starting inputs only: a deterministic regression run.
  budget=(-max_total_time="$seconds")
  [ "$seconds" = 0 ] && budget=(-runs=0)
  if "$bin/$target" "${budget[@]}" -rss_limit_mb=2048 -timeout=600 -artifact_prefix="$findings/$target-" \
      "$scratch" "$corpus" >"$log" 2>&1; then
    passed=$((passed + 1))
    echo "fuzz: $target passed ($(grep -Eo '#[0-9]+' "$log" | tail -n 1 | tr -d '#') inputs in ${seconds}s)"
  else
    failed=$((failed + 1))
    echo "fuzz: $target FAILED; reproducer in $findings" >&2
    tail -n 40 "$log" >&2
  fi
  grep -E "^fuzz_requests:" "$log" | tail -n 1
  rm -rf "$scratch" "$log"
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
