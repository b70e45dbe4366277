#!/usr/bin/env bash
# The cost of running through Slurm: one recording converted as N = 1, 2, 4, 8
# segments on a throw-away single-host cluster (scripts/slurm-cluster.sh, 8
# CPUs), beside the same conversion without Slurm. Per N: the wall time of
# `ddc run --slurm N --wait`, the slowest segment's conversion, the join, and
# what is left (scheduling, start-up, polling). Median of ROUNDS rounds.
#
#   bench/slurm.sh [DDC_BINARY]      (default build/bin/ddc; needs root)
#   ROUNDS=5 PAIRS=268435456 bench/slurm.sh
set -euo pipefail

HERE=$(cd "$(dirname "$0")/.." && pwd)
DDC=$(realpath "${1:-$HERE/build/bin/ddc}")
ROUNDS=${ROUNDS:-3}
PAIRS=${PAIRS:-134217728}  # 2^27 I/Q pairs: 512 MiB, 17 blocks
CPUS=${CPUS:-8}
WORK=$(mktemp -d /tmp/ddc-bench-slurm.XXXXXX)
chmod 0755 "$WORK"
cleanup() {
  "$HERE/scripts/slurm-cluster.sh" stop "$WORK/cluster" >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

eval "$("$HERE/scripts/slurm-cluster.sh" start "$WORK/cluster" "$CPUS")"
head -c $((PAIRS * 4)) /dev/urandom >"$WORK/rec.iq"
# J2 of bench/run.sh: 16 channels at D = 16 (512 MiB of output in all).
SIGNALS=()
for i in $(seq 0 15); do SIGNALS+=("c$i:$(( (i - 8) * 1000000 + 312500 )):16"); done
ARGS=(--rate 20M --iq "${SIGNALS[@]}")

now() { date +%s.%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

single=()
for r in $(seq 1 "$ROUNDS"); do
  rm -rf "$WORK/single"
  t=$(now)
  "$DDC" run "$WORK/rec.iq" -o "$WORK/single" -q "${ARGS[@]}"
  single+=("$(awk -v a="$t" -v b="$(now)" 'BEGIN { print b - a }')")
done
printf 'input: %d I/Q pairs (%d MiB), 16 channels at D = 16; %d CPUs; median of %d rounds\n\n' \
  "$PAIRS" $((PAIRS * 4 / 1048576)) "$CPUS" "$ROUNDS"
printf '| run | wall s | slowest segment s | join s | rest s (scheduling, start, polling) | vs one run |\n'
printf '|---|---|---|---|---|---|\n'
one=$(printf '%s\n' "${single[@]}" | median)
printf '| one run, no Slurm | %.2f | | | | 1.00 |\n' "$one"

for n in 1 2 4 8; do
  walls=(); slowest=(); joins=()
  for r in $(seq 1 "$ROUNDS"); do
    out="$WORK/slurm-$n"
    rm -rf "$out"
    t=$(now)
    "$DDC" run "$WORK/rec.iq" -o "$out" -q --slurm "$n" --wait "${ARGS[@]}"
    walls+=("$(awk -v a="$t" -v b="$(now)" 'BEGIN { print b - a }')")
    slowest+=("$(sed -n 's/.* in \([0-9.e+-]*\) s$/\1/p' "$out"/.ddc-slurm/segment-*.log | sort -g | tail -1)")
    joins+=("$(sed -n 's/^joined in \([0-9.e+-]*\) s$/\1/p' "$out/.ddc-slurm/join.log")")
    cmp -s "$WORK/single/c3.sigmf-data" "$out/c3.sigmf-data" || { echo "bench/slurm: $n segments: not the bytes of one run" >&2; exit 1; }
  done
  w=$(printf '%s\n' "${walls[@]}" | median)
  s=$(printf '%s\n' "${slowest[@]}" | median)
  j=$(printf '%s\n' "${joins[@]}" | median)
  awk -v n="$n" -v w="$w" -v s="$s" -v j="$j" -v one="$one" \
    'BEGIN { printf "| --slurm %d --wait | %.2f | %.2f | %.2f | %.2f | %.2f |\n", n, w, s, j, w - s - j, w / one }'
done
