#!/usr/bin/env bash
# Faults met through the command: a full disk, a recording past 4 GiB, inputs
# and outputs it must refuse. One line per case: the case, what the program
# did, what was kept on disk. Exits non-zero if any case misbehaves.
# Usage: scripts/faults.sh path/to/ddc
set -uo pipefail

ddc=$(realpath "${1:?usage: faults.sh path/to/ddc}")
work=$(mktemp -d "${TMPDIR:-/tmp}/ddc-faults.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

failures=0
report() {  # case, did, kept, ok(0|1)
  local mark="ok  "
  [ "$4" -eq 0 ] || { mark="FAIL"; failures=$((failures + 1)); }
  printf '%s %-34s | %-52s | %s\n' "$mark" "$1" "$2" "$3"
}
size() { stat -c %s "$1" 2>/dev/null || echo absent; }
# Runs ddc with a time limit; sets rc and err (the first line of stderr).
run() {
  timeout 120 "$ddc" "$@" >out.txt 2>err.txt
  rc=$?
  err=$(grep -m1 'error' err.txt || head -n1 err.txt)
}
is_prefix() { cmp -s -n "$(size "$1")" "$1" "$2"; }  # $1 is a prefix of $2

# 2 blocks of random I/Q noise: 9000000 pairs.
head -c 36000000 /dev/urandom > noise.iq

# --- A full disk: a file-size limit (SIGXFSZ ignored, as ENOSPC behaves)
# below the D = 1 channel's 36 MB, far above the D = 256 channel's 140 kB.
run run noise.iq --rate 10M --iq -o free wide:0:1 narrow:-2M:256 -q
free_rc=$rc
(trap '' XFSZ; ulimit -f 20000; exec "$ddc" run noise.iq --rate 10M --iq -o full wide:0:1 narrow:-2M:256 -q) \
  >out.txt 2>err.txt
rc=$?
err=$(grep -m1 'error' err.txt)
wide=$(size full/wide.sigmf-data)
ok=1
[ "$free_rc" -eq 0 ] && [ "$rc" -eq 1 ] && grep -q 'incomplete: full/wide.sigmf-data' err.txt &&
  ! grep -q 'narrow.sigmf-data' err.txt && [ "$wide" -gt 0 ] && [ $((wide % 4)) -eq 0 ] &&
  [ "$wide" -le 20480000 ] && is_prefix full/wide.sigmf-data free/wide.sigmf-data &&
  cmp -s full/narrow.sigmf-data free/narrow.sigmf-data && [ ! -e full/wide.sigmf-meta ] &&
  [ -s full/narrow.sigmf-meta ] && ok=0
report "full disk (ulimit -f 20000 KiB)" "exit $rc: ${err#ddc: error: }" \
  "wide: $wide B, a prefix of whole samples, no meta; narrow: complete, with meta" $ok

# --- A recording past 4 GiB (sparse): 2^31 + 12345 real values.
values=$((2147483648 + 12345))
truncate -s $((2 * values)) big.real
run run big.real --rate 20M --real -o big --progress plain a:5M:1024 b:2.5M:262144
want_a=$((4 * (values / 1024)))
want_b=$((4 * (values / 262144)))
ok=1
[ "$rc" -eq 0 ] && [ "$(size big/a.sigmf-data)" -eq "$want_a" ] && [ "$(size big/b.sigmf-data)" -eq "$want_b" ] &&
  grep -q "\"core:sample_count\": $((values / 1024))" big/a.sigmf-meta && ok=0
report "4 GiB + 24690 B real input (sparse)" "exit $rc, progress: $(grep -c . err.txt) lines" \
  "a: $(size big/a.sigmf-data) B (want $want_a), b: $(size big/b.sigmf-data) B (want $want_b)" $ok
rm -f big.real

# --- Inputs the command must refuse without converting (exit 2, no output).
mkfifo fifo
printf 'x' > plain
refuse_input() {  # case, input
  rm -rf out
  run run "$2" --rate 10M --iq -o out a:0:8
  local ok=1
  [ "$rc" -eq 2 ] && [ ! -e out ] && ok=0
  report "$1" "exit $rc: ${err#ddc: error: }" "$( [ -e out ] && echo "out/ made" || echo "nothing")" $ok
}
refuse_input "input is a device" /dev/zero
refuse_input "input is missing" missing.iq
refuse_input "input is a directory" .

# A named pipe is read to its end, as the same bytes from a file are; its
# writer comes after the reader (and gives up should the reader never come).
( sleep 0.2; timeout 60 cat noise.iq > fifo ) &
writer=$!
run run fifo --rate 10M --iq -o piped narrow:-2M:256 -q
wait "$writer"
ok=1
[ "$rc" -eq 0 ] && cmp -s piped/narrow.sigmf-data free/narrow.sigmf-data && ok=0
report "input is a FIFO (read to its end)" "exit $rc${err:+: $err}" \
  "narrow: $(size piped/narrow.sigmf-data) B, as from the file" $ok

# --- Outputs that cannot be made.
mkdir -p dirs/sub.cs16  # --raw writes NAME.cs16
refuse_output() {  # case, dir, signal, what must still be there
  run run noise.iq --rate 10M --iq --raw -o "$2" "$3"
  local ok=1
  [ "$rc" -eq 2 ] && ok=0
  report "$1" "exit $rc: ${err#ddc: error: }" "$4" $ok
}
refuse_output "output dir under a regular file" plain/out a:0:8 "plain: $(size plain) B"
refuse_output "output dir is a regular file" plain a:0:8 "plain: $(size plain) B"
refuse_output "output name is a directory" dirs sub:0:8 "dirs/sub.cs16 still a directory"
[ -d dirs/sub.cs16 ] || report "output name is a directory" "dirs/sub was replaced" "-" 1
if [ "$(id -u)" -ne 0 ]; then
  mkdir -p locked && chmod 555 locked
  refuse_output "output dir not writable" locked a:0:8 "locked/ empty"
else
  report "output dir not writable" "not run: root writes anywhere" "-" 0
fi
cp noise.iq dirs/in.cs16
run run dirs/in.cs16 --rate 10M --iq --raw -o dirs in:0:8
ok=1
[ "$rc" -eq 2 ] && cmp -s dirs/in.cs16 noise.iq && ok=0
report "output would overwrite the input" "exit $rc: ${err#ddc: error: }" "input: $(size dirs/in.cs16) B, unchanged" $ok

# --- Names.
run run noise.iq --rate 10M --iq --raw -o names ../escape:0:8
ok=1
[ "$rc" -eq 2 ] && [ ! -e escape ] && [ ! -e names/escape ] && ok=0
report "name ../escape" "exit $rc: ${err#ddc: error: }" "nothing" $ok
run run noise.iq --rate 10M --iq --raw -o names 'канал 1:0:8'
ok=1
[ "$rc" -eq 0 ] && [ "$(size 'names/канал 1.cs16')" -eq $((4 * (9000000 / 8))) ] && ok=0
report "UTF-8 name 'канал 1'" "exit $rc" "names/канал 1.cs16: $(size 'names/канал 1.cs16') B" $ok

# --- An empty input.
: > empty.iq
run run empty.iq --rate 10M --iq -o empty a:0:8
ok=1
[ "$rc" -eq 0 ] && [ "$(size empty/a.sigmf-data)" -eq 0 ] && grep -q '"core:sample_count": 0' empty/a.sigmf-meta && ok=0
report "empty input" "exit $rc: $(head -n1 err.txt)" "a: $(size empty/a.sigmf-data) B, meta: 0 samples" $ok

if [ "$failures" -ne 0 ]; then
  echo "faults: $failures case(s) misbehaved" >&2
  exit 1
fi
echo "faults: every case behaved"
