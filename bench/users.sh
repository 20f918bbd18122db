#!/usr/bin/env bash
# What users run, in one run on this machine: Sievomat as a plain relay, with the shipped
# default.cfg, with default.cfg and a 10,000-line list the hash cannot index, with ten web page
# substitutions, and over HTTPS; against Privoxy (no filter, ten substitutions), tinyproxy and
# nginx direct.
#
#   bench/users.sh [path/to/sievomat]      (default: build/release/bin/sievomat)
#   DURATION=2 bench/users.sh              (seconds per measurement; 2 takes about a minute)
#   ROUNDS=3 bench/users.sh                (every figure the median of three rounds)
#
# nginx serves a realistic 100 KB and 1 MB page (webfilter_page.awk) and a 10 MB file over HTTP
# and HTTPS. wrk measures requests/s and the 99th percentile latency; bench_https_load does the
# same through CONNECT tunnels. CPU per request is the proxy process's utime+stime (from
# /proc/PID/stat) over the measurement divided by the requests. SYN drops are the change of
# TcpExtListenOverflows (/proc/net/netstat, the whole network namespace) across a measurement.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
sievomat=${1:-$root/build/release/bin/sievomat}
https_load=${HTTPS_LOAD:-$(dirname "$sievomat")/bench_https_load}
duration=${DURATION:-5}
rounds=${ROUNDS:-1}
threads=${THREADS:-4}
list_lines=10000

. "$here/lib.sh"
need_tools nginx privoxy tinyproxy wrk curl openssl awk "$sievomat" "$https_load"
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"
bench_work
hz=$(getconf CLK_TCK)

# --- origin: pages, the 10 MB file, a certificate for HTTPS
mkdir -p "$work/www"
# The 100 KB page also loads a script and a frame from listed ad hosts, for default.cfg to remove.
awk -v SIZE=102000 -f "$here/webfilter_page.awk" | sed '$d' >"$work/www/page100k.html"
cat >>"$work/www/page100k.html" <<'END'
<script async src="https://securepubads.g.doubleclick.net/tag/js/gpt.js"></script>
<iframe src="https://ads.criteo.com/frame.html" width="300" height="250"></iframe>
</html>
END
awk -v SIZE=1048576 -f "$here/webfilter_page.awk" >"$work/www/page1m.html"
head -c $((10 * 1024 * 1024)) /dev/urandom >"$work/www/big.bin"
(
    cd "$work"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout origin-ca.key \
        -out origin-ca.crt -subj "/CN=Bench Origin CA" -days 30 \
        -addext "basicConstraints=critical,CA:TRUE" 2>/dev/null
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout origin.key -out origin.csr \
        -subj "/CN=localhost" 2>/dev/null
    printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=critical,CA:FALSE\n' >origin.ext
    openssl x509 -req -in origin.csr -CA origin-ca.crt -CAkey origin-ca.key -CAcreateserial \
        -out origin.crt -days 30 -extfile origin.ext 2>/dev/null
)
ssl_port=$(free_port)
start_nginx "$here/users_nginx.conf" -e "s|@SSLPORT@|$ssl_port|g"
origin="127.0.0.1:$nginx_port"

# --- Sievomat, one process per configuration
declare -A port pid
# sievomat_home NAME: a program folder with the shipped lists
sievomat_home() {
    mkdir -p "$work/$1"
    cp -r "$root/data/lists" "$work/$1/"
}
# sievomat_ssl_home NAME: and a CA of its own that trusts the origin
sievomat_ssl_home() {
    sievomat_home "$1"
    "$sievomat" --home "$work/$1" --make-ca >/dev/null
    cp "$work/origin-ca.crt" "$work/$1/certs.pem"
}
add_sievomat() { # NAME CFG
    start_sievomat "$2" "$1"
    port[$1]=$sv_port
    pid[$1]=$sv_pid
}
printf '[Global]\nEnable = FALSE\n' >"$work/relay.cfg"
printf '[Global]\nEnable = TRUE\nUseSSLeay = TRUE\n' >"$work/https-relay.cfg"
sed 's/^UseSSLeay = FALSE/UseSSLeay = TRUE/' "$root/data/default.cfg" >"$work/https-default.cfg"
grep -q '^UseSSLeay = TRUE' "$work/https-default.cfg" || { echo "default.cfg: no UseSSLeay line" >&2; exit 1; }

sievomat_home sv-relay
add_sievomat sv-relay "$work/relay.cfg"
sievomat_home sv-default
add_sievomat sv-default "$root/data/default.cfg"
# Entries with a wildcard inside the host name: neither hash indexes them.
sievomat_home sv-list
awk -v N=$list_lines 'BEGIN { for (i = 0; i < N; i++) printf "*banner%d*.example/\n", i }' \
    >>"$work/sv-list/lists/mine.txt"
add_sievomat sv-list "$root/data/default.cfg"
sievomat_home sv-subst
add_sievomat sv-subst "$here/webfilter_sievomat.cfg"
sievomat_ssl_home sv-https-relay
add_sievomat sv-https-relay "$work/https-relay.cfg"
sievomat_ssl_home sv-https-default
add_sievomat sv-https-default "$work/https-default.cfg"

# --- Privoxy: no filter, and the ten substitutions
add_privoxy() { # NAME ACTIONFILE
    local p dir=$work/$1
    p=$(free_port)
    mkdir -p "$dir"
    cp "$here/webfilter_privoxy.filter" "$dir/"
    cp "$2" "$dir/bench.action"
    sed -e "s|@PORT@|$p|" -e "s|@DIR@/privoxy|$dir|g" -e "s|^actionsfile .*|actionsfile bench.action|" \
        -e "s|^max-client-connections .*|max-client-connections 4096|" \
        "$here/webfilter_privoxy.config" >"$dir/config"
    privoxy --no-daemon "$dir/config" >"$dir/out.log" 2>&1 &
    pids+=($!)
    port[$1]=$p
    pid[$1]=$!
}
: >"$work/none.action"
add_privoxy privoxy "$work/none.action"
add_privoxy privoxy-subst "$here/webfilter_privoxy.action"

# --- tinyproxy
port[tinyproxy]=$(free_port)
sed -e "s|@PORT@|${port[tinyproxy]}|" -e "s|@DIR@|$work|g" -e "s|^MaxClients .*|MaxClients 4096|" \
    "$here/proxy_relay_tinyproxy.conf" >"$work/tinyproxy.conf"
tinyproxy -d -c "$work/tinyproxy.conf" >"$work/tinyproxy.out" 2>&1 &
pids+=($!)
pid[tinyproxy]=$!

wait_port "$nginx_port"
wait_port "$ssl_port"
for name in "${!port[@]}"; do wait_port "${port[$name]}"; done

# --- checks: the filters really run
fetch() { curl -sS --proxy "http://127.0.0.1:$1" -o "$2" "http://$origin$3"; }
fetch "${port[sv-subst]}" "$work/sv-subst.html" /page1m.html
fetch "${port[privoxy-subst]}" "$work/privoxy-subst.html" /page1m.html
if ! cmp -s "$work/sv-subst.html" "$work/privoxy-subst.html" || cmp -s "$work/sv-subst.html" "$work/www/page1m.html"; then
    echo "the ten substitutions differ between Sievomat and Privoxy, or did not run" >&2
    exit 1
fi
fetch "${port[sv-default]}" "$work/sv-default.html" /page100k.html
if cmp -s "$work/sv-default.html" "$work/www/page100k.html"; then
    echo "default.cfg left the page unchanged" >&2
    exit 1
fi
curl -sS --proxy "http://127.0.0.1:${port[sv-https-default]}" --cacert "$work/sv-https-default/proxcert.crt" \
    -o "$work/sv-https-default.html" "https://127.0.0.1:$ssl_port/page100k.html"
if ! cmp -s "$work/sv-https-default.html" "$work/sv-default.html"; then
    echo "default.cfg filters the page differently over HTTPS" >&2
    exit 1
fi

# --- measuring
# CPU ticks the process used so far (all its threads, and children it waited for)
cpu_ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 + $14 + $15 }' "/proc/$1/stat"; }
listen_overflows() {
    awk '/^TcpExt:/ { if (!n) { for (i = 1; i <= NF; i++) f[$i] = i; n = 1 } else print $f["ListenOverflows"] }' \
        /proc/net/netstat
}
ms_value() { # wrk's "123.45us" / "1.2ms" / "3.4s" -> ms
    awk -v v="$1" 'BEGIN { n = v + 0; if (v ~ /us$/) n /= 1000; else if (v ~ /ms$/) ; else if (v ~ /m$/) n *= 60000;
        else if (v ~ /s$/) n *= 1000; printf "%.2f", n }'
}

# measure KEY TARGET FILE CONNS: one wrk run; sets rps[KEY] mbs[KEY] p99[KEY] cpu[KEY] (ms per
# request) drops[KEY]
declare -A rps mbs p99 cpu drops
measure() {
    local key=$1 target=$2 file=$3 conns=$4 out t0 t1 o0 o1 wt=$threads url
    [ "$conns" -lt "$wt" ] && wt=$conns
    if [ "$target" = direct ]; then url="http://$origin$file"; else url="http://127.0.0.1:${port[$target]}/"; fi
    t0=$([ "$target" = direct ] && echo 0 || cpu_ticks "${pid[$target]}")
    o0=$(listen_overflows)
    out=$(ORIGIN="$origin" FILE="$file" wrk -t"$wt" -c"$conns" -d"${duration}s" --timeout 10s --latency \
        $([ "$target" = direct ] || echo -s "$here/proxy_relay.lua") "$url")
    o1=$(listen_overflows)
    t1=$([ "$target" = direct ] && echo 0 || cpu_ticks "${pid[$target]}")
    # (tinyproxy closes every connection after its reply; wrk counts those as read errors.)
    if grep -q 'Non-2xx' <<<"$out"; then
        echo "wrk saw errors for $file via $target:" >&2
        echo "$out" >&2
    fi
    local requests
    requests=$(awk '/requests in/ { print $1 }' <<<"$out")
    rps[$key]+=" "$(awk '/^Requests\/sec:/ { print $2 }' <<<"$out")
    mbs[$key]+=" "$(awk '/^Transfer\/sec:/ { v = $2; n = v + 0; if (v ~ /GB$/) n *= 1024; else if (v ~ /KB$/) n /= 1024;
        else if (v !~ /MB$/) n /= 1048576; print n }' <<<"$out")
    p99[$key]+=" "$(ms_value "$(awk '$1 == "99%" { print $2 }' <<<"$out")")
    cpu[$key]+=" "$(awk -v a="$t0" -v b="$t1" -v n="$requests" -v hz="$hz" -v d="$target" \
        'BEGIN { if (d == "direct" || n == 0) print "-"; else printf "%.3f", (b - a) * 1000 / hz / n }')
    drops[$key]+=" $((o1 - o0))"
}
# measure_https KEY TARGET CONNS (the 100 KB page; TARGET direct or a Sievomat)
measure_https() {
    local key=$1 target=$2 conns=$3 proxy=0 ca=$work/origin-ca.crt t0=0 t1=0 r l e
    if [ "$target" != direct ]; then
        proxy=${port[$target]}
        ca=$work/$target/proxcert.crt
        t0=$(cpu_ticks "${pid[$target]}")
    fi
    read -r r l e < <("$https_load" 127.0.0.1 "$ssl_port" "$proxy" "$ca" /page100k.html "$conns" "$duration")
    [ "$target" != direct ] && t1=$(cpu_ticks "${pid[$target]}")
    [ "$e" = 0 ] || echo "bench_https_load saw $e errors via $target" >&2
    rps[$key]+=" $r"
    p99[$key]+=" $l"
    cpu[$key]+=" "$(awk -v a="$t0" -v b="$t1" -v r="$r" -v hz="$hz" -v s="$duration" -v d="$target" \
        'BEGIN { if (d == "direct" || r == 0) print "-"; else printf "%.3f", (b - a) * 1000 / hz / (r * s) }')
}

relay_targets="direct tinyproxy privoxy sv-relay sv-default"
page_targets="$relay_targets sv-list"
for _ in $(seq "$rounds"); do
    for t in $page_targets; do measure "page/$t" "$t" /page100k.html 16; done
    for t in sv-subst privoxy-subst; do measure "subst/$t" "$t" /page1m.html 8; done
    for t in $relay_targets; do measure "big/$t" "$t" /big.bin 1; done
    for c in 1 128 1000; do
        for t in $relay_targets; do measure "conns$c/$t" "$t" /page100k.html "$c"; done
    done
    for t in direct sv-https-relay sv-https-default; do measure_https "https/$t" "$t" 4; done
done
# Each figure is the median of its rounds (SYN drops: the most of any round).
median() {
    awk '{ for (i = 1; i <= NF; i++) print $i }' <<<"$1" | sort -g |
        awk '{ v[NR] = $1 } END { print (NR ? v[int((NR + 1) / 2)] : "-") }'
}
most() { awk '{ for (i = 1; i <= NF; i++) print $i }' <<<"$1" | sort -g | awk 'END { print (NR ? $1 : "-") }'; }
for k in "${!rps[@]}"; do
    rps[$k]=$(median "${rps[$k]}")
    p99[$k]=$(median "${p99[$k]}")
    cpu[$k]=$(median "${cpu[$k]}")
    [ -n "${mbs[$k]:-}" ] && mbs[$k]=$(median "${mbs[$k]}")
    [ -n "${drops[$k]:-}" ] && drops[$k]=$(most "${drops[$k]}")
done

# --- the table
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || b == 0) print "-"; else printf "%.2f", a / b }'; }
label() {
    case $1 in
    direct) echo "nginx direct" ;;
    tinyproxy) echo "tinyproxy" ;;
    privoxy) echo "Privoxy, no filter" ;;
    privoxy-subst) echo "Privoxy, ten substitutions" ;;
    sv-relay) echo "Sievomat relay (Enable = FALSE)" ;;
    sv-default) echo "Sievomat default.cfg" ;;
    sv-list) echo "Sievomat default.cfg + $list_lines-line list" ;;
    sv-subst) echo "Sievomat, ten substitutions" ;;
    sv-https-relay) echo "Sievomat HTTPS, no filter" ;;
    sv-https-default) echo "Sievomat HTTPS, default.cfg" ;;
    esac
}
row_head() { printf '%-40s %10s %10s %10s %10s %10s\n' "$@"; }
row() {
    printf '%-40s %10s %10s %10s %10s %10s\n' "$(label "$1")" \
        "$(awk -v v="$2" 'BEGIN { if (v == "-" || v == "") print "-"; else printf "%.1f", v }')" "$3" "$4" "$5" "$6"
}

echo "bench/users.sh: ${duration} s per measurement, median of $rounds round(s), wrk -t$threads; CPU in ms per request"
echo
echo "100 KB page, 16 connections"
row_head "" "req/s" "CPU ms" "p99 ms" "CPU/Privoxy" "req/s/direct"
for t in $page_targets; do
    k=page/$t
    row "$t" "${rps[$k]}" "${cpu[$k]}" "${p99[$k]}" "$(ratio "${cpu[$k]}" "${cpu[page/privoxy]}")" \
        "$(ratio "${rps[$k]}" "${rps[page/direct]}")"
done
echo
echo "1 MB page, ten substitutions, 8 connections"
row_head "" "req/s" "CPU ms" "p99 ms" "CPU/Privoxy" ""
for t in sv-subst privoxy-subst; do
    k=subst/$t
    row "$t" "${rps[$k]}" "${cpu[$k]}" "${p99[$k]}" "$(ratio "${cpu[$k]}" "${cpu[subst/privoxy-subst]}")" ""
done
echo
echo "10 MB file, one connection"
row_head "" "MB/s" "CPU ms" "p99 ms" "CPU/Privoxy" "MB/s/direct"
for t in $relay_targets; do
    k=big/$t
    row "$t" "${mbs[$k]}" "${cpu[$k]}" "${p99[$k]}" "$(ratio "${cpu[$k]}" "${cpu[big/privoxy]}")" \
        "$(ratio "${mbs[$k]}" "${mbs[big/direct]}")"
done
echo
echo "p99 latency in ms of the 100 KB page by connections (SYN drops during the run)"
printf '%-40s %10s %10s %16s %16s %10s\n' "" "1" "16" "128" "1000" "1000/Privoxy"
for t in $relay_targets; do
    printf '%-40s %10s %10s %16s %16s %10s\n' "$(label "$t")" "${p99[conns1/$t]}" "${p99[page/$t]}" \
        "${p99[conns128/$t]} (${drops[conns128/$t]})" "${p99[conns1000/$t]} (${drops[conns1000/$t]})" \
        "$(ratio "${p99[conns1000/$t]}" "${p99[conns1000/privoxy]}")"
done
echo
echo "HTTPS, 100 KB page, 4 clients on keep-alive connections"
row_head "" "req/s" "CPU ms" "p99 ms" "req/s/no filter" ""
for t in direct sv-https-relay sv-https-default; do
    k=https/$t
    row "$t" "${rps[$k]}" "${cpu[$k]}" "${p99[$k]}" "$(ratio "${rps[$k]}" "${rps[https/sv-https-relay]}")" ""
done
