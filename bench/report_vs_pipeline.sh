#!/usr/bin/env bash
# The full report of one large well-formed HTML page served by a local nginx,
# timed against `curl -s URL | xmllint --noout -` in the same run, with the
# peak resident memory of each. Run by hand after a normal build:
#
#   bench/report_vs_pipeline.sh [size in MiB, default 64] [runs, default 3]
#
# Installs nginx, curl, libxml2-utils (xmllint) and time from Debian when
# missing (as root or through sudo). Everything lives in a temporary
# directory; nginx listens on 127.0.0.1 only and is stopped on the way out.
#
# Goal: the report no slower than the pipeline, and its peak memory at most
# 4 x the document + 16 MiB. The program pauses 250 ms before it exits; the
# times below include that pause.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
size_mib=${1:-64}
runs=${2:-3}
vextor="$root/build/vextor"
port=${VEXTOR_BENCH_PORT:-18480}

if [ ! -x "$vextor" ]; then
  echo "bench: $vextor not found; run scripts/build first" >&2
  exit 2
fi

missing=()
for p in nginx curl libxml2-utils time; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then missing+=("$p"); fi
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq >&2
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

work=$(mktemp -d)
nginx_pid=""
cleanup() {
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The page: a head, then paragraphs of plain text up to the size, well-formed
# XML throughout.
page="$work/www/page.html"
mkdir -p "$work/www" "$work/logs"
target=$((size_mib * 1024 * 1024))
{
  printf '<html><head><title>Large page</title><meta name="bench" content="report"/></head><body>\n'
  line='<p>The quick brown fox jumps over the lazy dog, again and again, until the page is full.</p>'
  block=$(for _ in $(seq 1 1000); do printf '%s\n' "$line"; done)
  block_size=$(( ${#block} + 1 ))
  for _ in $(seq 1 $(( target / block_size ))); do printf '%s\n' "$block"; done
  printf '</body></html>\n'
} > "$page"
bytes=$(stat -c %s "$page")
# nginx's worker runs as an unprivileged user when started as root.
chmod a+rx "$work" "$work/www"
chmod a+r "$page"

cat > "$work/nginx.conf" <<EOF
daemon off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $work/tmp;
  proxy_temp_path $work/tmp;
  fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp;
  scgi_temp_path $work/tmp;
  types { text/html html; }
  sendfile on;
  server {
    listen 127.0.0.1:$port;
    root $work/www;
  }
}
EOF
mkdir -p "$work/tmp"
"$nginx_bin" -c "$work/nginx.conf" -p "$work" &
nginx_pid=$!
url="http://127.0.0.1:$port/page.html"
for _ in $(seq 1 50); do
  if curl -s -o /dev/null "$url"; then break; fi
  sleep 0.1
done

# Runs "$@" once under GNU time; prints "seconds peak-KiB" (the peak is the
# largest process of the command, children included).
measure() {
  local out="$work/time.out"
  /usr/bin/time -f '%e %M' -o "$out" "$@" > "$work/stdout" 2> "$work/stderr" < /dev/null
  cat "$out"
}

echo "document: $bytes bytes ($size_mib MiB), $runs runs each, best time and its peak memory"
best_report="" best_pipe=""
for run in $(seq 1 "$runs"); do
  r=$(measure "$vextor" "$url")
  if ! grep -q $'Valid XML?:\tTRUE' "$work/stdout" || ! grep -q $'Buffer Size:\t'"$bytes"' bytes' "$work/stdout"; then
    echo "bench: the report is not the expected one:" >&2
    head -c 2000 "$work/stdout" >&2
    exit 1
  fi
  p=$(measure sh -c "curl -s '$url' | xmllint --noout -")
  if [ -s "$work/stderr" ]; then
    echo "bench: the pipeline reported:" >&2
    head -c 2000 "$work/stderr" >&2
    exit 1
  fi
  echo "run $run: vextor $r   curl|xmllint $p   (seconds KiB)"
  if [ -z "$best_report" ] || awk "BEGIN{exit !(${r% *} < ${best_report% *})}"; then best_report=$r; fi
  if [ -z "$best_pipe" ] || awk "BEGIN{exit !(${p% *} < ${best_pipe% *})}"; then best_pipe=$p; fi
done

limit_kib=$(( 4 * bytes / 1024 + 16 * 1024 ))
echo "vextor:        ${best_report% *} s, peak ${best_report#* } KiB"
echo "curl|xmllint:  ${best_pipe% *} s, peak ${best_pipe#* } KiB"
awk -v a="${best_report% *}" -v b="${best_pipe% *}" \
  'BEGIN{printf "time ratio vextor / pipeline: %.2f (goal <= 1); without the 250 ms exit pause: %.2f\n", a / b, (a - 0.25) / b}'
echo "memory goal: peak <= $limit_kib KiB (4 x document + 16 MiB): $( [ "${best_report#* }" -le "$limit_kib" ] && echo met || echo missed)"
