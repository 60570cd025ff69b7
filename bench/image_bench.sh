#!/usr/bin/env bash
# Image-service benchmarks; prints figures, asserts nothing. Nothing is built here: build first
#   cmake --build BUILD --target image_bench
# then: bench/image_bench.sh BUILD/image_bench [SCRATCH_DIR]
# The inputs are made here (a minute, mostly heif-enc): a 12 MP picture (4000 x 3000, a gradient with some
# noise, as JPEG quality 92), that picture as HEIC by heif-enc, and a three-page LZW TIFF of it.
# Goals: a 12 MP HEIC to the preview envelope within 0.6x of heif-convert to PNG and 0.4x of ImageMagick's
# convert to PNG; TIFF page 3 within 0.5x of convert 'x.tif[2]' png:-; 20 page requests within a second
# cost at most 2 decodes.
# Every contender is timed as a whole process (start, decode, encode, exit); the outside tools write their
# PNG to a file in the scratch folder or to /dev/null, ours drops the envelope as the page call would carry
# it. Figures are the median (min-max) of RUNS (default 11) runs; each run times every contender once, in an
# order that rotates from run to run.
set -euo pipefail
bin="$(realpath "$1")"
scratch="${2:-$(mktemp -d "${TMPDIR:-/tmp}/vesk-image-bench.XXXXXX")}"
mkdir -p "$scratch"
trap 'rm -rf "$scratch"' EXIT
runs="${RUNS:-11}"
im=/usr/bin/convert  # ImageMagick itself
cd "$scratch"

now() { date +%s%N; }
spread() {
  sort -g | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.1f (%.1f-%.1f)", m, a[1], a[NR]}'
}
ratio_spread() { paste "$1" "$2" | awk '{printf "%.3f\n", ($2 > 0 ? $1 / $2 : 0)}' | sort -g |
  awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.2f (%.2f-%.2f)", m, a[1], a[NR]}'; }
timed() { # FILE COMMAND...: appends the command's wall time in ms
  local out="$1" t0 t1
  shift
  t0=$(now)
  "$@" >/dev/null 2>&1
  t1=$(now)
  echo "$(((t1 - t0) / 1000))" | awk '{printf "%.1f\n", $1 / 1000}' >>"$out"
}
# Runs the named contenders RUNS times in rotating order; each one's times go to NAME.ms.
race() {
  local n=$# k j c
  local contenders=("$@")
  for c in "${contenders[@]}"; do : >"$c.ms"; "$c" >/dev/null 2>&1; done  # one untimed round: page cache
  for ((k = 0; k < runs; k++)); do
    for ((j = 0; j < n; j++)); do
      c=${contenders[$(((j + k) % n))]}
      timed "$c.ms" "$c"
    done
  done
}

echo "making the inputs in $scratch ..."
$im -size 4000x3000 gradient:"rgb(200,80,40)-rgb(30,90,200)" -attenuate 0.1 +noise Gaussian -depth 8 ppm:photo.ppm
cjpeg -quality 92 photo.ppm >photo.jpg
heif-enc -q 80 photo.jpg -o photo.heic >/dev/null
$im photo.ppm -compress lzw page.tif
tiffcp -c lzw page.tif page.tif page.tif pages.tif
rm -f photo.ppm page.tif
echo "12 MP HEIC: $(stat -c %s photo.heic) bytes; three-page TIFF: $(stat -c %s pages.tif) bytes"

ours_heic() { "$bin" envelope photo.heic 0; }
ours_heic_jpeg() { "$bin" jpeg photo.heic; }
heif_convert() { heif-convert photo.heic out.png; }
im_heic() { $im photo.heic png:- >/dev/null; }
race ours_heic heif_convert im_heic ours_heic_jpeg
echo "12 MP HEIC, ms as median (min-max) of $runs runs:"
echo "  envelope (PNG), ours:            $(spread <ours_heic.ms)   ($("$bin" envelope photo.heic 0) bytes)"
echo "  JPEG (read_heic_preview), ours:  $(spread <ours_heic_jpeg.ms)"
echo "  heif-convert to PNG:             $(spread <heif_convert.ms)"
echo "  convert to PNG:                  $(spread <im_heic.ms)"
echo "  ours / heif-convert:             $(ratio_spread ours_heic.ms heif_convert.ms)   goal <= 0.6"
echo "  ours / convert:                  $(ratio_spread ours_heic.ms im_heic.ms)   goal <= 0.4"

ours_tiff() { "$bin" envelope pages.tif 2; }
im_tiff() { $im 'pages.tif[2]' png:- >/dev/null; }
race ours_tiff im_tiff
echo "TIFF page 3 of 3 (12 MP, LZW), ms as median (min-max) of $runs runs:"
echo "  envelope (PNG), ours:            $(spread <ours_tiff.ms)   ($("$bin" envelope pages.tif 2) bytes)"
echo "  convert 'x.tif[2]' png:-:        $(spread <im_tiff.ms)"
echo "  ours / convert:                  $(ratio_spread ours_tiff.ms im_tiff.ms)   goal <= 0.5"

# 20 page requests from one window: all at once, and spread over a second (50 ms apart). A superseded
# request that is still queued never starts; one that is decoding gives up at its next band of rows, so the
# cost is counted as processor time in units of one whole decode of the page finally shown.
for gap in 0 50; do
  : >started.$gap
  : >whole.$gap
  : >last.$gap
  : >cost.$gap
  for ((k = 0; k < runs; k++)); do
    read -r started envelopes ms cost < <("$bin" pages pages.tif 3 20 $gap)
    echo "$started" >>started.$gap
    echo "$envelopes" >>whole.$gap
    echo "$ms" >>last.$gap
    echo "$cost" >>cost.$gap
  done
done
echo "20 page requests of the 12 MP TIFF from one window, median (min-max) of $runs runs:"
for gap in 0 50; do
  label="at once:     "
  ((gap)) && label="50 ms apart: "
  echo "  $label cost $(spread <cost.$gap) decodes (goal <= 2); decodes started $(spread <started.$gap), run to the end $(spread <whole.$gap); last page after $(spread <last.$gap) ms"
done
