# What the bench scripts that time the client against a local nginx share.
# Sourced, not run:
#
#   bench_install PACKAGE...   installs those of the Debian packages that are
#                              missing (as root or through sudo)
#   bench_workdir              sets $work to a new temporary directory, which
#                              goes on exit together with the nginx below
#   bench_nginx PORT TYPES SERVER PROBE
#                              starts nginx on 127.0.0.1:PORT serving
#                              $work/www: TYPES is the body of its types
#                              block, SERVER more lines for its server block;
#                              returns once PROBE (a path) answers
#   bench_seconds COMMAND...   runs COMMAND (output dropped) and prints its
#                              wall time in seconds; exits the script when
#                              it fails
#   bench_ratios LABEL         reads ratios, one a line, and prints LABEL:
#                              their median, lowest and highest

bench_install() {
  local missing=() p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then missing+=("$p"); fi
  done
  if [ ${#missing[@]} -gt 0 ]; then
    local sudo_cmd=()
    if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -qq >&2
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
  fi
}

bench_workdir() {
  work=$(mktemp -d)
  nginx_pid=""
  trap bench_cleanup EXIT
}

bench_cleanup() {
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}

bench_nginx() {
  local port=$1 types=$2 server=$3 probe=$4
  mkdir -p "$work/logs" "$work/tmp"
  cat > "$work/nginx.conf" <<CONF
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
  types { $types }
  sendfile on;
  server {
    listen 127.0.0.1:$port;
    root $work/www;
    $server
  }
}
CONF
  "$(command -v nginx || echo /usr/sbin/nginx)" -c "$work/nginx.conf" -p "$work" &
  nginx_pid=$!
  for _ in $(seq 1 50); do
    if curl -s -o /dev/null "http://127.0.0.1:$port$probe"; then break; fi
    sleep 0.1
  done
}

bench_seconds() {
  local start end
  start=$(date +%s%N)
  if ! "$@" > /dev/null 2> "$work/stderr"; then
    echo "bench: $* failed:" >&2
    cat "$work/stderr" >&2
    exit 1
  fi
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }'
}

bench_ratios() {
  sort -n | awk -v label="$1" '
    { r[NR] = $1 }
    END {
      median = NR % 2 ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2
      printf "%s: ratio vextor / curl median %.3f (lowest %.3f, highest %.3f; goal <= 1)\n", label, median, r[1], r[NR]
    }'
}
