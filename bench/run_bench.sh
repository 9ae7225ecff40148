#!/usr/bin/env bash
# bench/run_bench.sh [BUILD_DIR]: times whole PSD runs of the built tdspec.
#
# For each shape SEGMENTSxSAMPLES in BENCH_SHAPES (default "4x256 1x1024") it
# writes one red-noise light curve of SEGMENTS x SAMPLES samples with
# BUILD_DIR/bench/gen_lc (fixed seed), cut into segments of SAMPLES lines, and
# an input file with BENCH_BINS (default 8) log-spaced bins from 1/SAMPLES to
# the Nyquist frequency 0.5. Each input runs with every fit_type in
# BENCH_FIT_TYPES (default "0 1"). One line per run: shape, bins, fit_type,
# wall time, peak resident memory, and the number of ascent passes traced.
#
# BUILD_DIR defaults to build/; it must hold tdspec and bench/gen_lc (targets
# tdspec and gen_lc, Release for meaningful times). Peak memory comes from
# /usr/bin/time -v when present, else from polling /proc/PID/status (VmHWM).

set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
tdspec="$build/tdspec"
gen_lc="$build/bench/gen_lc"
shapes="${BENCH_SHAPES:-4x256 1x1024}"
nbins="${BENCH_BINS:-8}"
fit_types="${BENCH_FIT_TYPES:-0 1}"
seed=1

for exe in "$tdspec" "$gen_lc"; do
  if [ ! -x "$exe" ]; then
    echo "bench/run_bench.sh: $exe not built (cmake --build $build --target tdspec gen_lc)" >&2
    exit 2
  fi
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Runs "$@" in $work; sets wall (seconds) and peak (MiB).
measure() {
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -v -o "$work/time.txt" "$@" > "$work/out.txt" 2> "$work/err.txt"
    wall="$(awk -F': ' '/Elapsed \(wall clock\)/ {
              n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' \
            "$work/time.txt")"
    peak="$(awk -F': ' '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }' "$work/time.txt")"
  else
    local start end hwm=0 kb pid
    start="$(date +%s.%N)"
    "$@" > "$work/out.txt" 2> "$work/err.txt" &
    pid=$!
    while kill -0 "$pid" 2> /dev/null; do
      kb="$(awk '/VmHWM/ { print $2 }' "/proc/$pid/status" 2> /dev/null || true)"
      if [ -n "$kb" ] && [ "$kb" -gt "$hwm" ]; then hwm="$kb"; fi
      sleep 0.05
    done
    wait "$pid"
    end="$(date +%s.%N)"
    wall="$(echo "$end - $start" | bc)"
    peak="$(awk -v k="$hwm" 'BEGIN { printf "%.1f", k / 1024 }')"
  fi
}

printf '%-10s %4s %8s %10s %10s %8s\n' shape bins fit_type wall_s peak_MiB passes
cd "$work"
for shape in $shapes; do
  segs="${shape%x*}"
  samples="${shape#*x}"
  lc="lc_${shape}.dat"
  "$gen_lc" -n $((segs * samples)) -dt 1 -pairs 1 -err 0.5 -seed "$seed" -o "$lc" 2> /dev/null
  edges="$(awk -v n="$nbins" -v lo="$(awk -v s="$samples" 'BEGIN { print 1 / s }')" 'BEGIN {
            r = log(0.5 / lo) / n; for (k = 0; k <= n; k++) printf " %.6g", lo * exp(k * r) }')"
  starts="$(awk -v n="$nbins" 'BEGIN { for (k = 0; k < n; k++) printf " %g", 1 - 0.5 * k }')"
  for ft in $fit_types; do
    input="input_${shape}_${ft}.txt"
    {
      echo "1"
      echo "$lc $samples"
      echo "$nbins$edges"
      echo "1"
      echo "${starts# }"
      echo "0 -1"
      echo "$ft"
      echo "0"
      echo "100 50 50 chain.dat"
    } > "$input"
    measure "$tdspec" "$input"
    # Trace lines start with a pass number followed by a blank.
    passes="$(grep -cE '^[0-9]+ ' "$work/out.txt" || true)"
    printf '%-10s %4s %8s %10s %10s %8s\n' "$shape" "$nbins" "$ft" "$wall" "$peak" "$passes"
    if [ -s "$work/err.txt" ]; then sed 's/^/    /' "$work/err.txt" | head -5; fi
  done
done
