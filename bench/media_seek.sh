#!/usr/bin/env bash
# Seeking in a 1 GB MP4 through the asset scheme's media source (veskassetsrc) beside GStreamer's filesrc;
# prints figures, asserts nothing. Goal: our source at most 1.2x filesrc.
# Build first: cmake --build BUILD --target gstveskasset media_seek_bench
# Run: bench/media_seek.sh [BUILD]   (RUNS runs, default 5; SEEKS seeks per run, default 200)
# The MP4 (H.264 lossless 720p test picture and AAC, key frames every second, index at the front) is made
# once into bench/out/. Three figures per source, each the median (min-max) over the runs, the sources taking
# turns first: the median time of one flushing key-unit seek until the pipeline has prerolled again (the
# driver, the same qtdemux pipeline for both), the same with the key frame decoded (what a player waits
# for), and gst-launch-1.0 demuxing the whole file (source ! qtdemux ! fakesink), which reads every byte
# through the source.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
runs="${RUNS:-5}"
seeks="${SEEKS:-200}"
out="$root/bench/out"
mkdir -p "$out"
big="$out/seek_1g.mp4"

if [[ ! -f "$big" ]]; then
  echo "making $big (once)..."
  ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30 -f lavfi -i sine=frequency=440:sample_rate=48000 \
    -t 10 -c:v libx264 -preset ultrafast -qp 0 -g 30 -c:a aac -b:a 128k "$out/seek_segment.mp4"
  size=$(stat -c %s "$out/seek_segment.mp4")
  loops=$(( (1024 * 1024 * 1024 + size - 1) / size - 1 ))
  ffmpeg -v error -y -stream_loop "$loops" -i "$out/seek_segment.mp4" -c copy -movflags +faststart "$big"
  rm -f "$out/seek_segment.mp4"
fi
echo "file: $big ($(( $(stat -c %s "$big") / 1048576 )) MiB)"

export GST_PLUGIN_PATH="$build/gstreamer${GST_PLUGIN_PATH:+:$GST_PLUGIN_PATH}"
export VESK_ASSET_SCOPE="$out/**"
export VESK_MEDIA_KEY="bench"
uri="vesk-asset://localhost$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1]))' "$big")?vesk-media-key=bench"
ours_src="veskassetsrc uri=\"$uri\""
theirs_src="filesrc location=\"$big\""

median() { sort -g | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.2f (%.2f-%.2f)", m, a[1], a[NR]}'; }
# The driver prints the open time, then one time per seek; the run's figure is the median seek.
seek_median() {
  "$build/media_seek_bench" "$1" "$seeks" ${2:-} | tr ' ' '\n' | tail -n +2 | sort -g |
    awk '{a[NR]=$1} END {print (NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2}'
}
readthrough() {
  local t0 t1
  t0=$(date +%s%N)
  eval gst-launch-1.0 -q "$1" ! qtdemux ! fakesink sync=false >/dev/null
  t1=$(date +%s%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.1f\n", (b - a) / 1000000}'
}

cat "$big" >/dev/null  # a warm page cache for both
: >"$out/seek_ours" ; : >"$out/seek_theirs" ; : >"$out/read_ours" ; : >"$out/read_theirs"
: >"$out/decode_ours" ; : >"$out/decode_theirs"
for ((r = 0; r < runs; r++)); do
  if ((r % 2 == 0)); then order=(ours theirs); else order=(theirs ours); fi
  for who in "${order[@]}"; do
    src=$([[ $who == ours ]] && echo "$ours_src" || echo "$theirs_src")
    seek_median "$src" >>"$out/seek_$who"
    seek_median "$src" decode >>"$out/decode_$who"
    readthrough "$src" >>"$out/read_$who"
  done
done
so=$(median <"$out/seek_ours"); st=$(median <"$out/seek_theirs")
ro=$(median <"$out/read_ours"); rt=$(median <"$out/read_theirs")
do_=$(median <"$out/decode_ours"); dt=$(median <"$out/decode_theirs")
echo "seek, ms (median of $seeks seeks, median over $runs runs): veskassetsrc $so   filesrc $st"
echo "seek with the key frame decoded, ms: veskassetsrc $do_   filesrc $dt"
echo "demux the whole file, ms: veskassetsrc $ro   filesrc $rt"
paste "$out/seek_ours" "$out/seek_theirs" | awk '{print $1/$2}' | median | sed 's/^/seek ratio ours\/filesrc: /'; echo
paste "$out/decode_ours" "$out/decode_theirs" | awk '{print $1/$2}' | median | sed 's/^/decoded seek ratio ours\/filesrc: /'; echo
paste "$out/read_ours" "$out/read_theirs" | awk '{print $1/$2}' | median | sed 's/^/read-through ratio ours\/filesrc: /'; echo
