#!/usr/bin/env bash
# Start-up of vesk against a bare WebKitGTK window showing a static page of the same first screen,
# alternated in one run. The figure is the time from launching the process to the frame the probe waits for
# (the probe's message reaching the program's main loop):
#   content      the first frame painted with something in the page's #root (what the user first sees);
#   first-frame  the first frame painted after the document starts, which may still be blank.
# The bare window's page is vesk's own first screen, taken from the same build: its markup as painted, with
# the stylesheets and fonts it links, loaded from files and without any script. The bare window's small
# built-in page (one heading) runs in the same rounds, for reference. A second set of figures gives the
# page's own part, from its navigation's start to the same frame, which leaves out the native start-up that
# both programs share (and most of the machine's noise).
# For where the page's time goes: PROBE=timeline build/bench_vesk_first_paint (see bench/paint_probe.h).
#
#   bench/startup.sh                      vesk of $BUILD_DIR (default build/) against the bare window
#   BEFORE_DIR=/path bench/startup.sh     also an earlier build, in the same rotation
#
# Nothing is built: the programs are copied out of the build folders first, so a build running meanwhile
# changes nothing under measurement. Each figure is the median (min–max) of RUNS (default 10) rounds; a
# ratio is taken within each round, so a slow moment of the machine weighs on both sides of it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
before="${BEFORE_DIR:-}"
runs="${RUNS:-10}"
probes="${PROBES:-content first-frame}"

work=$(mktemp -d)
xvfb_pid=
trap '[[ -n $xvfb_pid ]] && kill $xvfb_pid 2>/dev/null; rm -rf "$work"' EXIT
copy_programs() { # build-dir name
  for p in bench_bare_webview bench_vesk_first_paint; do
    [[ -x "$1/$p" ]] || { echo "missing $1/$p: build it first (cmake --build $1 --target $p)" >&2; exit 2; }
  done
  mkdir -p "$work/$2"
  cp "$1/bench_vesk_first_paint" "$work/$2/vesk"
}
copy_programs "$build" after
cp "$build/bench_bare_webview" "$work/bare"
[[ -n $before ]] && copy_programs "$before" before

if [[ -z "${DISPLAY:-}" ]]; then
  # Xvfb picks a free display itself and names it on the pipe, so a run beside tests never shares theirs.
  exec {named}< <(Xvfb -displayfd 1 -screen 0 1920x1080x24 -nolisten tcp 2>/dev/null & echo "pid $!")
  read -r _ xvfb_pid <&$named
  read -r n <&$named
  export DISPLAY=":$n"
fi
mkdir -p "$work"/{data,cache,runtime,home}
chmod 700 "$work"/runtime
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/runtime" HOME="$work/home"
export NO_AT_BRIDGE=1

# The static page: vesk's first screen, after one start has stored what a returning user has stored.
PROBE=content "$work/after/vesk" >/dev/null 2>&1 || true
PROBE=snapshot "$work/after/vesk" 2>/dev/null >"$work/snapshot.html" || true
[[ -s "$work/snapshot.html" ]] || { echo "no snapshot of vesk's first screen" >&2; exit 1; }
mkdir -p "$work/static/assets"
find "$build/dist/assets" -maxdepth 1 -type f ! -name '*.js' -exec cp {} "$work/static/assets/" \;
for css in "$work"/static/assets/*.css; do sed -i 's#url(/assets/#url(./#g' "$css"; done
{
  printf '<!doctype html>\n'
  sed -e 's#<script[^>]*>[^<]*</script>##g' -e 's#<link rel="modulepreload"[^>]*>##g' -e 's#="/assets/#="assets/#g' \
    "$work/snapshot.html"
} >"$work/static/index.html"
page="$work/static/index.html"
linked=$(grep -o 'href="assets/[^"]*\.css"' "$page" | sed -e 's/^href="//' -e 's/"$//' || true)
printf 'static page: %s bytes of markup, %s bytes of stylesheets\n' "$(wc -c <"$page")" \
  "$(cd "$work/static" && cat $linked /dev/null | wc -c)"

# Prints "launch page" in microseconds: launch to the probe's frame (the whole run if the probe said
# nothing), then the page's own part, from its navigation's start to that frame ("-" if unknown).
time_one() {
  rm -f "$work/probe.t"
  local t0=$EPOCHREALTIME
  PROBE_T0_US=${t0/./} PROBE_RESULT="$work/probe.t" "$@" >/dev/null 2>&1 || true
  local t1=$EPOCHREALTIME
  local launch page
  read -r launch page <"$work/probe.t" 2>/dev/null || true
  echo "${launch:-$(((${t1/./} - ${t0/./})))} ${page:--}"
}
summary() { # file of numbers -> "median (min–max)"
  sort -g "$1" | awk -v scale="$2" -v fmt="$3" '{a[NR]=$1/scale} END {
    if (NR == 0) { printf "-"; exit }
    m = (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2
    printf fmt " (" fmt "–" fmt ")", m, a[1], a[NR] }'
}
ratio() { [[ $1 != - && $2 != - ]] && echo "$1 $2" | awk '{printf "%.4f\n", $1 / $2}' || true; }

sides=(after)
[[ -n $before ]] && sides=(before after)
all=(bare small "${sides[@]}")
for PROBE in $probes; do
  export PROBE
  # One warm-up of each, then every program once per round.
  time_one "$work/bare" "$page" >/dev/null
  time_one "$work/bare" >/dev/null
  for s in "${sides[@]}"; do time_one "$work/$s/vesk" >/dev/null; done
  for who in "${all[@]}"; do for f in t p r rs pr prs; do : >"$work/$who.$f"; done; done
  for i in $(seq "$runs"); do
    # Alternate who goes first, so neither always runs right after the other.
    order=("${all[@]}")
    ((i % 2 == 0)) && order=("${sides[@]}" small bare)
    declare -A launch=() pagetime=()
    for who in "${order[@]}"; do
      case $who in
        bare) read -r l p < <(time_one "$work/bare" "$page") ;;
        small) read -r l p < <(time_one "$work/bare") ;;
        *) read -r l p < <(time_one "$work/$who/vesk") ;;
      esac
      launch[$who]=$l
      pagetime[$who]=$p
      echo "$l" >>"$work/$who.t"
      [[ $p != - ]] && echo "$p" >>"$work/$who.p"
    done
    for s in "${sides[@]}"; do
      ratio "${launch[$s]}" "${launch[bare]}" >>"$work/$s.r"
      ratio "${launch[$s]}" "${launch[small]}" >>"$work/$s.rs"
      ratio "${pagetime[$s]}" "${pagetime[bare]}" >>"$work/$s.pr"
      ratio "${pagetime[$s]}" "${pagetime[small]}" >>"$work/$s.prs"
    done
    unset launch pagetime
  done
  printf '%s, %s rounds, ms as median (min–max)\n' "$PROBE" "$runs"
  for part in t p; do
    if [[ $part == t ]]; then echo "  launch to the frame:"; r=r; rs=rs
    else echo "  the page's part, from its navigation's start to the frame:"; r=pr; rs=prs; fi
    printf '    bare, first screen  %s\n' "$(summary "$work/bare.$part" 1000 %.1f)"
    printf '    bare, small page    %s\n' "$(summary "$work/small.$part" 1000 %.1f)"
    for s in "${sides[@]}"; do
      printf '    vesk %-14s %s   ratio to the first screen %s, to the small page %s\n' "$s" \
        "$(summary "$work/$s.$part" 1000 %.1f)" "$(summary "$work/$s.$r" 1 %.3f)" "$(summary "$work/$s.$rs" 1 %.3f)"
    done
  done
done
