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
PATH=$PATH:/usr/sbin

for tool in nginx privoxy wrk curl awk "$sievomat"; do
    command -v "$tool" >/dev/null || [ -x "$tool" ] || { echo "missing: $tool" >&2; exit 1; }
done

work=$(mktemp -d)
chmod 755 "$work"
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

free_port() {
    local p
    for p in $(shuf -i 20000-60999 -n 100); do
        (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; return; }
    done
    echo "no free port" >&2
    exit 1
}
wait_port() {
    for _ in $(seq 100); do
        (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
        sleep 0.05
    done
    echo "nothing listens on $1" >&2
    exit 1
}

# --- nginx origin
nginx_port=$(free_port)
mkdir -p "$work/www/slow" "$work/nginx"
awk -v SIZE=1048576 -f "$here/webfilter_page.awk" >"$work/www/page.html"
cp "$work/www/page.html" "$work/www/slow/page.html"
user_line=""
[ "$(id -u)" = 0 ] && user_line="user root;"
sed -e "s|@USER@|$user_line|" -e "s|@PORT@|$nginx_port|g" -e "s|@DIR@|$work|g" -e "s|@RATE@|$slow_rate|g" \
    "$here/webfilter_nginx.conf" >"$work/nginx/nginx.conf"
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" \
    -g "daemon off; pid $work/nginx/nginx.pid;" &
pids+=($!)

# --- Sievomat with the ten web filters
sv_port=$(free_port)
mkdir -p "$work/sievomat"
cp "$here/webfilter_sievomat.cfg" "$work/sievomat/default.cfg"
"$sievomat" --headless --home "$work/sievomat" --port "$sv_port" >"$work/sievomat/out.log" 2>&1 &
pids+=($!)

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
