#!/usr/bin/env bash
# System-service benchmarks; prints figures, asserts nothing. Build the driver first:
#   cmake --build BUILD --target system_services_bench
# then: bench/system_services_bench.sh BUILD/system_services_bench
# 1. HTTP relay overhead per request: COUNT (default 200) GETs of a 2 KiB file from a loopback HTTP/1.0 server
#    (python3 -m http.server, one connection per request), through `relay` in one process beside one `curl`
#    process fetching the same URL COUNT times. Goal: relay <= 1.5x curl per request.
# 2. Signature check of a 100 MB archive (made here, cached in the scratch folder) signed by minisign with a
#    key made here: `verify_file` in-process beside `minisign -Vm` as a whole process. Goal: <= 1.0x.
# Every figure is the median (min-max) of RUNS (default 7) runs.
set -euo pipefail
bin="$1"
scratch="${2:-$(mktemp -d "${TMPDIR:-/tmp}/vesk-sys-bench.XXXXXX")}"
mkdir -p "$scratch"
server=""
trap '[[ -n "$server" ]] && kill "$server" 2>/dev/null || true' EXIT
runs="${RUNS:-7}"
count="${COUNT:-200}"

spread() {
  sort -g | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.3f (%.3f-%.3f)", m, a[1], a[NR]}'
}
now_ms() { date +%s%N | awk '{printf "%.3f", $1 / 1e6}'; }

# --- relay ---
mkdir -p "$scratch/www"
head -c 2048 /dev/urandom | base64 -w 76 | head -c 2048 >"$scratch/www/small.txt"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$scratch/www" >/dev/null 2>&1 &
server=$!
url="http://127.0.0.1:$port/small.txt"
until curl -s -o /dev/null "$url"; do sleep 0.1; done
urls=()
for ((i = 0; i < count; i++)); do urls+=(-o /dev/null "$url"); done
: >"$scratch/relay.ms"
: >"$scratch/curl.ms"
for ((r = 0; r < runs; r++)); do
  "$bin" relay "$url" "$count" | awk -v n="$count" '{printf "%.4f\n", $1 / n}' >>"$scratch/relay.ms"
  t0=$(now_ms)
  curl -s --http1.0 "${urls[@]}"
  t1=$(now_ms)
  awk -v a="$t0" -v b="$t1" -v n="$count" 'BEGIN {printf "%.4f\n", (b - a) / n}' >>"$scratch/curl.ms"
done
relay=$(spread <"$scratch/relay.ms")
curl_t=$(spread <"$scratch/curl.ms")
echo "relay per request:  $relay ms"
echo "curl per request:   $curl_t ms"
awk -v a="${relay%% *}" -v b="${curl_t%% *}" 'BEGIN {printf "relay / curl:       %.2fx (goal <= 1.5x)\n", a / b}'

# --- signature check of 100 MB ---
archive="$scratch/update-100MB.tar.gz"
if [[ ! -f "$archive" ]]; then head -c 100000000 /dev/urandom >"$archive"; fi
rm -f "$scratch/key.pub" "$scratch/key.sec"
minisign -G -W -p "$scratch/key.pub" -s "$scratch/key.sec" >/dev/null
minisign -S -s "$scratch/key.sec" -m "$archive" -t "bench" >/dev/null
: >"$scratch/verify.ms"
: >"$scratch/minisign.ms"
for ((r = 0; r < runs; r++)); do
  "$bin" verify "$scratch/key.pub" "$archive.minisig" "$archive" >>"$scratch/verify.ms"
  t0=$(now_ms)
  minisign -Vm "$archive" -p "$scratch/key.pub" >/dev/null
  t1=$(now_ms)
  awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.3f\n", b - a}' >>"$scratch/minisign.ms"
done
ours=$(spread <"$scratch/verify.ms")
theirs=$(spread <"$scratch/minisign.ms")
echo "verify 100 MB:      $ours ms"
echo "minisign -V 100 MB: $theirs ms"
awk -v a="${ours%% *}" -v b="${theirs%% *}" 'BEGIN {printf "ours / minisign:    %.2fx (goal <= 1.0x)\n", a / b}'
