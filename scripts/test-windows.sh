#!/usr/bin/env bash
# The Windows step: cross-builds ddc.dll, ddc.exe and the tests with MinGW-w64,
# runs the whole test suite under Wine, then converts the same recordings with
# the DLL (under Wine) and with the Linux library (built-in FFT backend, as the
# DLL) through the same host program and compares every channel file; then the
# same for the command, ddc.exe against the Linux ddc, and one refusal of each.
# Installs what it needs with apt-get; uses a fresh Wine prefix, removed at the end.
# Environment: BUILD_WIN (build-win), BUILD_BUILTIN (build-builtin), JOBS (at most 8),
# DDC_WERROR (ON: warnings are errors in both builds; default OFF),
# DDC_UNITY_BUILD (ON: the Windows tree's tests and rooms as unity builds;
# default OFF), DDC_TEST_OPTIMIZE (the test programs' optimisation in the
# Windows tree, e.g. -O2; default the build type's), GENERATOR (CMake's
# generator for a new tree; default CMake's own), CTEST_EXCLUDE
# (tests not run under Wine).
set -euo pipefail
cd "$(dirname "$0")/.."
# One locale whatever the caller's: Wine takes its code page from it (the
# tests with names beyond ASCII need UTF-8), and the prefix is made with it.
export LC_ALL=C.UTF-8

win="${BUILD_WIN:-build-win}"
ref="${BUILD_BUILTIN:-build-builtin}"
jobs="${JOBS:-$(nproc 2>/dev/null || echo 2)}"
werror="${DDC_WERROR:-OFF}"
unity="${DDC_UNITY_BUILD:-OFF}"
test_optimize="${DDC_TEST_OPTIMIZE:-}"
[ "$jobs" -gt 8 ] && jobs=8

scripts/install-deps.sh g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64 googletest

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }
t0="$(now)"

# Wine: a private prefix, headless, the crash debugger off (cmake/wine-run.sh
# sets the same for each test).
work="$(mktemp -d)"
export WINEPREFIX="$work/wine"
export WINEDEBUG="-all,err+module" WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
# A persistent server and the prefix's services, started with stdio detached
# (server first, then wineboot): a service started by the first test would
# keep that test's output pipe open and ctest would wait for it.
mkdir -p "$WINEPREFIX"
( wineserver -p && wineboot -i ) </dev/null >/dev/null 2>&1 &
boot=$!

# A new tree takes GENERATOR (e.g. Ninja) when given; a tree made before keeps its own.
configure() {  # tree, cmake options...
  local tree="$1" gen=()
  shift
  [ -n "${GENERATOR:-}" ] && [ ! -f "$tree/CMakeCache.txt" ] && gen=(-G "$GENERATOR")
  cmake -S . -B "$tree" "${gen[@]}" "$@"
}
configure "$win" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DDDC_FFT=builtin -DDDC_WERROR="$werror" -DDDC_UNITY_BUILD="$unity" \
  -DDDC_TEST_OPTIMIZE="$test_optimize"
cmake --build "$win" -j"$jobs"
configure "$ref" -DCMAKE_BUILD_TYPE=Release -DDDC_FFT=builtin -DDDC_WERROR="$werror"
cmake --build "$ref" -j"$jobs"
wait "$boot" || { echo "test-windows: Wine prefix set-up failed" >&2; exit 1; }
echo "test-windows: packages, builds and Wine prefix in $(since "$t0") s"

t1="$(now)"
# A test that Wine fails to start at all (no output, ~0.01 s; seen once in
# many runs) is tried once more; a test that runs and fails still fails.
# CTEST_EXCLUDE: a regular expression of tests not to run under Wine.
ctest --test-dir "$win" -j"$jobs" --output-on-failure --timeout 1800 --repeat until-pass:2 \
  ${CTEST_EXCLUDE:+-E "$CTEST_EXCLUDE"}
echo "test-windows: ctest under Wine in $(since "$t1") s"

# The same conversions on both sides. Each recording spans several blocks;
# the channels cover several factors, both signs of frequency (I/Q) and
# frequencies off the bin grid, so the oscillator runs.
rec="$work/recordings"
mkdir -p "$rec"
"$ref/bin/ddc_make_recording" "$rec/in.iq" iq 20000000 10000000 \
  1254567:3000 -2470000:2000 3001001:1500 -1500000:5000
"$ref/bin/ddc_make_recording" "$rec/in.real" real 40000000 20000000 \
  3010000:4000 7654000:3000 5500000:2000
iq_channels="a:1234567:8 b:-2500000:64 c:3000001:1024 d:-1900000:4 e:0:1"
real_channels="r1:3000000:16 r2:7654321:256 r3:5000000:4"

convert() {  # side input rate kind channels...
  local side="$1" input="$2" rate="$3" kind="$4"
  shift 4
  mkdir -p "$rec/$side-$kind"
  if [ "$side" = linux ]; then
    "$ref/bin/ddc_host" -l "$ref/bin/libddc.so" "$input" "$rate" "$kind" "$rec/$side-$kind" "$@"
  else
    cmake/wine-run.sh "$win/bin/ddc_host.exe" "$input" "$rate" "$kind" "$rec/$side-$kind" "$@"
  fi >/dev/null
}

status=0
identical=1
for kind in iq real; do
  if [ "$kind" = iq ]; then input="$rec/in.iq" rate=10000000 channels="$iq_channels"
  else input="$rec/in.real" rate=20000000 channels="$real_channels"; fi
  # shellcheck disable=SC2086
  { t="$(now)"; convert linux "$input" "$rate" "$kind" $channels; tl="$(since "$t")"; }
  # shellcheck disable=SC2086
  { t="$(now)"; convert windows "$input" "$rate" "$kind" $channels; tw="$(since "$t")"; }
  echo "test-windows: $kind conversion: Linux ${tl} s, Windows DLL under Wine ${tw} s"
  for ch in $channels; do
    name="${ch%%:*}"
    rc=0
    line="$("$ref/bin/ddc_compare" "$rec/linux-$kind/$name" "$rec/windows-$kind/$name")" || rc=$?
    echo "test-windows:   $kind/$name: $line"
    [ "$rc" -ne 0 ] && identical=0
    [ "$rc" -gt 1 ] && status=1
  done
done
if [ "$status" -ne 0 ]; then
  echo "test-windows: FAILED: the DLL's output differs from the Linux build beyond 1 LSB on 0.1 % of values" >&2
elif [ "$identical" -eq 1 ]; then
  echo "test-windows: the DLL's output is byte-identical to the Linux build's"
else
  echo "test-windows: the DLL's output is within 1 LSB of the Linux build's (on at most 0.1 % of values), not byte-identical"
fi

# The command: ddc.exe under Wine and the Linux ddc, the same conversions
# (raw and SigMF), and the same refusal with the same exit code.
for side in linux windows; do
  if [ "$side" = linux ]; then cmd=("$ref/bin/ddc"); else cmd=(cmake/wine-run.sh "$win/bin/ddc.exe"); fi
  t="$(now)"
  # shellcheck disable=SC2086
  "${cmd[@]}" run "$rec/in.iq" --rate 10M --iq --raw -q -o "$rec/cli-$side" $iq_channels ||
    { echo "test-windows: FAILED: the $side command's I/Q conversion" >&2; exit 1; }
  # shellcheck disable=SC2086
  "${cmd[@]}" run "$rec/in.real" --rate 20M --real -q -o "$rec/cli-$side/sigmf" $real_channels ||
    { echo "test-windows: FAILED: the $side command's real conversion" >&2; exit 1; }
  echo "test-windows: command on $side: $(since "$t") s"
  rc=0
  "${cmd[@]}" run "$rec/in.iq" --rate 10M --iq -o "$rec/cli-$side/refused" bad:1M:7 2>"$rec/refusal-$side.txt" || rc=$?
  echo "$rc" >"$rec/refusal-$side.rc"
done
cli_identical=1
for ch in $iq_channels; do
  name="${ch%%:*}"
  rc=0
  line="$("$ref/bin/ddc_compare" "$rec/cli-linux/$name.cs16" "$rec/cli-windows/$name.cs16")" || rc=$?
  echo "test-windows:   ddc.exe iq/$name: $line"
  [ "$rc" -ne 0 ] && cli_identical=0
  [ "$rc" -gt 1 ] && status=1
done
for ch in $real_channels; do
  name="${ch%%:*}"
  rc=0
  line="$("$ref/bin/ddc_compare" "$rec/cli-linux/sigmf/$name.sigmf-data" "$rec/cli-windows/sigmf/$name.sigmf-data")" || rc=$?
  echo "test-windows:   ddc.exe real/$name: $line"
  [ "$rc" -ne 0 ] && cli_identical=0
  [ "$rc" -gt 1 ] && status=1
  if ! cmp -s "$rec/cli-linux/sigmf/$name.sigmf-meta" "$rec/cli-windows/sigmf/$name.sigmf-meta"; then
    echo "test-windows: FAILED: ddc.exe's $name.sigmf-meta differs from the Linux command's:" >&2
    diff "$rec/cli-linux/sigmf/$name.sigmf-meta" "$rec/cli-windows/sigmf/$name.sigmf-meta" >&2 || true
    status=1
  fi
done
expected_refusal="ddc: error: signal 'bad': decimation 7 is not admissible for I/Q input: use a power of two from 1 to 131072"
for side in linux windows; do
  got="$(tr -d '\r' <"$rec/refusal-$side.txt")"
  if [ "$(cat "$rec/refusal-$side.rc")" != 2 ] || [ "$got" != "$expected_refusal" ] || [ -e "$rec/cli-$side/refused" ]; then
    echo "test-windows: FAILED: the $side command's refusal: exit $(cat "$rec/refusal-$side.rc"), said: $got" >&2
    status=1
  fi
done
# Names beyond ASCII: an input in a directory "données", outputs into
# "sortie-…-ü", a signal "ça". ddc.exe takes its arguments as UTF-8 (its
# manifest) and its paths through UTF-8 conversions, so it reads and writes
# exactly those names, with the Linux command's bytes.
uni="$rec/données"
mkdir -p "$uni"
cp "$rec/in.iq" "$uni/entrée.iq"
for side in linux windows; do
  if [ "$side" = linux ]; then cmd=("$ref/bin/ddc"); else cmd=(cmake/wine-run.sh "$win/bin/ddc.exe"); fi
  "${cmd[@]}" run "$uni/entrée.iq" --rate 10M --iq -q -o "$uni/sortie-$side-ü" "ça:0:16" ||
    { echo "test-windows: FAILED: the $side command with non-ASCII paths and names" >&2; status=1; }
done
for f in ça.sigmf-data ça.sigmf-meta; do
  if ! cmp -s "$uni/sortie-linux-ü/$f" "$uni/sortie-windows-ü/$f"; then
    echo "test-windows: FAILED: ddc.exe's sortie-windows-ü/$f is missing or differs from the Linux command's" >&2
    status=1
  fi
done
# Segments into a directory of that kind, joined there: the whole run's bytes.
for k in 0 1; do
  cmake/wine-run.sh "$win/bin/ddc.exe" run "$uni/entrée.iq" --rate 10M --iq -q -o "$uni/parts-é" --segment "$k/2" "ça:0:16" ||
    { echo "test-windows: FAILED: ddc.exe --segment $k/2 into a non-ASCII directory" >&2; status=1; }
done
cmake/wine-run.sh "$win/bin/ddc.exe" join "$uni/parts-é" >/dev/null ||
  { echo "test-windows: FAILED: ddc.exe join in a non-ASCII directory" >&2; status=1; }
cmp -s "$uni/parts-é/ça.sigmf-data" "$uni/sortie-linux-ü/ça.sigmf-data" ||
  { echo "test-windows: FAILED: the joined parts in parts-é differ from the Linux command's run" >&2; status=1; }
[ "$status" -eq 0 ] && echo "test-windows: ddc.exe: non-ASCII input path, output directory and signal name as on Linux, segments joined too"

if [ "$status" -eq 0 ]; then
  echo "test-windows: ddc.exe: refusal with exit 2 and the Linux command's message; output" \
    "$([ "$cli_identical" -eq 1 ] && echo "byte-identical to" || echo "within 1 LSB of") the Linux command's"
fi
echo "test-windows: done in $(since "$t0") s"
exit "$status"
