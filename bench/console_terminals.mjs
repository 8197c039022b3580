// The console's terminals page at 1,000 terminals, in Debian's Chromium:
// from the navigation to the page until its table holds every terminal and
// its filter field answers (a text typed, the rows it takes shown), which is
// to be within 1 s. The site is clocksim's thousand terminals (20 behind each
// of 50 loopback ports, swiping by themselves) collected by clockd, so the
// status table's 1,000 rows are clockd's own and change as the page is
// refreshed; the terminals of 5 ports do not answer, so a hundred are
// offline and sorted first. Everything on loopback; a run by hand, not a test:
//
//   node bench/console_terminals.mjs [--build build/release] [--runs 10]
//
// The Playwright of tests/console/node_modules (scripts/deps.sh installs it).
import { execFileSync, spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const require = createRequire(path.join(top, 'tests/console/package.json'));
const { chromium } = require('playwright-core');

const argument = (name, fallback) => {
    const at = process.argv.indexOf(name);
    return at > 0 ? process.argv[at + 1] : fallback;
};
const build = path.resolve(argument('--build', path.join(top, 'build/release')));
const runs = Number(argument('--runs', '10'));
const kPorts = 50;
const kIdsAPort = 20;
const kTerminals = kPorts * kIdsAPort;
const kSilentPorts = 5;
const kGoalMs = 1000;
const kPatienceS = 180;

const dir = mkdtempSync(path.join(os.tmpdir(), 'console-bench-'));
const children = [];
process.on('exit', () => {
    for (const child of children)
        child.kill('SIGTERM');
    rmSync(dir, { recursive: true, force: true });
});

function start(program, args) {
    const child = spawn(program, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    children.push(child);
    return child;
}

// Lines of a child's output until one matches, or its end.
function readUntil(child, stream, match) {
    return new Promise((resolve, reject) => {
        let text = '';
        const take = (data) => {
            text += data;
            if (match(text)) {
                child[stream].off('data', take);
                resolve(text);
            }
        };
        child[stream].on('data', take);
        child.on('exit', (code) => reject(new Error(`${child.spawnfile} ended (${code}):\n${text}`)));
    });
}

function freePort() {
    return new Promise((resolve) => {
        const server = net.createServer().listen(0, '127.0.0.1', () => {
            const { port } = server.address();
            server.close(() => resolve(port));
        });
    });
}

function control(port, lines) {
    return new Promise((resolve, reject) => {
        const socket = net.createConnection({ host: '127.0.0.1', port });
        let answer = '';
        socket.on('connect', () => socket.write(lines + 'quit\n'));
        socket.on('data', (data) => (answer += data));
        socket.on('close', () => resolve(answer));
        socket.on('error', reject);
    });
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// --- the site ---------------------------------------------------------------

const sim = start(path.join(build, 'bin/clocksim'), [
    '--tcp', `127.0.0.1:0x${kPorts}`, '--ids', `00-${(kIdsAPort - 1).toString(16).toUpperCase()}`,
    '--swipe-every', '20s', '--control', '127.0.0.1:0',
]);
const ready = await readUntil(sim, 'stdout', (text) => text.includes('ready control'));
const ports = [...ready.matchAll(/ready tcp 127\.0\.0\.1:(\d+)/g)].map((m) => Number(m[1]));
const controlPort = Number(/ready control 127\.0\.0\.1:(\d+)/.exec(ready)[1]);
if (ports.length !== kPorts)
    throw new Error(`clocksim gave ${ports.length} ports:\n${ready}`);
for (const port of ports.slice(0, kSilentPorts))
    await control(controlPort, `fault 127.0.0.1:${port} noanswer\n`);

let devices = '[Clock]\n';
for (const port of ports)
    for (let id = 0; id < kIdsAPort; ++id)
        devices += `${id.toString(16).toUpperCase().padStart(2, '0')},127.0.0.1,${port}=1\n`;
writeFileSync(path.join(dir, 'Config.ini'), devices);
const httpPort = await freePort();
const config = path.join(dir, 'clockd.conf');
writeFileSync(config, `[site]\nname=bench\ndevices=${dir}/Config.ini\narchive=${dir}/records.sqlite\n\n` +
                      '[collect]\ninterval=1s\noffline_after=5s\n\n' +
                      `[http]\nlisten=127.0.0.1:${httpPort}\nconsole=${top}/console\n`);
const clockd = start(path.join(build, 'bin/clockd'), ['--config', config]);
await readUntil(clockd, 'stderr', (text) => text.includes(`listening on 127.0.0.1:${httpPort}`));
clockd.stderr.resume();
// A viewer of a random password, in the archive clockd has made.
const user = 'bench-' + randomBytes(3).toString('hex');
const password = randomBytes(18).toString('base64url');
execFileSync(path.join(build, 'bin/clockd'), ['user', 'add', user, '--role', 'viewer', '--config', config],
             { input: password + '\n' });
const base = `http://127.0.0.1:${httpPort}`;

// Until every terminal has its status row and the silent ones are offline.
const login = await fetch(base + '/api/v1/session', {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ user, password }),
});
const cookie = login.headers.get('set-cookie').split(';')[0];
let states = {};
for (let second = 0; second < kPatienceS; ++second) {
    const answer = await (await fetch(base + '/api/v1/terminals', { headers: { Cookie: cookie } })).json();
    states = {};
    for (const t of answer.terminals)
        states[t.state] = (states[t.state] ?? 0) + 1;
    if (answer.terminals.length === kTerminals && states.offline === kSilentPorts * kIdsAPort &&
        states.online === kTerminals - kSilentPorts * kIdsAPort)
        break;
    await new Promise((resolve) => setTimeout(resolve, 1000));
}
console.log(`site: ${kTerminals} terminals, states ${JSON.stringify(states)}`);

// --- the page ---------------------------------------------------------------

const browser = await chromium.launch({ executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium', headless: true });
const context = await browser.newContext({ baseURL: base, viewport: { width: 1280, height: 900 }, locale: 'en-US' });
const first = await context.newPage();
await first.goto('/#/login');
await first.getByLabel('User name').fill(user);
await first.getByLabel('Password').fill(password);
await first.getByRole('button', { name: 'Log in' }).click();
await first.waitForURL(/#\/terminals/);
await first.close();

// One terminal's port: the filter takes its 20 terminals.
const wanted = `127.0.0.1,${ports[kPorts - 1]}`;
const filled = [];
const interactive = [];
const longest = [];
for (let run = 0; run < runs; ++run) {
    const page = await context.newPage();
    await page.addInitScript(() => {
        window.longTasks = [];
        new PerformanceObserver((list) => window.longTasks.push(...list.getEntries().map((e) => e.duration)))
            .observe({ type: 'longtask', buffered: true });
    });
    const started = performance.now();
    await page.goto('/#/terminals', { waitUntil: 'commit' });
    await page.waitForFunction((n) => document.querySelectorAll('table.terminals tbody tr').length === n, kTerminals,
                               { polling: 'raf', timeout: 30_000 });
    const tableAt = performance.now();
    await page.locator('#terminals-filter').fill(wanted);
    await page.waitForFunction((n) => document.querySelectorAll('table.terminals tbody tr').length === n, kIdsAPort,
                               { polling: 'raf', timeout: 30_000 });
    const answeredAt = performance.now();
    filled.push(tableAt - started);
    interactive.push(answeredAt - started);
    longest.push(Math.max(0, ...(await page.evaluate(() => window.longTasks))));
    await page.close();
}
// A refresh of the page left open (every 10 s): the rows changed in place.
const open = await context.newPage();
await open.addInitScript(() => {
    window.longTasks = [];
    new PerformanceObserver((list) => window.longTasks.push(...list.getEntries().map((e) => e.duration)))
        .observe({ type: 'longtask' });
});
await open.goto('/#/terminals');
await open.waitForFunction((n) => document.querySelectorAll('table.terminals tbody tr').length === n, kTerminals);
const refreshes = [];
for (let refresh = 0; refresh < 3; ++refresh) {
    await open.evaluate(() => (window.longTasks = []));
    await open.waitForResponse('**/api/v1/terminals', { timeout: 30_000 });
    // Two frames after the answer: its rows changed and drawn.
    await open.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    refreshes.push(Math.max(0, ...(await open.evaluate(() => window.longTasks))));
}
await browser.close();

const ms = (v) => `${Math.round(v)} ms`;
console.log(`runs: ${runs}`);
console.log(`table filled (${kTerminals} rows): median ${ms(median(filled))}, slowest ${ms(Math.max(...filled))}`);
console.log(`filter answering: median ${ms(median(interactive))}, slowest ${ms(Math.max(...interactive))}` +
            ` (goal ${kGoalMs} ms)`);
console.log(`longest task of the main thread: median ${ms(median(longest))}, slowest ${ms(Math.max(...longest))}`);
// A long task is one over 50 ms; 0: none.
console.log(`a refresh (every 10 s): longest task ${refreshes.map((v) => (v ? ms(v) : 'under 50 ms')).join(', ')}`);
process.exit(Math.max(...interactive) <= kGoalMs ? 0 : 1);
