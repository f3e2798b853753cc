#!/usr/bin/env bash
# A large text page gzip-compressed by a local nginx, fetched with the
# client's decompressor (build/bench/fetch_compressed) beside
# `curl --compressed -o /dev/null` in the same run. Run by hand:
#
#   bench/gzip_vs_curl.sh [size in MiB, default 64] [pairs, default 10]
#
# Two routes serve the same page: /dynamic/ with "gzip on" (nginx compresses
# every response as it sends it) and /static/ with "gzip_static on" (nginx
# sends a copy compressed ahead of time, so the time left is the clients'
# own). Each route is fetched in pairs, the two programs alternating which
# goes first; every pair gives the ratio vextor / curl, and the median,
# lowest and highest ratios are printed. Pairs keep the comparison fair on a
# machine that is busy with other work. Goal: a median ratio of at most 1.
#
# Installs nginx and curl from Debian when missing (as root or through
# sudo). Everything lives in a temporary directory; nginx listens on
# 127.0.0.1 only and is stopped on the way out.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
size_mib=${1:-64}
pairs=${2:-10}
port=${VEXTOR_BENCH_PORT:-18481}

source "$root/bench/local_nginx.sh"
bench_install nginx curl gzip

[ -d "$root/build" ] || "$root/scripts/build" normal
cmake --build "$root/build" --target fetch_compressed -j2 >&2
fetch="$root/build/bench/fetch_compressed"

bench_workdir
mkdir -p "$work/www/dynamic" "$work/www/static"
page="$work/www/dynamic/page.txt"
awk -v target=$((size_mib * 1024 * 1024)) 'BEGIN {
  for (i = 0; total < target; i++) {
    line = sprintf("line %d: the quick brown fox jumps over the lazy dog %x times, then rests.", i, i * 2654435761 % 65536)
    if (total + length(line) + 1 > target) line = substr(line, 1, target - total - 1)
    print line
    total += length(line) + 1
  }
}' > "$page"
cp "$page" "$work/www/static/page.txt"
gzip -6 -k "$work/www/static/page.txt"
bytes=$(stat -c %s "$page")
chmod -R a+rX "$work"

bench_nginx "$port" "text/plain txt;" "location /dynamic/ { gzip on; gzip_types text/plain; }
    location /static/ { gzip_static on; }" /dynamic/page.txt
base="http://127.0.0.1:$port"

echo "page: $bytes bytes ($size_mib MiB of text), gzip -6 copy $(stat -c %s "$work/www/static/page.txt.gz") bytes; $pairs pairs per route"
for route in dynamic static; do
  url="$base/$route/page.txt"
  # The transfer must really be compressed, for curl too.
  encoding=$(curl -s --compressed -o /dev/null -D - "$url" | tr -d '\r' | sed -n 's/^[Cc]ontent-[Ee]ncoding: //p')
  if [ "$encoding" != gzip ]; then
    echo "bench: $url is not sent gzip-compressed" >&2
    exit 1
  fi
  ratios=()
  for pair in $(seq 1 "$pairs"); do
    if [ $((pair % 2)) -eq 1 ]; then
      v=$(bench_seconds "$fetch" "$url" "$bytes")
      c=$(bench_seconds curl -s --compressed -o /dev/null "$url")
    else
      c=$(bench_seconds curl -s --compressed -o /dev/null "$url")
      v=$(bench_seconds "$fetch" "$url" "$bytes")
    fi
    ratio=$(awk -v v="$v" -v c="$c" 'BEGIN { printf "%.3f", v / c }')
    ratios+=("$ratio")
    echo "$route pair $pair: vextor $v s, curl $c s, ratio $ratio"
  done
  printf '%s\n' "${ratios[@]}" | bench_ratios "$route"
done
