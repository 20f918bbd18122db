#!/usr/bin/env bash
# Relay speed of Sievomat against nginx direct and tinyproxy, measured with wrk.
#
#   bench/proxy_relay.sh [path/to/sievomat]      (default: build/release/bin/sievomat)
#
# nginx serves a 100 KB page and a 10 MB file from a temporary folder; Sievomat and tinyproxy
# run with their own configurations on free loopback ports. wrk (16 connections) fetches each
# file directly and through each proxy; the 100 KB page is counted in requests/s, the 10 MB file
# in MB/s. The ratios Sievomat/direct and Sievomat/tinyproxy come last.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
sievomat=${1:-$root/build/release/bin/sievomat}
duration=${DURATION:-8s}
threads=${THREADS:-4}
conns=16

. "$here/lib.sh"
need_tools nginx tinyproxy wrk "$sievomat"
bench_work

# --- nginx origin
mkdir -p "$work/www"
head -c $((75 * 1024)) /dev/urandom | base64 -w 100 >"$work/www/page100k.html"
truncate -s $((100 * 1024)) "$work/www/page100k.html"
head -c $((10 * 1024 * 1024)) /dev/urandom >"$work/www/big.bin"
start_nginx "$here/proxy_relay_nginx.conf"

# --- Sievomat
start_sievomat

# --- tinyproxy
tp_port=$(free_port)
sed -e "s|@PORT@|$tp_port|" -e "s|@DIR@|$work|g" "$here/proxy_relay_tinyproxy.conf" >"$work/tinyproxy.conf"
tinyproxy -d -c "$work/tinyproxy.conf" >"$work/tinyproxy.out" 2>&1 &
pids+=($!)

wait_port "$nginx_port"
wait_port "$sv_port"
wait_port "$tp_port"

# run_wrk TARGET_PORT FILE VIA_PROXY -> prints "requests/s MB/s"
run_wrk() {
    local port=$1 file=$2 proxy=$3 out
    if [ "$proxy" = yes ]; then
        out=$(ORIGIN="127.0.0.1:$nginx_port" FILE="$file" wrk -t"$threads" -c$conns -d"$duration" \
            -s "$here/proxy_relay.lua" "http://127.0.0.1:$port/")
    else
        out=$(wrk -t"$threads" -c$conns -d"$duration" "http://127.0.0.1:$port$file")
    fi
    # (tinyproxy closes every connection after its reply; wrk counts those as read errors.)
    if grep -q 'Non-2xx' <<<"$out"; then
        echo "wrk saw errors for $file via port $port:" >&2
        echo "$out" >&2
    fi
    local rps mbs
    rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
    mbs=$(awk '/^Transfer\/sec:/ {v=$2; u=substr(v, length(v)-1); n=substr(v, 1, length(v)-2);
        if (u=="GB") n*=1024; else if (u=="KB") n/=1024; else if (u!="MB") n/=1048576; print n}' <<<"$out")
    echo "$rps $mbs"
}

declare -A rps mbs
for target in direct sievomat tinyproxy; do
    case $target in
    direct) port=$nginx_port proxy=no ;;
    sievomat) port=$sv_port proxy=yes ;;
    tinyproxy) port=$tp_port proxy=yes ;;
    esac
    read -r r _ < <(run_wrk "$port" /page100k.html "$proxy")
    read -r _ m < <(run_wrk "$port" /big.bin "$proxy")
    rps[$target]=$r
    mbs[$target]=$m
done

printf '%-10s %16s %16s\n' "" "100 KB req/s" "10 MB MB/s"
for target in direct sievomat tinyproxy; do
    printf '%-10s %16.1f %16.1f\n' "$target" "${rps[$target]}" "${mbs[$target]}"
done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo
echo "Sievomat/direct:    100 KB $(ratio "${rps[sievomat]}" "${rps[direct]}")   10 MB $(ratio "${mbs[sievomat]}" "${mbs[direct]}")"
echo "Sievomat/tinyproxy: 100 KB $(ratio "${rps[sievomat]}" "${rps[tinyproxy]}")   10 MB $(ratio "${mbs[sievomat]}" "${mbs[tinyproxy]}")"
