#!/usr/bin/env bash
# bench/run_bench.sh [--baseline PATH] [BUILD_DIR]: times whole runs of the
# built tdspec, with their peak memory, on one CPU and on all of them, and
# side by side with another build when --baseline names one.
#
# Each shape in BENCH_SHAPES (default "1x1024 1x2048 4x256 lag1x512") is
#   SxN          PSD mode: one red-noise light curve of S x N samples, cut into
#                S segments of N lines, BENCH_BINS (default 8) bins;
#   lagSxN       lag mode: the same with two column pairs, the second a
#                delayed, scaled copy of the first, BENCH_LAG_BINS (default 4)
#                bins;
#   example/NAME the input file examples/NAME.in with its own light curves;
# optionally followed by :FITS, fit types separated by commas that replace
# BENCH_FIT_TYPES for this shape, and :NWK,NBURN,NRUN, the sampler settings
# (default 50,50,100, an example's own). BENCH_SHAPES=long stands for the
# shapes of the long modes:
#   lag1x512:2,4:32,50,50 example/lag:2,3 1x1024:1 1x1024:0 1x2048:0
# The curves come from BUILD_DIR/bench/gen_lc (fixed seed); the bin edges are
# log-spaced from 1/N to the Nyquist frequency 0.5. Each input runs with every
# fit_type in BENCH_FIT_TYPES (default "0") and every CPU setting in
# BENCH_CPUS (default "one all"): "one" pins the run with taskset to the CPU
# BENCH_ONE_CPU (default 0; on a shared machine pick an idle one), "all"
# leaves it every CPU this script may use.
#
# One row per run: wall time, peak resident memory and the number of ascent
# passes traced; with --baseline, the same for PATH (a build folder holding
# tdspec, or a tdspec binary) on the same input, run right before, and the
# speed-up, baseline time over this build's time, and whether standard output
# and the chain file are the same bytes as the baseline's. A quick run:
#   BENCH_SHAPES="1x1024 lag1x512" bench/run_bench.sh --baseline ../old/build build
#
# BUILD_DIR defaults to build/; it must hold tdspec and bench/gen_lc (targets
# tdspec and gen_lc, Release for meaningful times). Peak memory comes from
# /usr/bin/time -v when present, else from polling /proc/PID/status (VmHWM).

set -euo pipefail

usage() {
  echo "usage: bench/run_bench.sh [--baseline BUILD_DIR_OR_TDSPEC] [BUILD_DIR]" >&2
  exit 2
}

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
baseline=""
build="$root/build"
while [ $# -gt 0 ]; do
  case "$1" in
    --baseline)
      [ $# -ge 2 ] || usage
      baseline="$2"
      shift 2
      ;;
    -*) usage ;;
    *)
      build="$1"
      shift
      ;;
  esac
done
if [ ! -d "$build" ]; then
  echo "bench/run_bench.sh: no build folder $build" >&2
  exit 2
fi
build="$(cd "$build" && pwd)"
tdspec="$build/tdspec"
gen_lc="$build/bench/gen_lc"
if [ -n "$baseline" ]; then
  if [ -d "$baseline" ]; then baseline="${baseline%/}/tdspec"; fi
  if [ ! -x "$baseline" ] || [ -d "$baseline" ]; then
    echo "bench/run_bench.sh: baseline $baseline is no tdspec program" >&2
    exit 2
  fi
  baseline="$(cd "$(dirname "$baseline")" && pwd)/$(basename "$baseline")"
fi
shapes="${BENCH_SHAPES:-1x1024 1x2048 4x256 lag1x512}"
if [ "$shapes" = long ]; then
  shapes="lag1x512:2,4:32,50,50 example/lag:2,3 1x1024:1 1x1024:0 1x2048:0"
fi
psd_bins="${BENCH_BINS:-8}"
lag_bins="${BENCH_LAG_BINS:-4}"
fit_types="${BENCH_FIT_TYPES:-0}"
cpu_settings="${BENCH_CPUS:-one all}"
one_cpu="${BENCH_ONE_CPU:-0}"
seed=1

for exe in "$tdspec" "$gen_lc"; do
  if [ ! -x "$exe" ]; then
    echo "bench/run_bench.sh: $exe not built (cmake --build $build --target tdspec gen_lc)" >&2
    exit 2
  fi
done
for entry in $shapes; do
  if ! [[ "$entry" =~ ^((lag)?[1-9][0-9]*x[1-9][0-9]*|example/[A-Za-z0-9_]+)(:[0-9]+(,[0-9]+)*(:[0-9]+,[0-9]+,[0-9]+)?)?$ ]]; then
    echo "bench/run_bench.sh: shape '$entry' is not SxN, lagSxN or example/NAME [:FITS[:NWK,NBURN,NRUN]]" >&2
    exit 2
  fi
  if [[ "$entry" == example/* ]]; then
    name="${entry%%:*}"
    if [ ! -f "$root/examples/${name#example/}.in" ]; then
      echo "bench/run_bench.sh: no input file examples/${name#example/}.in" >&2
      exit 2
    fi
  fi
done
for cpus in $cpu_settings; do
  if [ "$cpus" != one ] && [ "$cpus" != all ]; then
    echo "bench/run_bench.sh: CPU setting '$cpus' is not 'one' or 'all'" >&2
    exit 2
  fi
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Runs "$@" in $work; sets wall (seconds), peak (MiB), passes (trace lines)
# and failed (the exit status, empty when 0).
measure() {
  failed=""
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -v -o "$work/time.txt" "$@" > "$work/out.txt" 2> "$work/err.txt" || failed=$?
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
    wait "$pid" || failed=$?
    end="$(date +%s.%N)"
    wall="$(echo "$end - $start" | bc)"
    peak="$(awk -v k="$hwm" 'BEGIN { printf "%.1f", k / 1024 }')"
  fi
  # Trace lines start with a pass number followed by a blank.
  passes="$(grep -cE '^[0-9]+ ' "$work/out.txt" || true)"
  if [ -n "$failed" ]; then passes="exit$failed"; fi
}

# Prints the standard error file $1, indented and tagged $2, when not empty.
show_stderr() {
  if [ -s "$1" ]; then sed "s/^/    $2/" "$1" | head -5; fi
}

# Bin edges: $1 bins log-spaced from 1/$2 to 0.5; start log10 powers of $1 bins.
edges() {
  awk -v n="$1" -v lo="$(awk -v s="$2" 'BEGIN { print 1 / s }')" 'BEGIN {
    r = log(0.5 / lo) / n; for (k = 0; k <= n; k++) printf " %.6g", lo * exp(k * r) }'
}
start_powers() {
  awk -v n="$1" 'BEGIN { for (k = 0; k < n; k++) printf " %g", 1 - 0.5 * k }'
}

echo "# tdspec: $tdspec"
if [ -n "$baseline" ]; then echo "# baseline: $baseline"; fi
echo "# CPUs: 'one' = taskset -c $one_cpu, 'all' = $(nproc)"
header="$(printf '%-12s %4s %3s %4s %9s %9s %6s' shape bins fit cpus wall_s peak_MiB passes)"
if [ -n "$baseline" ]; then
  header+="$(printf ' %9s %9s %6s %8s %6s' base_s base_MiB passes speed-up stdout)"
fi
echo "$header"

cd "$work"
cp "$root"/examples/* "$work/" 2> /dev/null || true
for entry in $shapes; do
  shape="${entry%%:*}"
  rest="${entry#"$shape"}"
  rest="${rest#:}"
  shape_fits="${rest%%:*}"
  sampler="${rest#"$shape_fits"}"
  sampler="${sampler#:}"
  fits="$fit_types"
  if [ -n "$shape_fits" ]; then fits="${shape_fits//,/ }"; fi
  # nwk,nburn,nrun as the input's line "nrun nburn nwk chain file"
  sampler_line="100 50 50 chain.dat"
  if [ -n "$sampler" ]; then
    IFS=, read -r s_nwk s_nburn s_nrun <<< "$sampler"
    sampler_line="$s_nrun $s_nburn $s_nwk chain.dat"
  fi
  if [[ "$shape" == example/* ]]; then
    example="$root/examples/${shape#example/}.in"
    nlc="$(awk 'NR == 1 { print $1 }' "$example")"
    nbins="$(awk -v l=$((nlc + 2)) 'NR == l { print $1 }' "$example")"
    for ft in $fits; do
      input="input_${shape#example/}_${ft}.txt"
      awk -v ftl=$((nlc + 6)) -v sl=$((nlc + 8)) -v ft="$ft" -v sm="$sampler" \
        -v sline="$sampler_line" \
        'NR == ftl { print ft; next }
         NR == sl { if (sm != "") print sline; else print $1, $2, $3, "chain.dat"; next }
         { print }' \
        "$example" > "$input"
    done
  fi
  dims="${shape#lag}"
  segs="${dims%x*}"
  samples="${dims#*x}"
  lc="lc_${shape}.dat"
  if [[ "$shape" == example/* ]]; then
    :
  elif [ "$shape" != "$dims" ]; then
    nbins="$lag_bins"
    pairs=2
    mode=0
    powers="$(start_powers "$nbins")"
    zeros="$(awk -v n="$nbins" 'BEGIN { for (k = 0; k < n; k++) printf " 0" }')"
    starts="$powers$powers$powers$zeros"
  else
    nbins="$psd_bins"
    pairs=1
    mode=1
    starts="$(start_powers "$nbins")"
  fi
  if [[ "$shape" != example/* ]]; then
    "$gen_lc" -n $((segs * samples)) -dt 1 -pairs "$pairs" -err 0.5 -seed "$seed" -o "$lc" \
      2> /dev/null
  fi
  for ft in $fits; do
    if [[ "$shape" == example/* ]]; then
      input="input_${shape#example/}_${ft}.txt"
    else
      input="input_${shape}_${ft}.txt"
      {
        echo "1"
        echo "$lc $samples"
        echo "$nbins$(edges "$nbins" "$samples")"
        echo "$mode"
        echo "${starts# }"
        echo "0 1"
        echo "$ft"
        echo "0"
        echo "$sampler_line"
      } > "$input"
    fi
    for cpus in $cpu_settings; do
      pin=()
      if [ "$cpus" = one ]; then pin=(taskset -c "$one_cpu"); fi
      row="$(printf '%-12s %4s %3s %4s' "$shape" "$nbins" "$ft" "$cpus")"
      if [ -n "$baseline" ]; then
        measure "${pin[@]}" "$baseline" "$input"
        base_row="$(printf ' %9s %9s %6s' "$wall" "$peak" "$passes")"
        base_wall="$wall"
        mv "$work/err.txt" "$work/base_err.txt"
        mv "$work/out.txt" "$work/base_out.txt"
        if [ -f chain.dat ]; then mv chain.dat base_chain.dat; fi
      fi
      measure "${pin[@]}" "$tdspec" "$input"
      row+="$(printf ' %9s %9s %6s' "$wall" "$peak" "$passes")"
      if [ -n "$baseline" ]; then
        row+="$base_row$(awk -v b="$base_wall" -v w="$wall" \
                           'BEGIN { if (w > 0) printf " %7.1fx", b / w; else printf " %8s", "-" }')"
        # Standard output (and the chain file) byte for byte against the baseline's.
        same=same
        if ! cmp -s "$work/out.txt" "$work/base_out.txt"; then same=differs; fi
        if [ -f base_chain.dat ] && ! cmp -s chain.dat base_chain.dat; then same=differs; fi
        rm -f base_chain.dat
        row+="$(printf ' %6s' "$same")"
      fi
      echo "$row"
      show_stderr "$work/err.txt" ""
      if [ -n "$baseline" ]; then show_stderr "$work/base_err.txt" "baseline: "; fi
    done
  done
done
