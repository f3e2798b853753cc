#!/usr/bin/env bash
# The full report of one large well-formed HTML page served by a local nginx,
# timed against `curl -s URL | xmllint --noout -` in the same run, with the
# peak resident memory of each. Run by hand after a normal build (VEXTOR_BIN
# names another build of the program to measure):
#
#   bench/report_vs_pipeline.sh [size in MiB, default 64] [paired runs, default 5]
#
# Installs nginx, curl, libxml2-utils (xmllint) and time from Debian when
# missing (as root or through sudo). Everything lives in a temporary
# directory; nginx listens on 127.0.0.1 only and is stopped on the way out.
#
# Goal: the report no slower than before and its peak memory at most
# 2.25 x the document + 16 MiB (the text the client returns is 2 x the
# document already). The runs are paired, the report and the pipeline in
# turn, and the time ratio is given pair by pair (min, median, max). The
# program pauses 250 ms before it exits; the times below include that pause.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
size_mib=${1:-64}
runs=${2:-5}
vextor=${VEXTOR_BIN:-"$root/build/vextor"}
port=${VEXTOR_BENCH_PORT:-18480}

if [ ! -x "$vextor" ]; then
  echo "bench: $vextor not found; run scripts/build first" >&2
  exit 2
fi

source "$root/bench/local_nginx.sh"
bench_install nginx curl libxml2-utils time
bench_workdir

# The page: a head, then paragraphs of plain text up to the size, well-formed
# XML throughout.
page="$work/www/page.html"
mkdir -p "$work/www"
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

bench_nginx "$port" "text/html html;" "" /page.html
url="http://127.0.0.1:$port/page.html"

# Runs "$@" once under GNU time; prints "seconds peak-KiB" (the peak is the
# largest process of the command, children included).
measure() {
  local out="$work/time.out"
  /usr/bin/time -f '%e %M' -o "$out" "$@" > "$work/stdout" 2> "$work/stderr" < /dev/null
  cat "$out"
}

echo "document: $bytes bytes ($size_mib MiB), $runs paired runs"
ratios=() peaks=() pipe_peaks=()
for run in $(seq 1 "$runs"); do
  if [ $((run % 2)) -eq 1 ]; then
    r=$(measure "$vextor" "$url"); cp "$work/stdout" "$work/report.out"
    p=$(measure sh -c "curl -s '$url' | xmllint --noout -")
  else
    p=$(measure sh -c "curl -s '$url' | xmllint --noout -")
    r=$(measure "$vextor" "$url"); cp "$work/stdout" "$work/report.out"
  fi
  if ! grep -q $'Valid XML?:\tTRUE' "$work/report.out" || ! grep -q $'Buffer Size:\t'"$bytes"' bytes' "$work/report.out"; then
    echo "bench: the report is not the expected one:" >&2
    head -c 2000 "$work/report.out" >&2
    exit 1
  fi
  if [ -s "$work/stderr" ]; then
    echo "bench: the pipeline reported:" >&2
    head -c 2000 "$work/stderr" >&2
    exit 1
  fi
  echo "run $run: vextor $r   curl|xmllint $p   (seconds KiB)"
  ratios+=("$(awk -v a="${r% *}" -v b="${p% *}" 'BEGIN{printf "%.3f", a / b}')")
  peaks+=("${r#* }")
  pipe_peaks+=("${p#* }")
done

# min, median and max of the arguments
stats() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END{printf "%s / %s / %s", v[1], v[int((NR+1)/2)], v[NR]}'; }
limit_kib=$(( 9 * bytes / 4 / 1024 + 16 * 1024 ))
echo "time ratio vextor / pipeline (min / median / max): $(stats "${ratios[@]}")"
echo "vextor peak KiB (min / median / max): $(stats "${peaks[@]}")"
echo "curl|xmllint peak KiB (min / median / max): $(stats "${pipe_peaks[@]}")"
max_peak=$(printf '%s\n' "${peaks[@]}" | sort -g | tail -1)
echo "memory goal: peak <= $limit_kib KiB (2.25 x document + 16 MiB): $( [ "$max_peak" -le "$limit_kib" ] && echo met || echo missed)"
