#!/usr/bin/env bash
# Whole-run benchmark of the library: builds a Release tree with the
# benchmarks, generates the standard recordings in a temporary directory,
# times the floor and the jobs J0..J4 alternately on one core, and prints the
# table (median and spread of the runs); then the threads table (the engine
# as `ddc run -j N` drives it, on 1, 2, 4, 8 and all cores, beside a
# streaming copy on the same cores); then the kernel micro benchmarks.
#
# Usage: bench/run.sh [--fft builtin|fftw] [--repeat N] [--core CPU] [--tune | --wisdom FILE]
#                     [--threads "1 2 4 8 all" | --no-threads] [--threads-repeat N] [--passes P]
#                     [--out DIR] [--no-micro]
#   --fft B         the FFT backend to build with (default: the project's default)
#   --repeat N      runs of every job (default 5)
#   --core CPU      the core every run is pinned to (default: the last one)
#   --tune          also measure FFT plans first (about a minute and a half)
#                   and repeat the table with them (FFTW backend)
#   --wisdom FILE   the same with plans from an existing wisdom file
#   --threads LIST  worker counts of the threads table (default "1 2 4 8 all";
#                   counts above the cores are left out); run N is pinned to
#                   cores 0..N-1
#   --no-threads    skip the threads table
#   --threads-repeat N  runs of every job and count there (default 3)
#   --passes P      the recording read P times as one in the threads table
#                   (default 8: 136 blocks, 17 for each of 8 workers)
#   --out DIR       where the threads table's runs write their channels
#                   (default: /dev/shm when it and the memory have room, so
#                   that the disk's writeback stays out of the figures;
#                   otherwise the temporary directory)
#   --no-micro      skip the kernel micro benchmarks
#   --no-formats    skip the input formats (J0 from cu8 and cf32_le beside ci16_le)
#   --no-fft        skip the long transforms and the jobs beside the baseline FFT
# Environment: BENCH_BUILD (build tree, default build-bench), TMPDIR.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD:-$root/build-bench}
repeat=5
core=$(( $(nproc) - 1 ))
tune=0
wisdom=""
micro=1
formats=1
longfft=1
fft=""
threads="1 2 4 8 all"
threadsRepeat=3
passes=8
out=""
while [ $# -gt 0 ]; do
  case "$1" in
    --fft) fft=$2; shift 2 ;;
    --repeat) repeat=$2; shift 2 ;;
    --core) core=$2; shift 2 ;;
    --tune) tune=1; shift ;;
    --wisdom) wisdom=$2; shift 2 ;;
    --no-micro) micro=0; shift ;;
    --threads) threads=$2; shift 2 ;;
    --no-threads) threads=""; shift ;;
    --threads-repeat) threadsRepeat=$2; shift 2 ;;
    --passes) passes=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --no-formats) formats=0; shift ;;
    --no-fft) longfft=0; shift ;;
    *) echo "bench/run.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

jobs=$(nproc); [ "$jobs" -gt 8 ] && jobs=8
fftopt=()
[ -n "$fft" ] && fftopt=(-DDDC_FFT="$fft")
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DDDC_BUILD_BENCH=ON \
      -DDDC_BUILD_TESTS=OFF -DDDC_BUILD_CLI=OFF -DDDC_BUILD_PYTHON=OFF "${fftopt[@]}" >/dev/null
backend=$(sed -n 's/^DDC_FFT:STRING=//p' "$build/CMakeCache.txt")
cmake --build "$build" -j"$jobs" >/dev/null
bin=$build/bin

pin=()
if command -v taskset >/dev/null 2>&1; then pin=(taskset -c "$core"); fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/ddc-bench.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/out"

echo "Generating recordings (2^27 I/Q pairs and 2^27 real values at 20 MS/s) in $tmp" >&2
"$bin/ddc_bench_host" gen iq "$tmp/iq.raw"
"$bin/ddc_bench_host" gen real "$tmp/real.raw"

# One series: every job once per round, rounds repeated, so that a slow
# spell of the machine touches all jobs alike.
series() {
  local results=$1 host=$2 wis=${3:-}
  : >"$results"
  for round in $(seq "$repeat"); do
    echo "  round $round of $repeat" >&2
    "${pin[@]}" "$bin/ddc_bench_floor" iq "$tmp/iq.raw" $wis >>"$results" 2>/dev/null
    # The reference of the channel cost: J2's 16 x 17 inverse FFTs of 2^19 alone.
    "${pin[@]}" "$bin/ddc_bench_floor" ifft 19 272 $wis >>"$results"
    for job in J0 J1 J2 J3; do
      "${pin[@]}" "$bin/$host" job "$job" "$tmp/iq.raw" "$tmp/out" $wis >>"$results"
      rm -f "$tmp/out"/*
    done
    "${pin[@]}" "$bin/ddc_bench_floor" real "$tmp/real.raw" $wis >>"$results" 2>/dev/null
    "${pin[@]}" "$bin/$host" job J4 "$tmp/real.raw" "$tmp/out" $wis >>"$results"
    rm -f "$tmp/out"/*
  done
}

model=$(lscpu 2>/dev/null | sed -n 's/^Model name: *//p' | head -1)
echo "Machine: ${model:-unknown}, $(nproc) cores; runs pinned to core $core; $repeat runs per job" >&2
echo "FFT backend $backend, default plans:" >&2
series "$tmp/results.txt" ddc_bench_host
echo
echo "### FFT backend $backend, default plans, ${model:-unknown}, one core"
echo
"$bin/ddc_bench_host" report "$tmp/results.txt"

if [ "$tune" = 1 ] && [ -z "$wisdom" ]; then
  wisdom=$tmp/ddc.wisdom
  "${pin[@]}" "$bin/ddc_bench_tune" "$wisdom" 15 19
fi
if [ -n "$wisdom" ]; then
  echo "Plans from wisdom $wisdom:" >&2
  series "$tmp/results-wisdom.txt" ddc_bench_host_tuned "$wisdom"
  echo
  echo "### Plans from FFTW wisdom (FFTW_MEASURE, loaded), ${model:-unknown}, one core"
  echo
  "$bin/ddc_bench_host" report "$tmp/results-wisdom.txt"
fi

# The resampler's cost beside the run it would follow (J2's channels at
# audio-like rates), and the comparison with GNU Radio's where it exists.
if [ -x "$bin/ddc_bench_outputs" ]; then
  echo
  echo "### Output stage: the rational resampler beside J2"
  echo
  "${pin[@]}" "$bin/ddc_bench_outputs" share "$tmp/results.txt"
  if python3 -c 'import gnuradio.filter' 2>/dev/null; then
    echo "- GNU Radio is installed, but no comparison with its rational_resampler_ccf is scripted yet"
  else
    echo "- GNU Radio is not installed here: no comparison with its rational_resampler_ccf"
  fi
fi

# The built-in FFT of today beside the one it replaced (bench/fft_baseline),
# in the same process for the transforms and alternately for the jobs.
if [ "$longfft" = 1 ] && [ "$backend" = builtin ] && [ -x "$bin/ddc_bench_host_base" ]; then
  echo "Long transforms and jobs beside the baseline FFT" >&2
  echo
  echo "### The long transforms beside the baseline FFT, ${model:-unknown}, one core (core $core)"
  echo
  echo "Load average (1, 5, 15 min): $(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo unknown)"
  echo
  "${pin[@]}" "$bin/bench_fft" --min-order 22 --max-order 24 --no-measure --reps-seconds 2
  : >"$tmp/base.txt"
  for round in $(seq "$repeat"); do
    echo "  baseline round $round of $repeat" >&2
    for job in J0 J2; do
      "${pin[@]}" "$bin/ddc_bench_host" job "$job" "$tmp/iq.raw" "$tmp/out" | sed 's/^/new /' >>"$tmp/base.txt"
      rm -f "$tmp/out"/*
      "${pin[@]}" "$bin/ddc_bench_host_base" job "$job" "$tmp/iq.raw" "$tmp/out" | sed 's/^/base /' >>"$tmp/base.txt"
      rm -f "$tmp/out"/*
    done
  done
  echo
  echo "### Jobs on today's FFT and on the baseline, alternately, one core ($repeat runs, medians)"
  echo
  echo "| job | today s | baseline s | speed-up | today ns/sample | baseline ns/sample |"
  echo "|-----|--------:|-----------:|---------:|----------------:|-------------------:|"
  for job in J0 J2; do
    med() { awk -v k="$1" -v j="$job" '$1 == k && $2 == j { print $3 }' "$tmp/base.txt" | sort -g |
            awk '{ v[NR] = $1 } END { if (NR) print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
    samples=$(awk -v j="$job" '$2 == j { print $5; exit }' "$tmp/base.txt")
    a=$(med new); b=$(med base)
    [ -n "$a" ] && [ -n "$b" ] && awk -v j="$job" -v a="$a" -v b="$b" -v n="$samples" \
      'BEGIN { printf "| %s | %.3f | %.3f | %.2fx | %.2f | %.2f |\n", j, a, b, b / a, 1e9 * a / n, 1e9 * b / n }'
  done
fi

if [ -n "$threads" ]; then
  cores=$(nproc)
  counts=()
  for n in $threads; do
    [ "$n" = all ] && n=$cores
    [ "$n" -le "$cores" ] || continue
    case " ${counts[*]} " in *" $n "*) ;; *) counts+=("$n") ;; esac
  done
  # The outputs: as large as the input for J2 (512 MiB a pass), and the
  # one-thread runs at once write one pass each.
  maxN=${counts[$((${#counts[@]} - 1))]}
  perPass=$((512 * 1024))  # KiB
  need=$(( (passes > maxN ? passes : maxN) * perPass + 2 * 1024 * 1024 ))
  if [ -z "$out" ]; then
    shmFree=$(df -Pk /dev/shm 2>/dev/null | awk 'NR == 2 { print $4 }')
    memFree=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo 2>/dev/null)
    if [ -n "$shmFree" ] && [ -n "$memFree" ] && [ "$shmFree" -gt "$need" ] && [ "$memFree" -gt "$need" ]; then
      out=/dev/shm
    else
      out=$tmp
    fi
  fi
  # A directory of our own inside it: only that is emptied and removed.
  out=$(mktemp -d "$out/ddc-bench-out.XXXXXX")
  trap 'rm -rf "$tmp" "$out"' EXIT
  outFs=$(df -PT "$out" 2>/dev/null | awk 'NR == 2 { print $2 }')
  echo "Threads table: -j ${counts[*]}, $threadsRepeat runs each, the recording read $passes times, outputs in $out ($outFs)" >&2
  : >"$tmp/threads.txt"
  loadBefore=$(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo unknown)
  for round in $(seq "$threadsRepeat"); do
    echo "  round $round of $threadsRepeat" >&2
    for n in "${counts[@]}"; do
      on=()
      command -v taskset >/dev/null 2>&1 && on=(taskset -c "0-$((n - 1))")
      "${on[@]}" "$bin/ddc_bench_engine" bandwidth "$n" >>"$tmp/threads.txt"
      each=$(( passes / n > 0 ? passes / n : 1 ))
      for job in J0 J1 J2 J3 J4; do
        rec=$tmp/iq.raw
        [ "$job" = J4 ] && rec=$tmp/real.raw
        "${on[@]}" "$bin/ddc_bench_engine" job "$job" "$rec" "$out" "$n" "$passes" >>"$tmp/threads.txt"
        rm -rf "${out:?}"/*
        # The machine's ceiling on the same cores: n one-thread runs at once.
        if [ "$n" -gt 1 ]; then
          "${on[@]}" "$bin/ddc_bench_engine" together "$job" "$rec" "$out" "$n" "$each" >>"$tmp/threads.txt"
          rm -rf "${out:?}"/*
        fi
      done
    done
  done
  echo
  echo "### Threads: ddc run -j N (the engine, read from a file, written to files in $out, $outFs), ${model:-unknown}, $cores cores"
  echo
  echo "Load average (1, 5, 15 min) when the table began: $loadBefore; at its end: $(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo unknown). Other work on the machine slows the larger counts."
  echo
  "$bin/ddc_bench_engine" report "$tmp/threads.txt"
fi

if [ "$formats" = 1 ]; then
  # The same recording as ci16_le, cu8 and cf32_le, equal sample counts; J0
  # through the engine's push path (read, convert, forward transform).
  echo "Input formats: writing the recording as cu8 and cf32_le" >&2
  "$bin/ddc_bench_formats" gen cu8 "$tmp/iq.raw" "$tmp/iq.cu8"
  "$bin/ddc_bench_formats" gen cf32_le "$tmp/iq.raw" "$tmp/iq.cf32"
  : >"$tmp/formats.txt"
  for round in $(seq "$repeat"); do
    echo "  formats round $round of $repeat" >&2
    "${pin[@]}" "$bin/ddc_bench_formats" j0 ci16_le "$tmp/iq.raw" >>"$tmp/formats.txt"
    "${pin[@]}" "$bin/ddc_bench_formats" j0 cu8 "$tmp/iq.cu8" >>"$tmp/formats.txt"
    "${pin[@]}" "$bin/ddc_bench_formats" j0 cf32_le "$tmp/iq.cf32" >>"$tmp/formats.txt"
  done
  rm -f "$tmp/iq.cu8" "$tmp/iq.cf32"
  echo
  echo "### Input formats: J0 (no channels) of one recording, 2^27 I/Q pairs, one core"
  echo
  "$bin/ddc_bench_formats" report "$tmp/formats.txt"
  echo
  echo "### Format conversion kernels (2^23 values, best of 7, one core)"
  echo
  "${pin[@]}" "$bin/ddc_bench_formats" convert
fi

if [ "$micro" = 1 ] && [ -x "$bin/ddc_bench_kernels" ]; then
  echo
  echo "### Kernel micro benchmarks"
  echo
  "${pin[@]}" "$bin/ddc_bench_kernels" --benchmark_min_time=0.5 2>/dev/null
  if [ -x "$bin/ddc_bench_outputs" ]; then
    echo
    echo "### Output stage micro benchmarks (resampler per input sample; conversions per sample)"
    echo
    "${pin[@]}" "$bin/ddc_bench_outputs" --benchmark_min_time=0.5 2>/dev/null
  fi
fi
