#!/usr/bin/env bash
# 200 https GETs of a small page, each on a new connection (nginx closes it
# after every answer: keepalive_timeout 0), by one client
# (build/bench/fetch_many) beside one curl process given the URL 200 times,
# in the same run. Both keep the server's session and resume it on the
# next connection. Run by hand:
#
#   bench/new_tls_connections_vs_curl.sh [GETs, default 200] [pairs, default 10] [TLS protocol, default TLSv1.3]
#
# The two programs alternate which goes first in each pair; every pair
# gives the ratio vextor / curl, and the median, lowest and highest ratios
# are printed, with how many of the client's connections were resumed.
# Goal: a median ratio of at most 1.
#
# Installs nginx, curl and openssl from Debian when missing (as root or
# through sudo). Everything lives in a temporary directory; nginx listens on
# 127.0.0.1 only and is stopped on the way out.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
gets=${1:-200}
pairs=${2:-10}
protocol=${3:-TLSv1.3}
port=${VEXTOR_BENCH_PORT:-18482}

source "$root/bench/local_nginx.sh"
bench_install nginx curl openssl

[ -d "$root/build" ] || "$root/scripts/build" normal
cmake --build "$root/build" --target fetch_many -j2 >&2
fetch="$root/build/bench/fetch_many"

bench_workdir
mkdir -p "$work/www"
printf '<html><head><title>small</title></head><body>%s</body></html>\n' "$(head -c 600 /dev/zero | tr '\0' x)" \
  > "$work/www/index.html"
# A test authority and a certificate for localhost and 127.0.0.1.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=bench-ca \
  -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=localhost \
  -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n' > "$work/san.ext"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial -days 2 \
  -extfile "$work/san.ext" -out "$work/server.pem" 2>/dev/null
chmod -R a+rX "$work"

# The plain listener of bench_nginx answers the probe; the TLS one is the
# one timed.
tls_port=$((port + 1))
bench_nginx "$port" "text/html html;" "keepalive_timeout 0;
  }
  server {
    listen 127.0.0.1:$tls_port ssl;
    root $work/www;
    ssl_certificate $work/server.pem;
    ssl_certificate_key $work/server.key;
    ssl_protocols $protocol;
    keepalive_timeout 0;
    add_header X-TLS-Session-Reused \$ssl_session_reused always;" /index.html
url="https://127.0.0.1:$tls_port/index.html"
urls=()
for _ in $(seq 1 "$gets"); do urls+=("$url"); done

FETCH_MANY_REPORT=1 "$fetch" "$url" 5 "$work/ca.pem"
echo "$gets GETs of $url ($protocol) per program, each on a new connection; $pairs pairs"
ratios=()
for pair in $(seq 1 "$pairs"); do
  if [ $((pair % 2)) -eq 1 ]; then
    v=$(bench_seconds "$fetch" "$url" "$gets" "$work/ca.pem")
    c=$(bench_seconds curl -s --cacert "$work/ca.pem" -o /dev/null "${urls[@]}")
  else
    c=$(bench_seconds curl -s --cacert "$work/ca.pem" -o /dev/null "${urls[@]}")
    v=$(bench_seconds "$fetch" "$url" "$gets" "$work/ca.pem")
  fi
  ratio=$(awk -v v="$v" -v c="$c" 'BEGIN { printf "%.3f", v / c }')
  ratios+=("$ratio")
  echo "pair $pair: vextor $v s, curl $c s, ratio $ratio"
done
printf '%s\n' "${ratios[@]}" | bench_ratios "$gets new connections, $protocol"
