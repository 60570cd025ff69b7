#!/usr/bin/env bash
# Audio-tag benchmark; prints figures, asserts nothing. Build the driver first:
#   cmake --build BUILD --target audio_tags_bench
# then: bench/audio_tags_bench.sh BUILD/audio_tags_bench [SCRATCH_DIR]
# Goal: read_audio_meta over 1,000 files in at most 0.1x the time ffprobe takes to report the same (the
# duration and the title, artist and album tags) over the same files.
# The files are the committed fixtures of four containers (MP3 with ID3v2 and APE, FLAC with covers, Opus,
# MP4), copied to FILES (default 1,000) names. The driver reads them all in one process, as the program's
# worker pool does; ffprobe is one process per file, as it is used. Every figure is the median (min-max) of
# RUNS (default 10) runs; each run times both, in an order that alternates from run to run, from a warm
# page cache. Then the large inputs: time and peak memory of one read of each.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="$1"
scratch="${2:-$(mktemp -d "${TMPDIR:-/tmp}/vesk-audio-bench.XXXXXX")}"
mkdir -p "$scratch"
trap 'rm -rf "$scratch"' EXIT
runs="${RUNS:-10}"
count="${FILES:-1000}"

now() { date +%s%N; }
spread() {
  sort -g | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.1f (%.1f-%.1f)", m, a[1], a[NR]}'
}
ratio_spread() { paste "$1" "$2" | awk '{printf "%.4f\n", ($2 > 0 ? $1 / $2 : 0)}' | sort -g |
  awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.3f (%.3f-%.3f)", m, a[1], a[NR]}'; }

fixtures="$root/tests/fixtures/audio"
kinds=(id3v2_ape.mp3 covers.flac tags.opus tags.m4a)
mkdir -p "$scratch/files"
files=()
for ((k = 0; k < count; k++)); do
  src=${kinds[$((k % ${#kinds[@]}))]}
  dst="$scratch/files/$k.${src##*.}"
  cp "$fixtures/$src" "$dst"
  files+=("$dst")
done

ours() { "$bin" meta "${files[@]}" 2>/dev/null; }
theirs() {
  local t0 t1
  t0=$(now)
  for f in "${files[@]}"; do
    ffprobe -v quiet -show_entries format=duration:format_tags=title,artist,album -of json "$f" >/dev/null
  done
  t1=$(now)
  echo "$(((t1 - t0) / 1000))" | awk '{printf "%.3f\n", $1 / 1000}'
}

: >"$scratch/ours.ms"
: >"$scratch/theirs.ms"
ours >/dev/null  # one untimed round: the page cache and the driver's first start
for ((k = 0; k < runs; k++)); do
  if ((k % 2)); then
    theirs >>"$scratch/theirs.ms"; ours >>"$scratch/ours.ms"
  else
    ours >>"$scratch/ours.ms"; theirs >>"$scratch/theirs.ms"
  fi
done
echo "$count files, ms as median (min-max) of $runs runs:"
echo "  read_audio_meta, all files:   $(spread <"$scratch/ours.ms")"
echo "  ffprobe, one call per file:   $(spread <"$scratch/theirs.ms")"
echo "  read_audio_meta / ffprobe:    $(ratio_spread "$scratch/ours.ms" "$scratch/theirs.ms")"

"$fixtures/make_large.sh" "$scratch/large" >/dev/null 2>&1
echo "large and broken inputs, one read each:"
for f in "$scratch"/large/*.{mp3,m4a,opus,wav,aiff,wma} "$fixtures"/*_2gib.* "$fixtures/asf_count.wma"; do
  echo "  $(basename "$f"): $("$bin" one "$f" | tail -1)"
done
