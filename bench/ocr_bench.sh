#!/usr/bin/env bash
# Text-recognition benchmarks; prints figures, asserts nothing. Nothing is built here: build first
#   cmake --build BUILD --target ocr_bench
# then: bench/ocr_bench.sh BUILD/ocr_bench [SCRATCH_DIR]
# Goal: a warm recognition of a 300-dpi A4 page (DejaVu Sans, 11 pt, made here with ImageMagick) within 0.8x
# of the tesseract command line's time for the same page and language, reading the same lines.
# The driver keeps one engine initialised and times each recognition from the page's bytes in memory to its
# lines, on the service's own threads as `ocr_image` runs it (Tesseract's OpenMP teams switched off there).
# The command line is timed as a whole process (start, model load, decode, recognition), as a user would run
# it, and a second time with OMP_THREAD_LIMIT=1: on a busy machine its OpenMP teams cost more than they bring,
# which is why the service switches them off.
# Every figure is the median (min-max) of RUNS (default 11) runs; each run times every contender once, in an
# order that rotates from run to run. Then: the time to answer each faulty fixture (goal: within a second).
set -euo pipefail
bin="$1"
scratch="${2:-$(mktemp -d "${TMPDIR:-/tmp}/vesk-ocr-bench.XXXXXX")}"
mkdir -p "$scratch"
drivers=()
trap 'kill "${drivers[@]}" 2>/dev/null || true; rm -rf "$scratch"' EXIT
runs="${RUNS:-11}"
root="$(cd "$(dirname "$0")/.." && pwd)"
export LANGUAGE=en LC_ALL=C.UTF-8

spread() {
  sort -g | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.1f (%.1f-%.1f)", m, a[1], a[NR]}'
}
ratio_spread() { paste "$1" "$2" | awk '{printf "%.3f\n", ($2 > 0 ? $1 / $2 : 0)}' | sort -g |
  awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.2f (%.2f-%.2f)", m, a[1], a[NR]}'; }

# The page: A4 at 300 dpi (2480 x 3508), 2.5 cm margins, paragraphs of running English text, one label a line
# (ImageMagick's policy refuses a caption this long).
page="$scratch/page.png"
words="Recognition reads the lines of a scanned page in the order a person would read them. The quick brown \
fox jumps over the lazy dog while invoices, letters and forms wait for their numbers: 4711, 2026, 1.25."
labels=()
for ((k = 1; k <= 7; k++)); do
  while IFS= read -r line; do labels+=(label:"$line"); done < <(printf '%s. %s %s\n' "$k" "$words" "$words" | fold -s -w 78)
  labels+=("(" -size 2x60 xc:white ")" +size)
done
convert -density 300 -units PixelsPerInch -background white -fill black \
  -font /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf -pointsize 11 "${labels[@]}" -gravity northwest -append \
  -gravity center -extent 2480x3508 -colorspace Gray -depth 8 "$page"

# Each driver stays up with its engine initialised; a line to its input asks for one timed recognition.
start_driver() { # NAME MODE [ENV...]
  local name=$1 mode=$2
  shift 2
  mkfifo "$scratch/$name.in" "$scratch/$name.out"
  env "$@" "$bin" "$mode" "$page" <"$scratch/$name.in" >"$scratch/$name.out" &
  drivers+=($!)
  exec {in}>"$scratch/$name.in" {out}<"$scratch/$name.out"
  eval "${name}_in=$in ${name}_out=$out"
  : >"$scratch/$name.lines"
  local line
  while IFS= read -r line <&"$out"; do [[ "$line" == "--" ]] && break; printf '%s\n' "$line" >>"$scratch/$name.lines"; done
}
drivers=()
start_driver ours serve
tesseract "$page" - -l eng --oem 1 --psm 3 2>/dev/null | grep -v '^[[:space:]]*$' >"$scratch/cli.lines" || true

ask() { # NAME: one warm recognition's milliseconds
  local in out ms
  eval "in=\$${1}_in out=\$${1}_out"
  echo >&"$in"
  IFS= read -r ms <&"$out"
  echo "$ms"
}
ours() { ask ours; }
tesseract_cli() {
  local t0 t1
  t0=$(date +%s%N)
  env "$@" tesseract "$page" - -l eng --oem 1 --psm 3 >/dev/null 2>&1
  t1=$(date +%s%N)
  awk -v d=$((t1 - t0)) 'BEGIN {printf "%.1f\n", d / 1e6}'
}
cli() { tesseract_cli; }
cli1() { tesseract_cli OMP_THREAD_LIMIT=1; }
contenders=(ours cli cli1)
for c in "${contenders[@]}"; do : >"$scratch/$c.ms"; done
n=${#contenders[@]}
for ((k = 0; k < runs; k++)); do
  for ((j = 0; j < n; j++)); do
    c=${contenders[$(((j + k) % n))]}
    "$c" >>"$scratch/$c.ms"
  done
done

same() { cmp -s "$1" "$2" && echo "same lines ($(wc -l <"$1"))" || echo "DIFFERENT lines ($(wc -l <"$1") vs $(wc -l <"$2"))"; }
echo "A4 page at 300 dpi, English, ms as median (min-max) of $runs runs:"
echo "  warm recognition (ocr_image's thread):     $(spread <"$scratch/ours.ms")   $(same "$scratch/ours.lines" "$scratch/cli.lines")"
echo "  tesseract command line:                   $(spread <"$scratch/cli.ms")"
echo "  tesseract command line, OMP_THREAD_LIMIT=1: $(spread <"$scratch/cli1.ms")"
echo "  warm / command line:                      $(ratio_spread "$scratch/ours.ms" "$scratch/cli.ms")"
echo "  warm / command line, OMP_THREAD_LIMIT=1:  $(ratio_spread "$scratch/ours.ms" "$scratch/cli1.ms")"
if ! cmp -s "$scratch/ours.lines" "$scratch/cli.lines"; then diff "$scratch/ours.lines" "$scratch/cli.lines" | head -20; fi

fixtures="$root/tests/fixtures/ocr"
bad=(truncated.png bad_header.png truncated_cap.png over_8001x8000.png truncated.jpg truncated.tif truncated.webp
  truncated.bmp small.gif text.txt)
: >"$scratch/bad.ms"
for ((k = 0; k < runs; k++)); do
  "$bin" bad "${bad[@]/#/$fixtures/}" 2>/dev/null | awk '{print $2}' >>"$scratch/bad.ms"
done
echo "faulty input (${#bad[@]} files x $runs runs), ms to the answer: $(spread <"$scratch/bad.ms")"
