#!/usr/bin/env bash
# Faults met through the command, tried as a hostile or careless user would:
# a full disk, a recording past 4 GiB, inputs and outputs it must refuse,
# links planted at outputs, runs interrupted or killed, two runs at once,
# inputs that shrink or grow under the run, too few file handles, too little
# memory. One line per case: the case, what the program did, what was on
# disk afterwards. Exits non-zero if any case misbehaves.
# Usage: scripts/faults.sh path/to/ddc
set -uo pipefail

ddc=$(realpath "${1:?usage: faults.sh path/to/ddc}")
work=$(mktemp -d "${TMPDIR:-/tmp}/ddc-faults.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
chmod 711 "$work"  # the unreadable-input case runs as another user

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
# Root reads and writes anything: permission cases run as nobody.
if command -v setpriv >/dev/null && [ "$(id -u)" -eq 0 ]; then
  as_user() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
else
  as_user() { "$@"; }
fi
sum_of() { cat "$@" 2>/dev/null | sha256sum | cut -c1-16; }
# Every entry under a directory with type, size and contents.
snap() { (cd "$1" && find . ! -type d -printf '%p %y %l\n' | sort && find . -type f -print0 | sort -z | xargs -0r sha256sum); }
no_temps() { [ -z "$(find "$1" -name '.*.tmp' -o -name '.ddc-lock')" ]; }
# Waits (up to 30 s) until a run has made a temporary in $1 (with $2: one
# that holds data already).
wait_temp() {
  local i
  for i in $(seq 300); do
    [ -n "$(find "$1" -name '.*.tmp' ${2:+-size +0} 2>/dev/null | head -n1)" ] && return 0
    sleep 0.1
  done
  return 1
}

# 2 blocks of random I/Q noise: 9000000 pairs.
head -c 36000000 /dev/urandom > noise.iq

# --- A full disk: a file-size limit (the command ignores SIGXFSZ, so the
# write fails with EFBIG as with ENOSPC) below the D = 1 channel's 36 MB, far
# above the D = 256 channel's 140 kB. The earlier run's wide output and its
# metadata stay as they were; the narrow one is replaced.
run run noise.iq --rate 10M --iq -o free wide:0:1 narrow:-2M:256 -q
free_rc=$rc
run run noise.iq --rate 10M --iq -o full wide:0:8 narrow:-2M:256 -q
old_wide=$(sum_of full/wide.sigmf-data full/wide.sigmf-meta)
(ulimit -f 20000; exec "$ddc" run noise.iq --rate 10M --iq -o full wide:0:1 narrow:-2M:256 -q) >out.txt 2>err.txt
rc=$?
err=$(grep -m1 'error' err.txt)
ok=1
[ "$free_rc" -eq 0 ] && [ "$rc" -eq 1 ] && grep -q "signal 'wide': writing failed: full/wide.sigmf-data: File too large" err.txt &&
  ! grep -q 'narrow' err.txt && [ "$(sum_of full/wide.sigmf-data full/wide.sigmf-meta)" = "$old_wide" ] &&
  cmp -s full/narrow.sigmf-data free/narrow.sigmf-data && [ -s full/narrow.sigmf-meta ] && no_temps full && ok=0
report "full disk (ulimit -f 20000 KiB)" "exit $rc: ${err#ddc: error: }" \
  "wide: earlier output and meta unchanged; narrow: new, with meta; no temporaries" $ok

# --- A reader that has what it wanted: a quiet end with exit 0, as other
# tools do, no death by SIGPIPE (141). Standard output that fills up: a
# message and exit 1.
"$ddc" run noise.iq --rate 10M --iq -o - wide:0:1 2>err.txt | head -c 1000 >head.bin
rc=${PIPESTATUS[0]}
ok=1
[ "$rc" -eq 0 ] && [ "$(size head.bin)" -eq 1000 ] && [ ! -s err.txt ] && ok=0
report "-o - into | head -c 1000" "exit $rc, $(size err.txt) B on stderr" "1000 B read by head" $ok
"$ddc" run noise.iq --rate 10M --iq -o - wide:0:1 >/dev/full 2>err.txt
rc=$?
err=$(grep -m1 'error' err.txt)
ok=1
[ "$rc" -eq 1 ] && grep -q 'No space left on device' err.txt && ok=0
report "-o - into /dev/full" "exit $rc: ${err#ddc: error: }" "-" $ok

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
mkdir -p locked && chmod 555 locked
as_user "$ddc" run noise.iq --rate 10M --iq --raw -o locked a:0:8 >out.txt 2>err.txt
rc=$?
err=$(grep -m1 'error' err.txt)
ok=1
[ "$rc" -eq 2 ] && grep -q 'is not writable: Permission denied' err.txt && [ -z "$(ls -A locked)" ] && ok=0
report "output dir not writable" "exit $rc: ${err#ddc: error: }" "locked/ empty" $ok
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

# --- Links planted at outputs: never followed, nothing outside changed.
mkdir -p links && printf 'precious' > victim
ln -sf ../victim links/a.sigmf-data
run run noise.iq --rate 10M --iq -o links a:0:8 -q
ok=1
[ "$rc" -eq 2 ] && [ "$(cat victim)" = precious ] && grep -q 'is a symbolic link' err.txt && ok=0
report "symlink at the data path" "exit $rc: ${err#ddc: error: }" "victim: $(cat victim)" $ok
rm -f links/a.sigmf-data && ln -s ../created links/a.sigmf-meta
run run noise.iq --rate 10M --iq -o links a:0:8 -q
ok=1
[ "$rc" -eq 2 ] && [ ! -e created ] && ok=0
report "dangling symlink at the meta path" "exit $rc: ${err#ddc: error: }" \
  "$( [ -e created ] && echo "created outside" || echo "nothing created outside")" $ok
rm -f links/a.sigmf-meta && ln -s ../victim links/a.sigmf-meta.part
run run noise.iq --rate 10M --iq -o links a:0:8 -q
ok=1
[ "$rc" -eq 0 ] && [ "$(cat victim)" = precious ] && [ -s links/a.sigmf-meta ] && [ ! -L links/a.sigmf-meta ] && ok=0
report "symlink at the old temporary name" "exit $rc" "victim: $(cat victim); meta written beside" $ok
rm -f links/* && ln victim links/a.cs16
run run noise.iq --rate 10M --iq --raw -o links a:0:8 -q
ok=1
[ "$rc" -eq 0 ] && [ "$(cat victim)" = precious ] && [ "$(size links/a.cs16)" -eq $((4 * (9000000 / 8))) ] && ok=0
report "hard link at the output path" "exit $rc" "victim: $(cat victim); links/a.cs16: $(size links/a.cs16) B" $ok

mkdir -p lockdir && ln -s ../lock-target lockdir/.ddc-lock
run run noise.iq --rate 10M --iq -o lockdir a:0:8 -q
ok=1
[ "$rc" -eq 2 ] && [ ! -e lock-target ] && grep -q 'cannot be locked' err.txt && ok=0
report "symlink at the lock file" "exit $rc: ${err#ddc: error: }" "nothing created outside" $ok

# --- Runs stopped part-way into a directory holding a complete earlier run:
# a sparse 1 GiB recording takes seconds, the signal comes once the run has
# made its temporaries. Job control on, so a background run may be sent
# SIGINT (a shell without it starts background jobs with SIGINT ignored).
truncate -s 1G slow.iq
run run noise.iq --rate 10M --iq -o prev a:0:64 b:1M:8 -q
before=$(snap prev)
set -m
# A caller that started this script in the background without job control
# left SIGINT ignored, which no shell can undo for its children and which
# ddc keeps (as under nohup): the runs to be stopped start with the default.
stoppable=()
env --default-signal=INT true 2>/dev/null && stoppable=(env --default-signal=INT,TERM)
for sig in INT TERM KILL; do
  "${stoppable[@]}" "$ddc" run slow.iq --rate 10M --iq -o prev a:0:64 b:1M:8 -q >out.txt 2>err.txt &
  pid=$!
  wait_temp prev && kill -s "$sig" "$pid"
  { wait "$pid"; } 2>/dev/null
  rc=$?
  err=$(head -n1 err.txt)
  temps=$(find prev -name '.*.tmp' | wc -l)
  want=$((128 + $(kill -l "$sig")))
  ok=1
  if [ "$sig" = KILL ]; then
    # Killed: nothing replaced; its temporaries are left, hidden, and the
    # next run into the directory removes them.
    [ "$rc" -eq "$want" ] && [ "$(snap prev | grep -v '\.tmp\|ddc-lock')" = "$before" ] && ok=0
    report "re-run killed by SIGKILL" "exit $rc" "earlier outputs and meta unchanged; $temps hidden temporaries" $ok
    run run noise.iq --rate 10M --iq -o prev a:0:64 b:1M:8 -q
    ok=1
    [ "$rc" -eq 0 ] && [ "$(snap prev)" = "$before" ] && ok=0
    report "next run after SIGKILL" "exit $rc" "stale temporaries removed: $(find prev -name '.*.tmp' | wc -l) left" $ok
  else
    [ "$rc" -eq "$want" ] && [ "$(snap prev)" = "$before" ] && grep -q "interrupted by SIG$sig: nothing was replaced" err.txt &&
      [ "$temps" -eq 0 ] && ok=0
    report "re-run stopped by SIG$sig" "exit $rc: $err" "earlier outputs and meta unchanged; no temporaries" $ok
  fi
done
"${stoppable[@]}" "$ddc" run slow.iq --rate 10M --iq -o prev --keep-partial a:0:64 -q >out.txt 2>err.txt &
pid=$!
wait_temp prev data && kill -INT "$pid"
wait "$pid"
rc=$?
ok=1
part=$(size prev/a.sigmf-data.partial)
[ "$rc" -eq 130 ] && grep -q 'partial output kept as prev/a.sigmf-data.partial' err.txt &&
  [ "$part" != absent ] && [ $((part % 4)) -eq 0 ] && [ "$(snap prev | grep -v partial)" = "$before" ] && ok=0
report "SIGINT with --keep-partial" "exit $rc: $(head -n1 err.txt)" "a.sigmf-data.partial: $part B; the rest unchanged" $ok
rm -f prev/*.partial

# --- A segment and a join stopped part-way. A segment stopped by SIGINT or
# SIGTERM says so and leaves no part and no temporary; a join stopped so
# replaces nothing and keeps the parts; a join killed outright leaves its
# hidden temporaries, which the next join removes before it succeeds.
for sig in INT TERM; do
  rm -rf segs
  "${stoppable[@]}" "$ddc" run slow.iq --rate 10M --iq -o segs --segment 0/2 a:0:1 b:1M:8 -q >out.txt 2>err.txt &
  pid=$!
  wait_temp segs && kill -s "$sig" "$pid"
  { wait "$pid"; } 2>/dev/null
  rc=$?
  want=$((128 + $(kill -l "$sig")))
  left=$(find segs -name '*.part-*' -o -name '.*.tmp' | wc -l)
  ok=1
  [ "$rc" -eq "$want" ] && grep -q "interrupted by SIG$sig: segment 0 of 2 stopped, no part was written" err.txt &&
    [ "$left" -eq 0 ] && ok=0
  report "--segment 0/2 stopped by SIG$sig" "exit $rc: $(head -n1 err.txt | cut -c1-50)" "$left parts or temporaries" $ok
done
rm -rf segs
run run slow.iq --rate 10M --iq -o segs --segment 0/2 a:0:1 b:1M:8 -q
seg0=$rc
run run slow.iq --rate 10M --iq -o segs --segment 1/2 a:0:1 b:1M:8 -q
echo "the old output" > segs/a.sigmf-data
parts=$(snap segs)
for sig in INT KILL; do
  "${stoppable[@]}" "$ddc" join segs -q >out.txt 2>err.txt &
  pid=$!
  wait_temp segs data && kill -s "$sig" "$pid"
  { wait "$pid"; } 2>/dev/null
  rc=$?
  temps=$(find segs -name '.*.tmp' | wc -l)
  ok=1
  if [ "$sig" = KILL ]; then
    [ "$seg0" -eq 0 ] && [ "$rc" -eq 137 ] && [ "$(snap segs | grep -v '\.tmp\|ddc-lock')" = "$parts" ] && ok=0
    report "join killed by SIGKILL" "exit $rc" "parts and old output kept; $temps hidden temporaries" $ok
    run join segs -q
    ok=1
    [ "$rc" -eq 0 ] && [ "$(find segs -name '.*.tmp' -o -name '*.part-*' | wc -l)" -eq 0 ] &&
      [ "$(size segs/a.sigmf-data)" -eq 1073741824 ] && [ -s segs/b.sigmf-meta ] && ok=0
    report "next join after SIGKILL" "exit $rc" "joined; $(find segs -name '.*.tmp' | wc -l) temporaries left" $ok
  else
    [ "$seg0" -eq 0 ] && [ "$rc" -eq 130 ] && grep -q "interrupted by SIGINT: nothing joined, nothing replaced" err.txt &&
      [ "$(snap segs | grep -v 'ddc-lock')" = "$parts" ] && [ "$temps" -eq 0 ] && ok=0
    report "join stopped by SIGINT" "exit $rc: $(head -n1 err.txt | cut -c1-50)" "parts and old output kept; $temps temporaries" $ok
  fi
done
rm -rf segs

# A pipe whose writer stalls: the stop is seen while no data comes (not at the
# writer's next bytes), and no output is made. Should the first SIGINT be
# missed, a second one after 10 s ends the run (and the case fails).
rm -rf stalled
( exec 3>fifo; head -c 4000000 noise.iq >&3; exec sleep 30 ) &
writer=$!
"${stoppable[@]}" "$ddc" run fifo --rate 10M --iq -o stalled a:0:64 -q >out.txt 2>err.txt &
pid=$!
sleep 1
kill -INT "$pid"
start=$(date +%s%N)
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -INT "$pid" 2>/dev/null
wait "$pid"
rc=$?
took=$((($(date +%s%N) - start) / 1000000))
kill -INT "$writer" 2>/dev/null  # SIGINT: the shell reports no job it ends
wait "$writer" 2>/dev/null
made=$(find stalled -name '*.sigmf-*' 2>/dev/null | wc -l)
ok=1
[ "$rc" -eq 130 ] && [ "$took" -lt 5000 ] && [ "$made" -eq 0 ] &&
  grep -q "interrupted by SIGINT: nothing was replaced" err.txt && ok=0
report "SIGINT while a pipe stalls" "exit $rc after $took ms: $(head -n1 err.txt)" "$made outputs made" $ok

# --- Two runs into one directory at once: the second is refused, naming
# the first; the first finishes with metadata that matches its data.
"$ddc" run slow.iq --rate 10M --iq -o both a:0:64 -q >out1.txt 2>err1.txt &
pid=$!
wait_temp both
run run noise.iq --rate 10M --iq -o both a:0:64 -q
wait "$pid"
first=$?
ok=1
[ "$rc" -eq 1 ] && grep -q "is in use by another run (pid $pid on host" err.txt && [ "$first" -eq 0 ] &&
  [ "$(size both/a.sigmf-data)" -eq $((4 * (268435456 / 64))) ] &&
  grep -q "\"core:sample_count\": $((268435456 / 64))" both/a.sigmf-meta && no_temps both && ok=0
report "two runs into one directory" "second: exit $rc: ${err#ddc: error: }" "first: exit $first, data and meta agree" $ok
set +m

# --- Inputs that change under the run.
cp slow.iq /dev/null 2>/dev/null
truncate -s 1G shrink.iq
"$ddc" run shrink.iq --rate 10M --iq -o prev a:0:64 b:1M:8 -q >out.txt 2>err.txt &
pid=$!
wait_temp prev && truncate -s 300M shrink.iq
wait "$pid"
rc=$?
err=$(head -n1 err.txt)
ok=1
[ "$rc" -eq 1 ] && grep -Eq 'the input shrink.iq ended (after 314572800 of its|at byte [0-9]+ where its) 1073741824 bytes.*cut short under the run' err.txt && [ "$(snap prev)" = "$before" ] && ok=0
report "input cut short under the run" "exit $rc: ${err#ddc: error: }" "earlier outputs and meta unchanged" $ok
rm -f shrink.iq
truncate -s 1G grow.iq
"$ddc" run grow.iq --rate 10M --iq -o grow a:0:64 -q >out.txt 2>err.txt &
pid=$!
wait_temp grow && truncate -s 2G grow.iq
wait "$pid"
rc=$?
ok=1
[ "$rc" -eq 0 ] && [ "$(size grow/a.sigmf-data)" -eq $((4 * (268435456 / 64))) ] &&
  grep -q "\"core:sample_count\": $((268435456 / 64))" grow/a.sigmf-meta && ok=0
report "input that grows under the run" "exit $rc" "a: $(size grow/a.sigmf-data) B, as the size at the start" $ok
rm -f grow.iq slow.iq

# --- A read error under the run (EIO from the second large read, injected
# by a preloaded read): nothing of the earlier run is replaced.
if command -v cc >/dev/null; then
  cat > eio.c <<'C'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <unistd.h>
/* The second large read of the input fails, as a bad sector would, whether
   the file is read in sequence or by its workers at their blocks' offsets. */
static int large;
static int Fails(int fd, size_t n) { return fd > 2 && n >= (1u << 20) && __sync_add_and_fetch(&large, 1) > 1; }
ssize_t read(int fd, void* buffer, size_t n) {
  static ssize_t (*real)(int, void*, size_t);
  if (!real) real = (ssize_t (*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
  if (Fails(fd, n)) { errno = EIO; return -1; }
  return real(fd, buffer, n);
}
ssize_t pread64(int fd, void* buffer, size_t n, off_t offset) {
  static ssize_t (*real)(int, void*, size_t, off_t);
  if (!real) real = (ssize_t (*)(int, void*, size_t, off_t))dlsym(RTLD_NEXT, "pread64");
  if (Fails(fd, n)) { errno = EIO; return -1; }
  return real(fd, buffer, n, offset);
}
ssize_t pread(int fd, void* buffer, size_t n, off_t offset) { return pread64(fd, buffer, n, offset); }
C
  cc -shared -fPIC -o eio.so eio.c -ldl
  truncate -s 1G eio.iq
  LD_PRELOAD=$PWD/eio.so "$ddc" run eio.iq --rate 10M --iq -o prev a:0:64 b:1M:8 -q >out.txt 2>err.txt
  rc=$?
  err=$(head -n1 err.txt)
  ok=1
  [ "$rc" -eq 1 ] && grep -q 'reading failed: eio.iq: Input/output error; nothing was replaced' err.txt &&
    [ "$(snap prev)" = "$before" ] && ok=0
  report "read error under the run (EIO)" "exit $rc: ${err#ddc: error: }" "earlier outputs and meta unchanged" $ok
  rm -f eio.iq
else
  report "read error under the run (EIO)" "not run: no C compiler for the injection" "-" 0
fi

# --- Too few file handles for all outputs, too little memory: nothing of
# the earlier run is touched, and the message says why.
names=""
for k in 1 2 3 4 5 6 7 8; do names="$names s$k:${k}00k:8"; done
run run noise.iq --rate 10M --iq -o many $names -q
before_many=$(snap many)
(ulimit -n 9; exec "$ddc" run noise.iq --rate 10M --iq -o many $names -q) >out.txt 2>err.txt
rc=$?
err=$(head -n1 err.txt)
ok=1
[ "$rc" -eq 1 ] && grep -q 'Too many open files' err.txt && [ "$(snap many)" = "$before_many" ] && ok=0
report "too many open files (ulimit -n 9)" "exit $rc: ${err#ddc: error: }" "8 earlier outputs and meta unchanged" $ok
(ulimit -v 90000; exec "$ddc" run noise.iq --rate 10M --iq -o prev a:0:64 b:1M:8 -q) >out.txt 2>err.txt
rc=$?
err=$(head -n1 err.txt)
ok=1
[ "$rc" -eq 1 ] && grep -q 'out of memory; nothing was replaced' err.txt && [ "$(snap prev)" = "$before" ] && ok=0
report "out of memory (ulimit -v 90000)" "exit $rc: ${err#ddc: error: }" "earlier outputs and meta unchanged" $ok

# --- Unreadable input: refused before any output exists (as a user other
# than root, who reads anything).
mkdir -p unread && chmod 777 unread && cp noise.iq unread/in.iq && chmod 000 unread/in.iq
as_user "$ddc" run unread/in.iq --rate 10M --iq -o unread/out a:0:8 -q >out.txt 2>err.txt
rc=$?
err=$(head -n1 err.txt)
ok=1
[ "$rc" -eq 2 ] && grep -q 'cannot be read: Permission denied' err.txt && [ ! -e unread/out ] && ok=0
report "unreadable input" "exit $rc: ${err#ddc: error: }" "$( [ -e unread/out ] && echo "out/ made" || echo nothing)" $ok

# --- Inputs of the run as outputs, hostile metadata, hostile names.
mkdir -p rec && cp noise.iq rec/r.sigmf-data
printf '{"global": {"core:datatype": "ci16_le", "core:sample_rate": 10000000}}' > rec/r.sigmf-meta
before_rec=$(snap rec)
(cd rec && exec "$ddc" run r -o . --raw r.sigmf-meta:1M:8 -q) >out.txt 2>err.txt
rc=$?
ok=1
# --raw writes NAME.cs16: r.sigmf-meta.cs16 beside the recording, which stays.
[ "$rc" -eq 0 ] && [ "$(snap rec | grep -v 'r.sigmf-meta.cs16')" = "$before_rec" ] && [ -s rec/r.sigmf-meta.cs16 ] && ok=0
report "--raw named as the recording's meta" "exit $rc" "recording unchanged; r.sigmf-meta.cs16 beside it" $ok
rm -f rec/r.sigmf-meta.cs16
(cd rec && exec "$ddc" run r -o . r:1M:8 -q) >out.txt 2>err.txt
rc=$?
err=$(head -n1 err.txt)
ok=1
[ "$rc" -eq 2 ] && [ "$(snap rec)" = "$before_rec" ] && grep -q "would overwrite the input recording" err.txt && ok=0
report "output onto the recording itself" "exit $rc: ${err#ddc: error: }" "recording unchanged" $ok
printf '{"input": "../noise.iq", "rate": 10000000, "kind": "iq", "raw": true, "signals": ["job:0:8"]}' > rec/job.cs16
before_rec=$(snap rec)
run run --job rec/job.cs16 -o rec -q
ok=1
[ "$rc" -eq 2 ] && [ "$(snap rec)" = "$before_rec" ] && ok=0
report "--raw onto the job file" "exit $rc: ${err#ddc: error: }" "job file unchanged" $ok
mkdir -p evil && printf 'secret' > secret
printf '{"global": {"core:datatype": "ci16_le", "core:sample_rate": 10000000, "core:dataset": "../secret"}}' \
  > evil/e.sigmf-meta
run run evil/e.sigmf-meta -o evil/out a:0:8 -q
ok=1
[ "$rc" -eq 2 ] && [ ! -e evil/out ] && ok=0
report "core:dataset ../secret" "exit $rc: ${err#ddc: error: }" "nothing read, nothing written" $ok
run run noise.iq --rate 10M --iq -o hostile $'a\e]0;pwned\a\nddc: error: forged:0:8' -q
ok=1
[ "$rc" -eq 2 ] && ! grep -q $'\e' err.txt && [ "$(grep -c . err.txt)" -eq 1 ] && [ ! -e hostile ] && ok=0
report "escape and newline in a name" "exit $rc: $(head -c 60 err.txt | tr -d '\n')" "one escaped line; nothing" $ok
run run noise.iq --rate 10M --iq -o hostile $'bad\xff:0:8' -q
ok=1
[ "$rc" -eq 2 ] && grep -q 'bad\\xFF' err.txt && [ ! -e hostile ] && ok=0
report "name that is not UTF-8" "exit $rc: ${err#ddc: error: }" "nothing" $ok
cp noise.iq $'caf\xe9.iq'
run run $'caf\xe9.iq' --rate 10M --iq -o latin a:0:8 --progress none
ok=1
[ "$rc" -eq 0 ] && jq -e '.global["traceability:origin"].file_path | endswith("caf\ufffd.iq")' latin/a.sigmf-meta >/dev/null &&
  ok=0
report "Latin-1 input path" "exit $rc: $(head -n1 err.txt | cut -c1-60)" "meta valid JSON, U+FFFD for the byte" $ok
rm -f $'caf\xe9.iq'
mkdir -p long/a.sigmf-meta
run run noise.iq --rate 10M --iq -o long a:0:8 "$(printf 'n%.0s' $(seq 235)):0:8" -q
ok=1
[ "$rc" -eq 2 ] && [ "$(grep -c 'error' err.txt)" -eq 2 ] && grep -q 'is a directory' err.txt &&
  grep -q 'the name is too long' err.txt && [ "$(ls -A long)" = a.sigmf-meta ] && ok=0
report "meta path a directory / name too long" "exit $rc: 2 errors before converting" "long/: only the directory" $ok
run run noise.iq --rate 2 --real -o tiny a:0:2 -q
ok=1
[ "$rc" -eq 2 ] && grep -q 'no centre frequency fits' err.txt && [ ! -e tiny ] && ok=0
report "band across the edge (--rate 2 --real a:0:2)" "exit $rc: ${err#ddc: error: }" "nothing" $ok

if [ "$failures" -ne 0 ]; then
  echo "faults: $failures case(s) misbehaved" >&2
  exit 1
fi
echo "faults: every case behaved"
