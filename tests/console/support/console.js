// What every browser case of the console uses: a page that fails its test on a script
// error or anything the Content-Security-Policy refused, the accessibility
// check, the site the cases run against (its archive, its configuration,
// clocksim's control socket), requests the page makes with its own session
// and the folder of the screenshots (in the build folder).
import AxeBuilder from '@axe-core/playwright';
import { test as base, expect } from '@playwright/test';
import { appendFileSync, readFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';

export { expect };

export const test = base.extend({
    page: async ({ page }, use) => {
        const problems = [];
        page.on('pageerror', (error) => problems.push(`script error: ${error.message}`));
        page.on('console', (message) => {
            if (message.type() === 'error' && /Content Security Policy/i.test(message.text()))
                problems.push(`refused by the CSP: ${message.text()}`);
        });
        await use(page);
        expect(problems, 'script errors and breaches of the CSP').toEqual([]);
    },
});

// axe-core over the page as it is now: no serious or critical finding.
export async function expectAccessible(page) {
    const result = await new AxeBuilder({ page }).analyze();
    const findings = result.violations
        .filter((v) => v.impact === 'serious' || v.impact === 'critical')
        .map((v) => `${v.id} (${v.impact}): ${v.help}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
    expect(findings, 'serious and critical accessibility findings').toEqual([]);
}

// The site the test console_browser_tests started for the cases: its
// archive ('sqlite' or 'postgres'; each kind has a site and a run of every
// case of its own), clocksim's control socket (host:port; one command a
// line, as sim/README.md lists), the device list entry of the terminal a
// case may stop (alone on its endpoint; no other case counts on its state),
// the clockd program and its configuration (for `clockd user add --config`),
// the clockctl program and the archive clockd collects into (for what
// `clockctl export` reads there), and the file the passwords the cases make
// are kept in (for the test run's check that no log holds one). Other cases
// run beside on the same site at any time: a case makes its own users and
// counts only what it made.
export const site = {
    archive: process.env.CONSOLE_ARCHIVE,
    control: process.env.CLOCKSIM_CONTROL,
    stoppable: process.env.CONSOLE_STOPPABLE,
    clockd: process.env.CLOCKD,
    config: process.env.CLOCKD_CONFIG,
    secrets: process.env.CONSOLE_SECRETS,
    clockctl: process.env.CLOCKCTL,
    archiveLocation: process.env.CLOCKD_ARCHIVE,
};

// A secret no log may hold, kept for the test run's last check (one line,
// appended at once: the workers of a run share the file).
export function keepSecret(secret) {
    if (site.secrets)
        appendFileSync(site.secrets, secret + '\n');
}

// A setting of the site's clockd configuration ('collect', 'offline_after'),
// as its file says; undefined when it says nothing of it.
export function siteSetting(section, key) {
    let current = '';
    for (const raw of readFileSync(site.config, 'utf8').split('\n')) {
        const line = raw.trim();
        const header = /^\[(.+)\]$/.exec(line);
        if (header)
            current = header[1];
        else if (current === section && line.startsWith(key + '='))
            return line.slice(key.length + 1).trim();
    }
    return undefined;
}

// A duration of clockd's configuration ('100ms', '3s', '2m', '1h') in milliseconds.
export function milliseconds(duration) {
    const m = /^(\d+)(ms|s|m|h)$/.exec(duration ?? '');
    if (!m)
        throw new Error(`not a duration of clockd's configuration: ${duration}`);
    return Number(m[1]) * { ms: 1, s: 1000, m: 60_000, h: 3_600_000 }[m[2]];
}

// One command to clocksim's control socket; its answer's data lines. A
// command it refuses (error ...) or no answer within 30 s fails the case.
export function control(command) {
    const [host, port] = site.control.split(':');
    return new Promise((resolve, reject) => {
        const socket = net.connect({ host, port: Number(port) });
        let answer = '';
        socket.setTimeout(30_000, () => {
            socket.destroy();
            reject(new Error(`clocksim's control socket did not answer ${command}`));
        });
        socket.on('connect', () => socket.write(command + '\n'));
        socket.on('error', reject);
        socket.on('data', (data) => {
            answer += data;
            const lines = answer.split('\n').slice(0, -1);
            const last = lines.findIndex((l) => l === 'ok' || l.startsWith('error'));
            if (last < 0)
                return;
            socket.end();
            if (lines[last] === 'ok')
                resolve(lines.slice(0, last));
            else
                reject(new Error(`clocksim refused ${command}: ${lines[last]}`));
        });
    });
}

// A request made by the page itself with its session's cookie (fetch, as the
// console's pages ask), with the CSRF token given; its status and its body
// (JSON when it is JSON, else text).
export async function askFromPage(page, method, path, { body, type, csrf } = {}) {
    return page.evaluate(async ({ method, path, body, type, csrf }) => {
        const headers = {};
        if (type)
            headers['Content-Type'] = type;
        if (csrf)
            headers['X-CSRF-Token'] = csrf;
        const response = await fetch(path, { method, headers, body, credentials: 'same-origin', cache: 'no-store' });
        const text = await response.text();
        let data = text;
        if ((response.headers.get('Content-Type') ?? '').startsWith('application/json'))
            try {
                data = JSON.parse(text);
            } catch {
                data = text;
            }
        return { status: response.status, data };
    }, { method, path, body, type, csrf });
}

// The CSRF token of the page's session, as GET /api/v1/session tells it.
export async function csrfOf(page) {
    const session = await askFromPage(page, 'GET', '/api/v1/session');
    expect(session.status, 'the page has a login').toBe(200);
    expect(session.data.csrf, 'the session\'s CSRF token').toBeTruthy();
    keepSecret(session.data.csrf);
    return session.data.csrf;
}

export function screenshotPath(name) {
    return path.join(process.env.CONSOLE_TEST_OUTPUT ?? 'test-output', 'screenshots', name);
}
