# Shared by the bench scripts (source it after `set -euo pipefail`): a temporary folder and
# peers on free loopback ports, all gone when the script ends.
#
#   need_tools TOOL...        exits when one of them is missing
#   bench_work                makes $work; the peers started below are killed on exit
#   free_port / wait_port P   a loopback port nothing listens on / wait until one does
#   start_nginx CONF [-e SED]...  nginx with CONF (@USER@ @PORT@ @DIR@ filled in, and any
#                             further sed expressions) on $nginx_port, serving from $work
#   start_sievomat [CFG [NAME]]  Sievomat with CFG as its default.cfg (empty without) on $sv_port,
#                             its pid in $sv_pid, its folder $work/NAME (default: sievomat); a
#                             folder prepared beforehand (lists, certificates) is kept
PATH=$PATH:/usr/sbin

need_tools() {
    local tool
    for tool; do
        command -v "$tool" >/dev/null || [ -x "$tool" ] || { echo "missing: $tool" >&2; exit 1; }
    done
}

bench_work() {
    work=$(mktemp -d)
    chmod 755 "$work"
    pids=()
    trap bench_cleanup EXIT
}
bench_cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}

# Ports come from below the ephemeral range, where no outgoing connection holds one (bind would
# fail while it does), and none is handed out twice in one script.
free_port() {
    local p low
    low=$(cut -f1 /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || echo 32768)
    for p in $(shuf -i 10000-$((low - 1)) -n 100); do
        grep -qx "$p" "${work:-/nonexistent}/.ports" 2>/dev/null && continue
        (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null && continue
        [ -n "${work:-}" ] && echo "$p" >>"$work/.ports"
        echo "$p"
        return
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

start_nginx() {
    local conf=$1 user_line=""
    shift
    nginx_port=$(free_port)
    mkdir -p "$work/nginx"
    [ "$(id -u)" = 0 ] && user_line="user root;"
    sed -e "s|@USER@|$user_line|" -e "s|@PORT@|$nginx_port|g" -e "s|@DIR@|$work|g" "$@" \
        "$conf" >"$work/nginx/nginx.conf"
    nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" \
        -g "daemon off; pid $work/nginx/nginx.pid;" &
    pids+=($!)
}

start_sievomat() {
    local home=$work/${2:-sievomat}
    sv_port=$(free_port)
    mkdir -p "$home"
    if [ -n "${1:-}" ]; then cp "$1" "$home/default.cfg"; else : >"$home/default.cfg"; fi
    "$sievomat" --headless --home "$home" --port "$sv_port" >"$home/out.log" 2>&1 &
    sv_pid=$!
    pids+=($!)
}
