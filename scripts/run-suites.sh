#!/usr/bin/env bash
# make test's body: each suite in turn (make SUITE), its time as it ends, a
# summary of every suite's time at the end; stops at the first failure.
# Suites joined by '+' run at the same time (for suites that mostly wait, such
# as the faults and the Slurm cluster, beside one that computes): each one's
# output is kept in a log and printed whole when the group ends, in order.
# The targets in SHARED_PREREQS (the tree they share, the packages) are made
# once before such a group and then taken as made, so that no two suites
# configure or build one tree at the same time.
#   SHARED_PREREQS="deps test-build" scripts/run-suites.sh SUITE[+SUITE...]...
set -uo pipefail
times=()
summary() {
  echo "make test: suite times:"
  printf '  %s\n' "${times[@]}"
}
fail() {  # what failed, seconds
  summary
  echo "make test: FAILED in $1 ($(( $(date +%s) - t0 )) s in all)"
  exit 1
}
logs=$(mktemp -d "${TMPDIR:-/tmp}/ddc-suites.XXXXXX")
trap 'rm -rf "$logs"' EXIT
t0=$(date +%s)
for group in "$@"; do
  IFS=+ read -r -a suites <<<"$group"
  if [ "${#suites[@]}" -eq 1 ]; then
    s="$group"
    t=$(date +%s)
    echo "make test: === $s"
    if ! "${MAKE:-make}" --no-print-directory "$s"; then
      times+=("$s FAILED after $(( $(date +%s) - t )) s")
      fail "$s"
    fi
    times+=("$s $(( $(date +%s) - t )) s")
    echo "make test: $s passed in $(( $(date +%s) - t )) s"
    continue
  fi
  echo "make test: === ${suites[*]} (at the same time)"
  made=()
  if [ -n "${SHARED_PREREQS:-}" ]; then
    # shellcheck disable=SC2086
    "${MAKE:-make}" --no-print-directory $SHARED_PREREQS || fail "$SHARED_PREREQS"
    for p in $SHARED_PREREQS; do made+=(-o "$p"); done
  fi
  tg=$(date +%s)
  pids=()
  for s in "${suites[@]}"; do
    ( t=$(date +%s)
      "${MAKE:-make}" --no-print-directory "${made[@]}" "$s" </dev/null >"$logs/$s.log" 2>&1
      rc=$?
      echo "$rc $(( $(date +%s) - t ))" >"$logs/$s.rc" ) &
    pids+=($!)
  done
  wait "${pids[@]}"
  failed=""
  for s in "${suites[@]}"; do
    read -r rc secs <"$logs/$s.rc"
    echo "make test: === $s"
    cat "$logs/$s.log"
    if [ "$rc" -ne 0 ]; then
      times+=("$s FAILED after $secs s (beside the others of its group)")
      failed="$failed $s"
    else
      times+=("$s $secs s (beside the others of its group)")
      echo "make test: $s passed in $secs s"
    fi
  done
  times+=("($group together $(( $(date +%s) - tg )) s)")
  [ -n "$failed" ] && fail "${failed# }"
done
summary
echo "make test: passed in $(( $(date +%s) - t0 )) s"
