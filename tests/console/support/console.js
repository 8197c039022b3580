// What every browser case of the console uses: a page that fails its test on a script
// error or anything the Content-Security-Policy refused, the accessibility
// check, the site the cases run against and the folder of the screenshots
// (in the build folder).
import AxeBuilder from '@axe-core/playwright';
import { test as base, expect } from '@playwright/test';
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

// The site the test console_browser_tests started for the cases: clocksim's
// control socket (host:port; one command a line, as sim/README.md lists),
// the clockd program and its configuration (for `clockd user add --config`),
// the clockctl program and the archive clockd collects into (for what
// `clockctl export` reads there).
export const site = {
    control: process.env.CLOCKSIM_CONTROL,
    clockd: process.env.CLOCKD,
    config: process.env.CLOCKD_CONFIG,
    clockctl: process.env.CLOCKCTL,
    archive: process.env.CLOCKD_ARCHIVE,
};

export function screenshotPath(name) {
    return path.join(process.env.CONSOLE_TEST_OUTPUT ?? 'test-output', 'screenshots', name);
}
