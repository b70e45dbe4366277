#!/usr/bin/env bash
# ddc run --slurm on a real Slurm: a throw-away single-host cluster
# (scripts/slurm-cluster.sh, four CPUs) started here and always stopped, even
# when a check fails or the script is interrupted.
#
#   scripts/test-slurm.sh build/bin/ddc
#
# Checks: --slurm 4 --wait on an I/Q and on a real recording of four blocks
# gives the bytes of one run; every option that changes the bytes (--truncate,
# --raw, --format, --absolute, --recording, a job file, --output-format
# cf32_le) reaches the tasks; modes with --split, bw= and
# @RATE give the files and the transmissions' index of one run; a pinned instruction set reaches the tasks; a segment that fails (its part's place taken by
# a directory) makes --wait fail naming the segment and ddc join fail naming
# the part; the segment rerun through its script and a join then succeed.
#
# Every wait is time-limited (SLURM_TEST_WAIT seconds, default 300, for each
# --wait and each poll of the queue); one that runs out fails with the state
# of the node, the queue and the daemons' last log lines. The cluster needs
# root: as another user the script says so and skips (fails under CI=true).
set -euo pipefail
export LC_ALL=C.UTF-8

DDC=$(realpath "${1:?usage: $0 DDC_BINARY}")
HERE=$(cd "$(dirname "$0")" && pwd)
WAIT=${SLURM_TEST_WAIT:-300}
if [ "$(id -u)" -ne 0 ]; then
  if [ "${CI:-}" = true ]; then echo "test-slurm: FAIL: the test cluster needs root (its daemons run as root)"; exit 1; fi
  echo "test-slurm: SKIPPED: the throw-away Slurm cluster needs root (its daemons run as root): sudo make test-slurm"
  exit 0
fi
WORK=$(mktemp -d /tmp/ddc-test-slurm.XXXXXX)
chmod 0755 "$WORK"  # munged wants its socket's folders open to all
cleanup() {
  "$HERE/slurm-cluster.sh" stop "$WORK/cluster" >/dev/null 2>&1 || true
  [ -n "${KEEP_WORK:-}" ] || rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

failures=0
pass() { echo "test-slurm: PASS $*"; }
fail() { echo "test-slurm: FAIL $*"; failures=$((failures + 1)); }
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }

# What the cluster looks like, for a wait that ran out.
cluster_state() {
  echo "  node:  $(sinfo -h -N -o '%N %T %E' 2>&1)"
  echo "  queue: $(squeue -h -o '%i %T %R' 2>&1 | tr '\n' ';')"
  local f
  for f in "$WORK"/cluster/log/slurmctld.log "$WORK"/cluster/log/slurmd-*.log; do
    [ -e "$f" ] || continue
    echo "  last lines of $(basename "$f"):"
    tail -5 "$f" | sed 's/^/    /'
  done
}

t0=$(now)
if ! cluster_env=$("$HERE/slurm-cluster.sh" start "$WORK/cluster" 4); then
  echo "test-slurm: FAIL: the test cluster did not start (the cause is above); no check ran"
  exit 1
fi
eval "$cluster_env"
echo "test-slurm: cluster up in $(since "$t0") s"

# ddc ... --wait, stopped after WAIT seconds with the cluster's state.
slurm_wait() {
  local rc=0
  timeout -k 10 "$WAIT" "$@" || rc=$?
  if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
    echo "test-slurm: --wait still waiting after $WAIT s:"
    cluster_state
  fi
  return "$rc"
}

# Recordings of four blocks (plus a little): noise, as any content must give
# the same bytes.
N=8388608; L=262144
head -c $(( 4 * (N + 2 * (N - L) + 12345) )) /dev/urandom >"$WORK/rec.iq"
head -c $(( 2 * (2 * N + 2 * (2 * N - 2 * L) + 777) )) /dev/urandom >"$WORK/rec.real"
IQ_ARGS=(--rate 10M --iq a:1.2345M:8 b:-250k:256)
REAL_ARGS=(--rate 20M --real a:1M:32 b:5M:2)

same_outputs() {  # whole parted: every output file equal, nothing else left
  local f ok=1
  for f in "$1"/*; do
    cmp -s "$f" "$2/$(basename "$f")" || { echo "  differs: $(basename "$f")"; ok=0; }
  done
  [ "$(find "$2" -maxdepth 1 -name '*.part-*' | wc -l)" -eq 0 ] || { echo "  parts left in $2"; ok=0; }
  [ "$ok" -eq 1 ]
}

wait_jobs() {  # polls squeue every 0.25 s (sbatch --wait takes 10 s even for instant jobs), WAIT s at most
  local end=$(( $(date +%s) + WAIT ))
  while [ -n "$(squeue -h -j "$1" 2>/dev/null)" ]; do
    if [ "$(date +%s)" -ge "$end" ]; then
      echo "test-slurm: job $1 still queued after $WAIT s:"
      cluster_state
      return 1
    fi
    sleep 0.25
  done
}

for kind in iq real; do
  if [ $kind = iq ]; then args=("${IQ_ARGS[@]}"); else args=("${REAL_ARGS[@]}"); fi
  "$DDC" run "$WORK/rec.$kind" -o "$WORK/whole-$kind" -q "${args[@]}"
  t=$(now)
  if slurm_wait "$DDC" run "$WORK/rec.$kind" -o "$WORK/slurm-$kind" --slurm 4 --wait "${args[@]}" >"$WORK/slurm-$kind.out" 2>&1 \
     && same_outputs "$WORK/whole-$kind" "$WORK/slurm-$kind"; then
    pass "--slurm 4 --wait, $kind input: the bytes of one run ($(since "$t") s)"
  else
    fail "--slurm 4 --wait, $kind input"; cat "$WORK/slurm-$kind.out"
  fi
done

# Every option that changes the bytes reaches the tasks: each case is a
# whole run and a --slurm 2 run with the same arguments, compared file by
# file.
mkdir -p "$WORK/set"
cp "$WORK/rec.iq" "$WORK/set/cap.sigmf-data"
cat >"$WORK/set/cap.sigmf-meta" <<'META'
{"global": {"core:datatype": "ci16_le", "core:version": "1.2.5", "core:sample_rate": 10000000},
 "captures": [{"core:sample_start": 0, "core:frequency": 100000000}], "annotations": []}
META
cp "$WORK/set/cap.sigmf-meta" "$WORK/set/other.sigmf-meta"
head -c 1000000 /dev/urandom >"$WORK/set/other.sigmf-data"
tar -cf "$WORK/two.sigmf" -C "$WORK" set/other.sigmf-meta set/other.sigmf-data set/cap.sigmf-meta set/cap.sigmf-data
printf '{"input": "%s", "rate": "10M", "kind": "iq", "truncate": true, "raw": true}\n' "$WORK/rec.iq" >"$WORK/job.json"
option_cases=(
  "truncate|$WORK/rec.iq --rate 10M --iq --truncate a:1.2345M:8 b:-250k:256"
  "raw|$WORK/rec.iq --rate 10M --iq --raw a:1.2345M:8 b:-250k:256"
  "format-cu8|$WORK/rec.iq --rate 10M --format cu8 a:1.2345M:8"
  "format-ci16-be|$WORK/rec.iq --rate 10M --format ci16_be a:1.2345M:8"
  "absolute|$WORK/set/cap.sigmf-meta --absolute a:101.2345M:8 b:99.75M:256"
  "recording|$WORK/two.sigmf --recording cap a:1.2345M:8"
  "job-file|--job $WORK/job.json a:1.2345M:8"
  "cf32-output|$WORK/rec.iq --rate 10M --iq --output-format cf32_le a:1.2345M:8 b:-250k:@48k"
)
for c in "${option_cases[@]}"; do
  name=${c%%|*}
  read -r -a args <<<"${c#*|}"
  "$DDC" run "${args[@]}" -o "$WORK/whole-opt-$name" -q
  t=$(now)
  if "$DDC" run "${args[@]}" -o "$WORK/slurm-opt-$name" --slurm 2 --wait >"$WORK/opt-$name.out" 2>&1 \
     && same_outputs "$WORK/whole-opt-$name" "$WORK/slurm-opt-$name"; then
    pass "--slurm 2 --wait with $name: the bytes of one run ($(since "$t") s)"
  else
    fail "--slurm 2 --wait with $name"; cat "$WORK/opt-$name.out"
  fi
done

# Modes, whose audio chains the join runs over the parts' I/Q: a cu8
# recording of 2.4 MS/s, quiet (every byte 127 or 128) but for two bursts of
# loud noise, 0.8-1.3 s and 2.5-4.5 s, the second across the two segments'
# edge (3.44 s); nfm (its I/Q kept) and am with sq=auto and --split, a
# band-limited I/Q channel and @RATE. The bytes of one run, and two
# transmissions a channel.
HALVES=$(printf '\\177\\200%.0s' $(seq 128))  # even bytes to 127, odd ones to 128
quiet() { head -c "$1" /dev/urandom | tr '\000-\377' "$HALVES"; }
loud() { head -c "$1" /dev/urandom; }
{ quiet 3840000; loud 2400000; quiet 5760000; loud 9600000; quiet $(( 2 * (N + (N - L) + 12345) - 21600000 )); } >"$WORK/bursts.cu8"
MODE_ARGS=(--rate 2.4M --format cu8 --split n:300k:@48k:nfm:sq=auto:iq=keep a:-500k:@12k:am:sq=auto i:300k:@48k:bw=12.5k r:-500k:@24k)
"$DDC" run "$WORK/bursts.cu8" -o "$WORK/whole-modes" -q "${MODE_ARGS[@]}"
t=$(now)
if slurm_wait "$DDC" run "$WORK/bursts.cu8" -o "$WORK/slurm-modes" --slurm 2 --wait "${MODE_ARGS[@]}" >"$WORK/modes.out" 2>&1 \
   && same_outputs "$WORK/whole-modes" "$WORK/slurm-modes" \
   && [ "$(ls "$WORK/slurm-modes" | wc -l)" -eq "$(ls "$WORK/whole-modes" | wc -l)" ] \
   && [ "$(grep -c '^n,' "$WORK/slurm-modes/transmissions.csv")" -eq 2 ] \
   && [ "$(grep -c '^a,' "$WORK/slurm-modes/transmissions.csv")" -eq 2 ]; then
  pass "--slurm 2 --wait with nfm and am (sq=auto --split), bw= and @RATE: the files and the index of one run ($(since "$t") s)"
else
  fail "--slurm 2 --wait with modes"; cat "$WORK/modes.out" "$WORK/slurm-modes/transmissions.csv" 2>/dev/null || true
fi

# The instruction set pinned at submission (here by DDC_ISA) reaches the
# tasks: the bytes of one run pinned the same way (the FFT's SSE2 and AVX2
# forms differ in the last bits).
DDC_ISA=sse2 "$DDC" run "$WORK/rec.iq" -o "$WORK/whole-sse2" -q "${IQ_ARGS[@]}"
t=$(now)
if DDC_ISA=sse2 slurm_wait "$DDC" run "$WORK/rec.iq" -o "$WORK/slurm-sse2" --slurm 2 -j 2 --wait "${IQ_ARGS[@]}" >"$WORK/sse2.out" 2>&1 \
   && grep -q "'--isa' 'sse2'" "$WORK/slurm-sse2/.ddc-slurm/segments.sh" && same_outputs "$WORK/whole-sse2" "$WORK/slurm-sse2"; then
  pass "--slurm 2 -j 2 with DDC_ISA=sse2: the tasks run --isa sse2 on two CPUs each, the bytes of one SSE2 run ($(since "$t") s)"
else
  fail "--slurm 2 with DDC_ISA=sse2"; cat "$WORK/sse2.out"
fi

# A failing task: its part's place is taken by a directory (not emptied by
# the rewrite), so the rename fails, as root too.
out="$WORK/fail-iq"
mkdir -p "$out/a.sigmf-data.part-2-of-4/x"
t=$(now)
if slurm_wait "$DDC" run "$WORK/rec.iq" -o "$out" --slurm 4 --wait "${IQ_ARGS[@]}" >"$WORK/fail.out" 2>&1; then
  fail "a failed segment: --wait exited 0"; cat "$WORK/fail.out"
elif grep -q "segment 2 FAILED" "$WORK/fail.out" && grep -q "the join did not run" "$WORK/fail.out"; then
  pass "a failed segment: --wait names it and fails ($(since "$t") s)"
else
  fail "a failed segment: --wait's message"; cat "$WORK/fail.out"
fi
if "$DDC" join "$out" >"$WORK/join.out" 2>&1; then
  fail "a failed segment: the join succeeded"
elif grep -q "missing part $out/a.sigmf-data.part-2-of-4" "$WORK/join.out" && grep -q "nothing replaced" "$WORK/join.out"; then
  pass "a failed segment: the join names the part"
else
  fail "a failed segment: the join's message"; cat "$WORK/join.out"
fi
rm -rf "$out/a.sigmf-data.part-2-of-4"
id=$(cd "$out/.ddc-slurm" && sbatch --parsable --array=2 --output=segment-%a.log segments.sh)
if wait_jobs "${id%%;*}" && "$DDC" join "$out" >"$WORK/join.out" 2>&1 && same_outputs "$WORK/whole-iq" "$out"; then
  pass "a failed segment: rerun through its script, then the join gives the bytes of one run"
else
  fail "a failed segment: rerun and join"; cat "$WORK/join.out" "$out/.ddc-slurm/segment-2.log" 2>/dev/null || true
fi

t=$(now)
"$HERE/slurm-cluster.sh" stop "$WORK/cluster"
echo "test-slurm: cluster down in $(since "$t") s; $failures failed; $(since "$t0") s in all"
[ "$failures" -eq 0 ]
