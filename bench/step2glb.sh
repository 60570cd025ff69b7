#!/usr/bin/env bash
# step2glb beside OCCT's own DRAW doing the same work (ReadStep, incmesh at the same deflection, WriteGltf)
# on a STEP model of coloured parts made on demand into bench/.cache/step (about 50 MB for the default grid
# of 73 × 73 parts). Prints each run's time and peak memory, then the medians.
# Usage: bench/step2glb.sh [runs]; BUILD names the build folder, GRID the model's grid.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
RUNS=${1:-1}
GRID=${GRID:-73}
cache=bench/.cache/step
mkdir -p "$cache"
cmake --build "$BUILD" --target step2glb make_step_fixtures >/dev/null
model=$(realpath "$cache")/grid-$GRID.step
[[ -f $model ]] || "$BUILD/make_step_fixtures" "$cache" grid "$GRID" >/dev/null
echo "model: $model ($(stat -c %s "$model") bytes)"

# DRAW's run: the deflection is a thousandth of the whole model's diagonal, the angle half a radian, as in
# step2glb.
cat > "$cache/draw.tcl" <<TCL
pload XDE MODELING
ReadStep D $model
XGetOneShape s D
set b [bounding s]
set d [expr {sqrt(pow([lindex \$b 3]-[lindex \$b 0],2)+pow([lindex \$b 4]-[lindex \$b 1],2)+pow([lindex \$b 5]-[lindex \$b 2],2))}]
incmesh s [expr {\$d*0.001}] -a 28.6479 -parallel
WriteGltf D $cache/draw.glb
exit
TCL

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
declare -a s_time s_mem d_time d_mem
for ((i = 1; i <= RUNS; i++)); do
  /usr/bin/time -o "$cache/time.txt" -f "%e %M" "$BUILD/step2glb" "$model" "$cache/step2glb.glb" >/dev/null 2>&1
  read -r t m < "$cache/time.txt"
  s_time+=("$t"); s_mem+=("$m")
  echo "run $i step2glb: ${t} s, peak ${m} KiB, $(stat -c %s "$cache/step2glb.glb") bytes of GLB"
  /usr/bin/time -o "$cache/time.txt" -f "%e %M" occt-draw -b -f "$cache/draw.tcl" >/dev/null 2>&1
  read -r t m < "$cache/time.txt"
  d_time+=("$t"); d_mem+=("$m")
  echo "run $i DRAW:     ${t} s, peak ${m} KiB, $(stat -c %s "$cache/draw.glb") bytes of GLB"
done
st=$(printf '%s\n' "${s_time[@]}" | median); sm=$(printf '%s\n' "${s_mem[@]}" | median)
dt=$(printf '%s\n' "${d_time[@]}" | median); dm=$(printf '%s\n' "${d_mem[@]}" | median)
echo "median step2glb: ${st} s, ${sm} KiB; DRAW: ${dt} s, ${dm} KiB"
awk -v a="$st" -v b="$dt" -v c="$sm" -v d="$dm" 'BEGIN {printf "time ratio %.2f, peak memory ratio %.2f\n", a / b, c / d}'
