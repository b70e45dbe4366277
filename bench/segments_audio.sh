#!/usr/bin/env bash
# What segments cost when the join runs the audio chains: 60 s of a
# 2.4 MS/s cu8 recording (quiet, with a 1 s burst of loud noise every 3 s)
# and 16 nfm channels at @48k with sq=auto --split. One run at -j 1 and -j 4;
# 4 segments at -j 4 one after another; their join at -j 1 and -j 4. Each
# join is checked against the one run, file by file. Median of ROUNDS rounds.
#
#   bench/segments_audio.sh [DDC_BINARY]      (default build/bin/ddc)
set -euo pipefail
export LC_ALL=C.UTF-8

HERE=$(cd "$(dirname "$0")/.." && pwd)
DDC=$(realpath "${1:-$HERE/build/bin/ddc}")
ROUNDS=${ROUNDS:-3}
WORK=$(mktemp -d /tmp/ddc-bench-segments-audio.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
trap 'exit 130' INT TERM

HALVES=$(printf '\\177\\200%.0s' $(seq 128))  # even bytes to 127, odd ones to 128
for i in $(seq 20); do
  head -c 9600000 /dev/urandom | tr '\000-\377' "$HALVES"
  head -c 4800000 /dev/urandom
done >"$WORK/rec.cu8"
ARGS=(--rate 2.4M --format cu8 --split)
for i in $(seq 0 15); do ARGS+=("c$i:$(( -800000 + i * 100000 )):@48k:nfm:sq=auto"); done

now() { date +%s.%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
timed() {  # seconds of "$@"
  local t
  t=$(now)
  "$@"
  awk -v a="$t" -v b="$(now)" 'BEGIN { printf "%.2f\n", b - a }'
}
same() {
  local f
  for f in "$1"/*; do cmp -s "$f" "$2/$(basename "$f")" || { echo "bench: $2/$(basename "$f") differs" >&2; exit 1; }; done
  [ "$(ls "$1" | wc -l)" -eq "$(ls "$2" | wc -l)" ] || { echo "bench: $2 holds other files" >&2; exit 1; }
}

declare -A seconds
for r in $(seq 1 "$ROUNDS"); do
  for j in 1 4; do
    rm -rf "$WORK/whole-$j"
    seconds[whole-$j]+="$(timed "$DDC" run "$WORK/rec.cu8" -o "$WORK/whole-$j" -q -j "$j" "${ARGS[@]}") "
  done
  for j in 1 4; do
    rm -rf "$WORK/parts"
    segment_all() { for k in 0 1 2 3; do "$DDC" run "$WORK/rec.cu8" -o "$WORK/parts" -q -j 4 --segment "$k/4" "${ARGS[@]}"; done; }
    seconds[segments]+="$(timed segment_all) "
    parts=$(du -sm "$WORK/parts" | cut -f1)
    seconds[join-$j]+="$(timed "$DDC" join "$WORK/parts" -q -j "$j") "
    same "$WORK/whole-1" "$WORK/parts"
  done
done
files=$(ls "$WORK/whole-1" | wc -l)
echo "60 s of 2.4 MS/s cu8, 16 nfm @48k sq=auto --split: $files files, $((files / 2 - 1)) transmissions; parts ${parts} MiB"
for k in whole-1 whole-4 segments join-1 join-4; do
  printf '%-9s %s s\n' "$k" "$(tr ' ' '\n' <<<"${seconds[$k]}" | grep . | median)"
done
