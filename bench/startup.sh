#!/usr/bin/env bash
# Start-to-first-paint of vesk against a bare WebKitGTK window showing a static page, interleaved in one
# run. Both programs exit at the first frame painted after their document is parsed; the figure is the
# wall time of the whole process. Prints each median over RUNS (default 10) and their ratio.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
runs="${RUNS:-10}"
cmake --build "$build" --target bench_bare_webview bench_vesk_first_paint -j"$(nproc)" >/dev/null

work=$(mktemp -d)
trap 'kill $xvfb_pid 2>/dev/null || true; rm -rf "$work"' EXIT
if [[ -z "${DISPLAY:-}" ]]; then
  n=$((200 + RANDOM % 300))
  Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=":$n"
  for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$n ]] && break; sleep 0.1; done
fi
mkdir -p "$work"/{data,cache,runtime,home}
chmod 700 "$work"/runtime
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/runtime" HOME="$work/home"
export NO_AT_BRIDGE=1

now() { date +%s%N; }
time_one() {
  local t0 t1
  t0=$(now)
  "$@" >/dev/null 2>&1 || true
  t1=$(now)
  echo $(((t1 - t0) / 1000))
}
median() { sort -n | awk '{a[NR]=$1} END {if (NR%2) print a[(NR+1)/2]; else print int((a[NR/2]+a[NR/2+1])/2)}'; }

# first-frame: start to the first painted frame (the goal is a ratio <= 1.15).
# ready: start to the first frame after the page's scripts ran (the bare page has none).
for PROBE in first-frame ready; do
  export PROBE
  # One warm-up of each, then the two in turn.
  time_one "$build/bench_bare_webview" >/dev/null
  time_one "$build/bench_vesk_first_paint" >/dev/null
  : >"$work/bare"
  : >"$work/vesk"
  for _ in $(seq "$runs"); do
    time_one "$build/bench_bare_webview" >>"$work/bare"
    time_one "$build/bench_vesk_first_paint" >>"$work/vesk"
  done
  bare=$(median <"$work/bare")
  vesk=$(median <"$work/vesk")
  printf '%-12s median of %s (ms): bare WebKitGTK %.1f, vesk %.1f, ratio %.3f\n' "$PROBE" \
    "$runs" "$(echo "$bare/1000" | bc -l)" "$(echo "$vesk/1000" | bc -l)" "$(echo "$vesk/$bare" | bc -l)"
done
