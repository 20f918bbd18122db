#!/usr/bin/env bash
# Blocklist lookups beside the peer engine @cliqz/adblocker (npm, under nodejs), in one run:
#  1. EasyList + EasyPrivacy from Debian's webext-ublock-origin-chromium, loaded whole by both:
#     load time, memory, the counts of filters read and skipped, microseconds per request, and
#     whether the 20,000 requests get the same verdicts from both (block or not).
#  2. A 10,000-line list of matching expressions (host entries of four shapes) through
#     `sievomat --list-test`, and the same hosts as 10,000 `||host^` filters through the peer.
#  3. A list of 1,000,000 host filters: its load time and memory.
# Sievomat's times are of the whole `--list-test` process reading and writing lines; the peer's
# are of its match loop alone.
#   bench/blocklist_abp.sh [BUILD_DIR]      (default build/release)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
build=${1:-$here/../build/release}
sv=$build/bin/sievomat
need_tools node npm dpkg awk "$sv"
el=$(dpkg -L webext-ublock-origin-chromium | grep '/thirdparties/easylist/easylist.txt$' | head -1)
[ -n "$el" ] || { echo "missing: webext-ublock-origin-chromium" >&2; exit 1; }
bench_work
{ cat "$el"; sed '1{/^\[Adblock/d}' "$(dirname "$el")/easyprivacy.txt"; } >"$work/both.txt"
(cd "$work" && npm install --silent --no-audit --no-fund @cliqz/adblocker@1 >/dev/null 2>&1)
export NODE_PATH=$work/node_modules
node "$here/blocklist_abp_requests.js" "$work/both.txt" 20000 >"$work/req.tsv"
rounds=5
for _ in $(seq $rounds); do cat "$work/req.tsv"; done >"$work/req5.tsv"

now_ns() { date +%s%N; }
# Best of three wall times (ns) of `sievomat --list-test LIST` reading FILE.
sv_time() {
    local best=0 t0 t
    for _ in 1 2 3; do
        t0=$(now_ns)
        "$sv" --list-test "$1" <"$2" >/dev/null
        t=$(($(now_ns) - t0))
        if [ "$best" = 0 ] || [ "$t" -lt "$best" ]; then best=$t; fi
    done
    echo "$best"
}
# Load, lookups and memory of one list: prints "load_ms us_per_request rss_mb".
sv_measure() {
    local load all rss
    load=$(sv_time "$1" /dev/null)
    all=$(sv_time "$1" "$2")
    rss=$( { /usr/bin/time -f %M "$sv" --list-test "$1" </dev/null >/dev/null; } 2>&1 | tail -1)
    awk -v l="$load" -v a="$all" -v n="$(wc -l <"$2")" -v r="$rss" \
        'BEGIN { printf "%.1f %.3f %.1f\n", l / 1e6, (a - l) / 1e3 / n, r / 1024 }'
}
peer() { node --max-old-space-size=4096 "$here/blocklist_abp_peer.js" "$@"; }

echo "== EasyList + EasyPrivacy: $(wc -l <"$work/both.txt") lines, 20000 requests =="
read -r sl su sr < <(sv_measure "$work/both.txt" "$work/req5.tsv")
"$sv" --list-test "$work/both.txt" <"$work/req.tsv" >"$work/sv.out"
peer "$work/both.txt" "$work/req.tsv" $rounds >"$work/peer.out" 2>"$work/peer.err"
peer_field() { sed -n "s/.* $2=\([0-9.]*\).*/\1/p" "$1"; }
pl=$(peer_field "$work/peer.err" load_ms) pu=$(peer_field "$work/peer.err" us_per_request)
pr=$(peer_field "$work/peer.err" rss_mb) pp=$(peer_field "$work/peer.err" us_with_parse)
# The verdicts: "block" on one side and not the other is a difference.
diffs=$(paste "$work/sv.out" "$work/peer.out" | awk -F'\t' '{ split($1, a, " "); split($2, b, " ");
    if ((a[1] == "block") != (b[1] == "block")) n++ } END { print n + 0 }')
counts=$(awk -F'\t' '{ print $1 }' "$work/sv.out" | cut -d' ' -f1 | sort | uniq -c | tr -s ' \n' ' ')
printf '%-28s %10s %14s %10s\n' "" "load ms" "us/request" "RSS MB"
printf '%-28s %10s %14s %10s\n' "sievomat --list-test" "$sl" "$su" "$sr"
printf '%-28s %10s %14s %10s\n' "@cliqz/adblocker" "$pl" "$pu" "$pr"
printf '%-28s %10s %14s %10s\n' "  ... parsing each request" "" "$pp" ""
awk -v a="$su" -v b="$pu" -v c="$pp" 'BEGIN { printf "per request: sievomat %.1fx faster (%.1fx with the peer parsing its requests)\n", b / a, c / a }'
echo "verdicts (sievomat):$counts; differing verdicts: $diffs of 20000"
[ "$diffs" = 0 ] || paste "$work/req.tsv" "$work/sv.out" "$work/peer.out" | awk -F'\t' '{
    split($4, a, " "); split($5, b, " "); if ((a[1] == "block") != (b[1] == "block")) print }' | awk 'NR <= 5'

echo
echo "== 10,000-line list of matching expressions, the same 20000 requests =="
grep -oE '^\|\|[a-z0-9.-]+\.[a-z]{2,}\^' "$work/both.txt" | sed 's/^||//; s/\^$//' | sort -u |
    awk 'NR <= 10000' >"$work/hosts.txt"
awk '{ f = NR % 4; if (f == 0) print "[^/:]++" $0 "/"; else if (f == 1) print "(*.|)" $0 "/";
       else if (f == 2) print $0 "/"; else print "\\w." $0 "/" }' "$work/hosts.txt" >"$work/native.txt"
{ echo "[Adblock Plus 2.0]"; sed 's/^/||/; s/$/^/' "$work/hosts.txt"; } >"$work/hosts_abp.txt"
read -r nl nu nr < <(sv_measure "$work/native.txt" "$work/req5.tsv")
peer "$work/hosts_abp.txt" "$work/req.tsv" $rounds >/dev/null 2>"$work/peer2.err"
ql=$(peer_field "$work/peer2.err" load_ms) qu=$(peer_field "$work/peer2.err" us_per_request)
qr=$(peer_field "$work/peer2.err" rss_mb)
printf '%-28s %10s %14s %10s\n' "" "load ms" "us/request" "RSS MB"
printf '%-28s %10s %14s %10s\n' "sievomat (expressions)" "$nl" "$nu" "$nr"
printf '%-28s %10s %14s %10s\n' "@cliqz/adblocker (||host^)" "$ql" "$qu" "$qr"
echo "blocked: $("$sv" --list-test "$work/native.txt" <"$work/req.tsv" | awk '/^block/ { n++ } END { print n + 0 }') of 20000"

echo
echo "== 1,000,000 host filters in the blockers' syntax =="
awk 'BEGIN { srand(3); print "[Adblock Plus 2.0]"; for (i = 0; i < 1000000; i++)
    printf "||h%dx%d.example%s^%s\n", i, int(rand() * 1e6), (i % 7 ? ".com" : ".net"),
           (i % 5 ? "" : "$script,third-party") }' >"$work/million.txt"
read -r ml _ mr < <(sv_measure "$work/million.txt" /dev/null)
printf '%-28s %10s %14s %10s\n' "" "load ms" "" "RSS MB"
printf '%-28s %10s %14s %10s\n' "sievomat --list-test" "$ml" "" "$mr"
