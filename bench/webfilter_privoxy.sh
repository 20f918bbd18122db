#!/usr/bin/env bash
# Web page filtering of Sievomat against Privoxy, both on this machine in one run.
#
#   bench/webfilter_privoxy.sh [path/to/sievomat]      (default: build/release/bin/sievomat)
#
# nginx serves a realistic 1 MB HTML page (webfilter_page.awk) from a temporary folder, at
# full speed and, under /slow/, in 4 KB pieces at SLOW_RATE bytes per second. Sievomat runs ten
# web filters (webfilter_sievomat.cfg) and Privoxy the same ten substitutions
# (webfilter_privoxy.filter), each on its own free loopback port. The script checks that both
# proxies deliver the same page, then measures requests/s with wrk (absolute-URI requests
# through proxy_relay.lua) and the time to the first byte of the slow page with curl.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
sievomat=${1:-$root/build/release/bin/sievomat}
duration=${DURATION:-10s}
threads=${THREADS:-2}
conns=${CONNS:-8}
slow_rate=${SLOW_RATE:-262144}
. "$here/lib.sh"
need_tools nginx privoxy wrk curl awk "$sievomat"
bench_work

# --- nginx origin
mkdir -p "$work/www/slow"
awk -v SIZE=1048576 -f "$here/webfilter_page.awk" >"$work/www/page.html"
cp "$work/www/page.html" "$work/www/slow/page.html"
start_nginx "$here/webfilter_nginx.conf" -e "s|@RATE@|$slow_rate|g"

# --- Sievomat with the ten web filters
start_sievomat "$here/webfilter_sievomat.cfg"

# --- Privoxy with the same ten substitutions
pv_port=$(free_port)
mkdir -p "$work/privoxy"
cp "$here/webfilter_privoxy.filter" "$here/webfilter_privoxy.action" "$work/privoxy/"
sed -e "s|@PORT@|$pv_port|" -e "s|@DIR@|$work|g" "$here/webfilter_privoxy.config" >"$work/privoxy/config"
privoxy --no-daemon "$work/privoxy/config" >"$work/privoxy/out.log" 2>&1 &
pids+=($!)

wait_port "$nginx_port"
wait_port "$sv_port"
wait_port "$pv_port"

origin="127.0.0.1:$nginx_port"
fetch() { curl -sS --proxy "http://127.0.0.1:$1" -o "$2" "http://$origin$3"; }
fetch "$sv_port" "$work/via-sievomat.html" /page.html
fetch "$pv_port" "$work/via-privoxy.html" /page.html
if ! cmp -s "$work/via-sievomat.html" "$work/via-privoxy.html"; then
    echo "the two proxies deliver different pages:" >&2
    cmp "$work/via-sievomat.html" "$work/via-privoxy.html" >&2 || true
    exit 1
fi
if cmp -s "$work/via-sievomat.html" "$work/www/page.html"; then
    echo "the page went through unfiltered" >&2
    exit 1
fi

# requests/s through PORT for the 1 MB page
run_wrk() {
    local out
    out=$(ORIGIN="$origin" FILE=/page.html wrk -t"$threads" -c"$conns" -d"$duration" \
        -s "$here/proxy_relay.lua" "http://127.0.0.1:$1/")
    if grep -q 'Non-2xx\|Socket errors' <<<"$out"; then
        echo "wrk saw errors via port $1:" >&2
        echo "$out" >&2
    fi
    awk '/^Requests\/sec:/ {print $2}' <<<"$out"
}
# time to the first byte and to the last of the slow page through PORT, in ms
run_slow() {
    curl -sS --proxy "http://127.0.0.1:$1" -o /dev/null -w '%{time_starttransfer} %{time_total}' \
        "http://$origin/slow/page.html" | awk '{printf "%.0f %.0f\n", $1 * 1000, $2 * 1000}'
}

declare -A rps first last
for target in sievomat privoxy; do
    case $target in
    sievomat) port=$sv_port ;;
    privoxy) port=$pv_port ;;
    esac
    rps[$target]=$(run_wrk "$port")
    read -r first[$target] last[$target] < <(run_slow "$port")
done

echo "1 MB page, ten substitutions; wrk -t$threads -c$conns -d$duration; slow page at $slow_rate bytes/s"
printf '%-10s %12s %22s %22s\n' "" "req/s" "slow: first byte ms" "slow: last byte ms"
for target in sievomat privoxy; do
    printf '%-10s %12.1f %22d %22d\n' "$target" "${rps[$target]}" "${first[$target]}" "${last[$target]}"
done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
echo
echo "throughput Sievomat/Privoxy:              $(ratio "${rps[sievomat]}" "${rps[privoxy]}")"
echo "first byte of the slow page Privoxy/Sievomat: $(ratio "${first[privoxy]}" "$(( ${first[sievomat]} > 0 ? ${first[sievomat]} : 1 ))")"
