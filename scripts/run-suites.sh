#!/usr/bin/env bash
# make test's body: each suite in turn (make SUITE), its time as it ends, a
# summary of every suite's time at the end; stops at the first failure.
#   scripts/run-suites.sh SUITE...
set -uo pipefail
times=()
summary() {
  echo "make test: suite times:"
  printf '  %s\n' "${times[@]}"
}
t0=$(date +%s)
for s in "$@"; do
  t=$(date +%s)
  echo "make test: === $s"
  if ! "${MAKE:-make}" --no-print-directory "$s"; then
    times+=("$s FAILED after $(( $(date +%s) - t )) s")
    summary
    echo "make test: FAILED in $s ($(( $(date +%s) - t0 )) s in all)"
    exit 1
  fi
  times+=("$s $(( $(date +%s) - t )) s")
  echo "make test: $s passed in $(( $(date +%s) - t )) s"
done
summary
echo "make test: passed in $(( $(date +%s) - t0 )) s"
