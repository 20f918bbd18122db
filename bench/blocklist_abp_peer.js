// The peer engine's side of blocklist_abp.sh: loads LIST into @cliqz/adblocker, answers the
// requests of REQUESTS (URL<TAB>SOURCE<TAB>TYPE) as `sievomat --list-test` does, and prints
// its load time and microseconds per request to stderr.
'use strict';
const fs = require('fs');
const { FiltersEngine, Request } = require('@cliqz/adblocker');

const [list, requests, rounds] = process.argv.slice(2);
const text = fs.readFileSync(list, 'utf8');
let t0 = process.hrtime.bigint();
const engine = FiltersEngine.parse(text, { loadCosmeticFilters: false, debug: true });
const loadMs = Number(process.hrtime.bigint() - t0) / 1e6;

const raw = fs.readFileSync(requests, 'utf8').split('\n').filter((l) => l).map((l) => {
    const [url, sourceUrl, type] = l.split('\t');
    return { url, sourceUrl, type };
});
const reqs = raw.map((r) => Request.fromRawDetails(r));
const out = [];
for (const r of reqs) {
    const m = engine.match(r);
    out.push(m.exception ? 'exception ' + m.exception.rawLine
             : m.match ? 'block ' + (m.filter ? m.filter.rawLine : '') : 'allow');
}
const n = Number(rounds || 5);
t0 = process.hrtime.bigint();
for (let i = 0; i < n; ++i)
    for (const r of reqs) engine.match(r);
const us = Number(process.hrtime.bigint() - t0) / 1e3 / (n * reqs.length);
// The same with the request parsed each time (URL, host and domain, tokens), as a proxy must.
t0 = process.hrtime.bigint();
for (let i = 0; i < n; ++i)
    for (const r of raw) engine.match(Request.fromRawDetails(r));
const usParsed = Number(process.hrtime.bigint() - t0) / 1e3 / (n * raw.length);
process.stdout.write(out.join('\n') + '\n');
const rss = process.memoryUsage().rss / 1048576;
process.stderr.write(`peer load_ms=${loadMs.toFixed(1)} us_per_request=${us.toFixed(3)} us_with_parse=${usParsed.toFixed(3)} rss_mb=${rss.toFixed(1)}\n`);
