#!/usr/bin/env bash
# File-service benchmarks; prints figures, asserts nothing. Build first:
#   cmake --build BUILD --target files_bench
# then: bench/files_bench.sh BUILD/files_bench [SCRATCH_DIR]
# Goals: a safe save within 1.5x of cp + sync of the same bytes; fingerprints at 1 GB/s or more;
# list_dir_deep over 100,000 files.
set -euo pipefail
bin="$1"
scratch="${2:-$(mktemp -d "${TMPDIR:-/tmp}/vesk-files-bench.XXXXXX")}"
mkdir -p "$scratch"
trap 'rm -rf "$scratch"' EXIT
export XDG_DATA_HOME="$scratch/data"
runs=5

now() { date +%s%N; }
median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

for mib in 1 100; do
  head -c $((mib << 20)) /dev/urandom >"$scratch/a.bin"
  head -c $((mib << 20)) /dev/urandom >"$scratch/b.bin"
  cp "$scratch/a.bin" "$scratch/target.bin"
  cp "$scratch/a.bin" "$scratch/copy.bin"
  save_ms=(); cp_ms=()
  for ((k = 0; k < runs; k++)); do
    # Alternate, so both see the same machine; each safe save swaps the content back and forth.
    next="$scratch/b.bin"; ((k % 2)) && next="$scratch/a.bin"
    sync
    t0=$(now); "$bin" save "$scratch/target.bin" "$scratch/a.bin" "$scratch/b.bin"; t1=$(now)
    save_ms+=($(((t1 - t0) / 1000000)))
    sync
    # cp replaces the bytes of an existing file of the same size, as the safe save does.
    t0=$(now); cp "$next" "$scratch/copy.bin" && sync "$scratch/copy.bin"; t1=$(now)
    cp_ms+=($(((t1 - t0) / 1000000)))
  done
  s=$(printf '%s\n' "${save_ms[@]}" | median)
  c=$(printf '%s\n' "${cp_ms[@]}" | median)
  echo "safe save ${mib} MiB: median ${s} ms; cp + sync: median ${c} ms; ratio $(awk -v s="$s" -v c="$c" 'BEGIN {printf "%.2f", (c > 0 ? s / c : 0)}')"
done

head -c $((512 << 20)) /dev/urandom >"$scratch/fp.bin"
"$bin" fingerprint "$scratch/fp.bin"
rm -f "$scratch/fp.bin"

"$bin" tree "$scratch/tree" 100000
"$bin" list "$scratch/tree" >/dev/null  # warm the folder cache once
"$bin" list "$scratch/tree"
