#!/usr/bin/env bash
# File-service benchmarks; prints figures, asserts nothing. Nothing is built here: build first
#   cmake --build BUILD --target files_bench
# then: bench/files_bench.sh BUILD/files_bench [OTHER_BUILD/files_bench] [SCRATCH_DIR]
# With a second driver (an earlier build), its safe saves are timed in the same run, alternating with the
# first's, so a change is measured against what it replaces on the same machine at the same moment.
# Goals: a safe save within 1.5x of cp + sync of the same bytes; fingerprints at 1 GB/s or more;
# list_dir_deep over 100,000 files.
# Saves and the plain replacement are timed by the driver around the operation alone (their bytes are in
# memory first, as a page call's are); cp + sync is the wall time of both commands, reading included, and
# so carries two process starts (a few ms, which matter at 1 MiB). WALL=1 times every contender as a whole
# process instead (the drivers then carry their start, their mapping of the files and their exit).
# Every figure is the median (min-max) of RUNS (default 11) runs; each run times every contender once, in
# an order that rotates from run to run.
set -euo pipefail
bin="$1"
other="${2:-}"
scratch="${3:-$(mktemp -d "${TMPDIR:-/tmp}/vesk-files-bench.XXXXXX")}"
mkdir -p "$scratch"
trap 'rm -rf "$scratch"' EXIT
export XDG_DATA_HOME="$scratch/data"
runs="${RUNS:-11}"

now() { date +%s%N; }
# "median (min-max)" of the numbers on standard input, in ms with one decimal.
spread() {
  sort -g | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.1f (%.1f-%.1f)", m, a[1], a[NR]}'
}
# "median (min-max)" of the ratios of two equally long columns of numbers.
ratio_spread() { paste "$1" "$2" | awk '{printf "%.3f\n", ($2 > 0 ? $1 / $2 : 0)}' | sort -g |
  awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.2f (%.2f-%.2f)", m, a[1], a[NR]}'; }

timed() { # FILE COMMAND...: appends the command's wall time in ms, or what it prints itself
  local out="$1" t0 t1 said
  shift
  sync
  t0=$(now)
  said=$("$@")
  t1=$(now)
  if [[ -n "$said" && -z "${WALL:-}" ]]; then echo "$said" >>"$out"; else echo "$(((t1 - t0) / 1000)) 1000" | awk '{printf "%.3f\n", $1 / $2}' >>"$out"; fi
}

save_a() { # the driver under test: swaps its target's content between a and b
  "$bin" save "$scratch/target_a.bin" "$scratch/a.bin" "$scratch/b.bin"
}
save_b() { "$other" save "$scratch/target_b.bin" "$scratch/a.bin" "$scratch/b.bin"; }
copy() { cp "$scratch/next.bin" "$scratch/copy.bin" && sync "$scratch/copy.bin"; }
plain() { "$bin" plain "$scratch/plain.bin" "$scratch/next.bin"; }

for mib in 1 100; do
  head -c $((mib << 20)) /dev/urandom >"$scratch/a.bin"
  head -c $((mib << 20)) /dev/urandom >"$scratch/b.bin"
  for f in target_a target_b copy plain; do cp "$scratch/a.bin" "$scratch/$f.bin"; done
  contenders=(save_a copy plain)
  [[ -n "$other" ]] && contenders+=(save_b)
  for c in "${contenders[@]}"; do : >"$scratch/$c.ms"; done
  # One untimed round, so every file starts from the page cache.
  for c in "${contenders[@]}"; do cp "$scratch/b.bin" "$scratch/next.bin"; "$c" >/dev/null; done
  n=${#contenders[@]}
  for ((k = 0; k < runs; k++)); do
    # The bytes cp and the plain replacement write alternate too, as the saves' do.
    if ((k % 2)); then cp "$scratch/a.bin" "$scratch/next.bin"; else cp "$scratch/b.bin" "$scratch/next.bin"; fi
    for ((j = 0; j < n; j++)); do
      c=${contenders[$(((j + k) % n))]}
      timed "$scratch/$c.ms" "$c"
    done
  done
  echo "${mib} MiB, ms as median (min-max) of $runs runs:"
  echo "  safe save:                       $(spread <"$scratch/save_a.ms")"
  [[ -n "$other" ]] && echo "  safe save, other build:          $(spread <"$scratch/save_b.ms")"
  echo "  cp + sync:                       $(spread <"$scratch/copy.ms")"
  echo "  write + fsync + rename:          $(spread <"$scratch/plain.ms")"
  echo "  safe save / cp + sync:           $(ratio_spread "$scratch/save_a.ms" "$scratch/copy.ms")"
  [[ -n "$other" ]] && echo "  other build's save / cp + sync:  $(ratio_spread "$scratch/save_b.ms" "$scratch/copy.ms")"
  echo "  write + fsync + rename / cp:     $(ratio_spread "$scratch/plain.ms" "$scratch/copy.ms")"
done

head -c $((512 << 20)) /dev/urandom >"$scratch/fp.bin"
"$bin" fingerprint "$scratch/fp.bin"
rm -f "$scratch/fp.bin"

"$bin" tree "$scratch/tree" 100000
"$bin" list "$scratch/tree" >/dev/null  # warm the folder cache once
"$bin" list "$scratch/tree"
