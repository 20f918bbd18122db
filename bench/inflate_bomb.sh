#!/usr/bin/env bash
# A decompression bomb through Sievomat's page filter: 1 GB of zeros gzipped (about 1 MB), served
# by nginx as a gzip-encoded HTML page, fetched with curl through the proxy with the web filters
# of webfilter_sievomat.cfg on. Reports what the browser got, how long it took, and the proxy's
# peak resident memory (VmHWM) after start, after a normal gzipped 1 MB page and after the bomb.
#
#   bench/inflate_bomb.sh [path/to/sievomat]      (default: build/release/bin/sievomat)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
sievomat=${1:-$root/build/release/bin/sievomat}
bomb_bytes=${BOMB_BYTES:-1073741824}
. "$here/lib.sh"
need_tools nginx curl awk gzip "$sievomat"
bench_work

mkdir -p "$work/www/gz"
awk -v SIZE=1048576 -f "$here/webfilter_page.awk" | gzip -6 >"$work/www/gz/page.html"
head -c "$bomb_bytes" /dev/zero | gzip -9 >"$work/www/gz/bomb.html"
start_nginx "$here/inflate_bomb_nginx.conf"
start_sievomat "$here/webfilter_sievomat.cfg"
wait_port "$nginx_port"
wait_port "$sv_port"

hwm() { awk '/VmHWM/ { print $2 " kB" }' "/proc/$sv_pid/status"; }
fetch() {
    curl -s -o /dev/null -x "http://127.0.0.1:$sv_port" \
        -w "status %{http_code}, %{size_download} bytes in %{time_total} s" \
        "http://127.0.0.1:$nginx_port/gz/$1" || echo " (curl exit $?)"
}
echo "bomb: $bomb_bytes bytes of zeros, $(stat -c %s "$work/www/gz/bomb.html") bytes gzipped"
echo "proxy VmHWM at start: $(hwm)"
echo "page: $(fetch page.html)"
echo "proxy VmHWM after the page: $(hwm)"
echo "bomb: $(fetch bomb.html)"
echo "proxy VmHWM after the bomb: $(hwm)"
