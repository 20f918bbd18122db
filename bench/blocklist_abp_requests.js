// Requests for blocklist_abp.sh: N lines URL<TAB>SOURCE<TAB>TYPE built from the hosts and
// paths the list names (about half of them listed) and from hosts it does not name, with
// first- and third-party sources and every request type. Seeded: the same list gives the same
// requests.
'use strict';
const fs = require('fs');
const [list, count] = process.argv.slice(2);
let seed = 12345;
const rnd = (n) => { // mulberry32
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) % n;
};
const hosts = [], paths = [];
for (const line of fs.readFileSync(list, 'utf8').split('\n')) {
    let m = /^(?:@@)?\|\|([a-z0-9.-]+\.[a-z]{2,})[\^\/]/.exec(line);
    if (m) hosts.push(m[1]);
    m = /^(\/[a-z0-9_\/.-]{3,40})(\$|$)/.exec(line);
    if (m) paths.push(m[1].replace(/^\/+/, ''));
}
const letters = (n) => Array.from({ length: n }, () => String.fromCharCode(97 + rnd(26))).join('');
const tlds = ['com', 'org', 'net', 'de', 'co.uk', 'fr', 'io'];
const plain = Array.from({ length: 500 }, () => (rnd(2) ? letters(3) + '.' : '') + letters(4 + rnd(8)) + '.' +
                                                   tlds[rnd(tlds.length)]);
const words = ['index', 'main', 'app', 'lib', 'photo', 'style', 'video', 'api', 'data', 'font'];
const types = ['script', 'image', 'stylesheet', 'xmlhttprequest', 'sub_frame', 'main_frame', 'font', 'media',
               'object', 'ping', 'websocket', 'other'];
const ext = { script: '.js', image: '.png', stylesheet: '.css', font: '.woff2', media: '.mp4' };
const out = [];
for (let i = 0; i < Number(count || 20000); ++i) {
    const listed = rnd(2) === 0 && hosts.length;
    let host = listed ? hosts[rnd(hosts.length)] : plain[rnd(plain.length)];
    if (rnd(4) === 0) host = 'www.' + host;
    const type = types[rnd(types.length)];
    let path = rnd(3) === 0 && paths.length ? paths[rnd(paths.length)] : words[rnd(10)] + '/' + words[rnd(10)];
    path += ext[type] || '';
    if (rnd(3) === 0) path += '?id=' + rnd(100000);
    const scheme = type === 'websocket' ? 'wss' : 'https';
    const source = rnd(3) === 0 ? 'https://' + host + '/' : 'https://' + plain[rnd(plain.length)] + '/page.html';
    out.push(`${scheme}://${host}/${path}\t${source}\t${type}`);
}
process.stdout.write(out.join('\n') + '\n');
