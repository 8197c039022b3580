// The terminals' page on the emulated site: every terminal of clockd's
// device list with its state, the filter and the sort by keyboard and in the
// address, a refresh that keeps the focus, and the chart of swipes per hour
// with its table; axe-core on each state, screenshots in both languages.
import { addUser, logInAs, removeUser } from '../support/accounts.js';
import { expect, expectAccessible, screenshotPath, site, test } from '../support/console.js';
import { swipe } from '../support/sim.js';

// The site's device list: terminals 01 and 02 behind 127.0.0.1, 03 behind
// 127.0.0.2, 04 behind 127.0.0.3 (tests/clockd/ClockdSite.h), and the one a
// case may stop (site.stoppable), which these cases do not see: the offline
// cases running beside change its state at any time.
const kTerminals = 4;

// The server's own list of the terminals, the stoppable one left out.
async function withoutStoppable(page) {
    await page.route((url) => url.pathname === '/api/v1/terminals', async (route) => {
        const answer = await route.fetch();
        const list = await answer.json();
        list.terminals = list.terminals.filter((t) => t.entry !== site.stoppable);
        await route.fulfill({ response: answer, json: list });
    });
}

const columns = {
    en: ['Terminal', 'Device no.', 'State', 'Since', 'Last swipe', 'Records held', 'Clock drift', 'Version'],
    'zh-CN': ['设备', '机号', '状态', '状态起始', '最后刷卡', '机内记录', '时钟误差', '版本号'],
};

let viewer;
test.beforeAll(async () => {
    viewer = await addUser('terminals-viewer', 'viewer');
});
test.afterAll(async () => {
    await removeUser(viewer.name);
});

const loginTexts = {
    en: { user: 'User name', password: 'Password', submit: 'Log in' },
    'zh-CN': { user: '用户名', password: '密码', submit: '登录' },
};

async function openTerminals(page, lang = 'en') {
    await withoutStoppable(page);
    await page.goto('/#/terminals');
    await logInAs(page, viewer, loginTexts[lang]);
    await expect(page.locator('table.terminals tbody tr')).toHaveCount(kTerminals);
}

const rowsOf = (page) => page.locator('table.terminals tbody tr');
const names = (page) => rowsOf(page).locator('th a').allTextContents();

for (const c of [
    { locale: 'en-US', lang: 'en', online: 'online', shown: `${kTerminals} of ${kTerminals} terminals shown` },
    { locale: 'zh-CN', lang: 'zh-CN', online: '联机正常', shown: `显示 ${kTerminals} 台，共 ${kTerminals} 台` },
]) {
    test.describe(`in ${c.lang}`, () => {
        test.use({ locale: c.locale });

        test('lists every terminal of the site with its state and columns', async ({ page }) => {
            await openTerminals(page, c.lang);
            await expect(page.locator('table.terminals thead th')).toHaveText(columns[c.lang]);
            await expect(page.getByRole('status').filter({ hasText: c.shown })).toBeVisible();
            for (const row of await rowsOf(page).all()) {
                await expect(row.locator('td').nth(1)).toHaveText(c.online);
                await expect(row.locator('th')).toContainText(/127\.0\.0\.[123],\d+/);
            }
            const ids = await rowsOf(page).locator('td:first-of-type').allTextContents();
            expect(ids.sort()).toEqual(['01', '02', '03', '04']);
            // Every link leads to the terminal's own page.
            const href = await rowsOf(page).first().locator('th a').getAttribute('href');
            expect(href).toMatch(/^#\/terminals\/[^/]+$/);
            await expectAccessible(page);
            await page.screenshot({ path: screenshotPath(`terminals-${c.lang}.png`), fullPage: true });
        });
    });
}

test.describe('the keyboard', () => {
    test.use({ locale: 'en-US' });

    test('sorts by a column header and filters, kept in the address', async ({ page }) => {
        await openTerminals(page);
        await expect(page.getByRole('heading', { level: 1 })).toBeFocused();
        // From the heading: the chart's table, the filter, the state, then the headers.
        await page.keyboard.press('Tab');
        await expect(page.getByText('Show as a table')).toBeFocused();
        await page.keyboard.press('Tab');
        const filter = page.getByLabel('Filter');
        await expect(filter).toBeFocused();
        await page.keyboard.press('Tab');
        await expect(page.getByLabel('State', { exact: true })).toBeFocused();
        await page.keyboard.press('Tab');
        const byTerminal = page.getByRole('button', { name: 'Terminal' });
        await expect(byTerminal).toBeFocused();
        await expect(byTerminal).toHaveCSS('outline-style', 'solid');

        const header = page.locator('table.terminals thead th').first();
        await page.keyboard.press('Enter');
        await expect(header).toHaveAttribute('aria-sort', 'ascending');
        const ascending = await names(page);
        expect(ascending).toEqual([...ascending].sort());
        await page.keyboard.press('Space');
        await expect(header).toHaveAttribute('aria-sort', 'descending');
        await expect.poll(() => names(page)).toEqual([...ascending].reverse());
        await expect(page).toHaveURL(/#\/terminals\?sort=terminal&dir=desc$/);
        // Only the sorted column says how it is sorted.
        await expect(page.locator('table.terminals thead th[aria-sort]')).toHaveCount(1);

        // The device number sorts as a number, 01 first.
        await page.keyboard.press('Tab');
        await page.keyboard.press('Enter');
        await expect(rowsOf(page).locator('td:first-of-type')).toHaveText(['01', '02', '03', '04']);

        await filter.focus();
        await page.keyboard.type('127.0.0.2,');
        await expect(rowsOf(page)).toHaveCount(1);
        await expect(rowsOf(page).locator('td:first-of-type')).toHaveText(['03']);
        await expect(page.getByRole('status').filter({ hasText: `1 of ${kTerminals} terminals shown` })).toBeVisible();
        await expect(page).toHaveURL(/q=127\.0\.0\.2%2C/);
        await expectAccessible(page);

        await page.keyboard.press('Control+A');
        await page.keyboard.press('Backspace');
        await expect(rowsOf(page)).toHaveCount(kTerminals);
        await page.keyboard.press('Tab');
        // Down from "all": "offline", which no terminal of the site is.
        await page.keyboard.press('ArrowDown');
        await expect(page.getByLabel('State', { exact: true })).toHaveValue('offline');
        await expect(rowsOf(page)).toHaveCount(0);
        await expect(page.getByText('No terminal matches.')).toBeVisible();
        await expect(page).toHaveURL(/state=offline/);
        await expectAccessible(page);
    });

    test('an address with a filter and a sort opens the page so', async ({ page }) => {
        await withoutStoppable(page);
        await page.goto('/#/terminals?state=online&sort=clock_id&dir=desc');
        await logInAs(page, viewer);
        await expect(rowsOf(page).locator('td:first-of-type')).toHaveText(['04', '03', '02', '01']);
        await expect(page.getByLabel('State', { exact: true })).toHaveValue('online');
        await expect(page.locator('table.terminals thead th').nth(1)).toHaveAttribute('aria-sort', 'descending');
        await page.reload();
        await expect(rowsOf(page).locator('td:first-of-type')).toHaveText(['04', '03', '02', '01']);
    });
});

// A made-up list answered instead of the server's, so that a refresh can
// bring a change: a terminal that goes offline moves to the top.
function terminal(name, id, state) {
    return {
        terminal: name, entry: `${id},127.0.0.${Number(id)},8000`, clock_id: Number(id), listed: true, state,
        online: state === 'online', since: '2027-01-03T07:00:12+08:00', last_seen: '2027-01-03T08:15:04+08:00',
        last_error: state === 'offline' ? '不能联接到 ' + id + ' 机' : '', clock_drift_s: 1.5, records_held: 12,
        last_swipe: '2027-01-03T08:14:51+08:00', version: 'V3.2', updated_at: '2027-01-03T08:15:04+08:00',
        collector: 'gate-pc:4242',
    };
}

test.describe('a refresh', () => {
    test.use({ locale: 'en-US' });

    test('changes the rows in place and keeps the focus on the link it was on', async ({ page }) => {
        const answers = [
            [terminal('HX-A', '01', 'online'), terminal('HX-B', '02', 'online'), terminal('HX-C', '03', 'online')],
            [terminal('HX-A', '01', 'online'), terminal('HX-B', '02', 'online'), terminal('HX-C', '03', 'offline')],
        ];
        let asked = 0;
        await page.route('**/api/v1/terminals', (route) => {
            const terminals = answers[Math.min(asked++, answers.length - 1)];
            return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ terminals }) });
        });
        await page.goto('/#/terminals');
        await logInAs(page, viewer);
        await expect(names(page)).resolves.toEqual(['HX-A', 'HX-B', 'HX-C']);
        const link = page.getByRole('link', { name: 'HX-B' });
        await link.focus();
        const rowB = await rowsOf(page).nth(1).elementHandle();
        // The next refresh (every 10 s), waited for as the answer it reads.
        await page.waitForResponse('**/api/v1/terminals', { timeout: 20_000 });
        await expect.poll(() => names(page)).toEqual(['HX-C', 'HX-A', 'HX-B']);
        await expect(rowsOf(page).first().locator('td').nth(1)).toHaveText(/offline/);
        await expect(rowsOf(page).first()).toContainText('不能联接到 03 机');
        await expect(link).toBeFocused();
        // The same row element, moved, not made again.
        expect(await rowB.evaluate((row) => row.isConnected && row.querySelector('a').textContent)).toBe('HX-B');
    });
});

test.describe('the chart', () => {
    test.use({ locale: 'en-US' });

    test('counts a swipe in the present hour, as bars and as a table', async ({ page }) => {
        test.setTimeout(120_000); // the wait for the archive below, with the rest
        // A card of this case's own at terminal 02, then the page until the
        // archive has it (clockd collects every 100 ms).
        await swipe('02', '8' + String(Date.now()).slice(-7));
        await page.goto('/#/terminals');
        await logInAs(page, viewer);
        const summary = page.locator('.chart-summary');
        await expect(async () => {
            await page.reload();
            await expect(summary).toHaveText(/^Swipes in these 24 hours: \d+; the most in the hour from /, { timeout: 5_000 });
        }).toPass({ timeout: 60_000 });

        const chart = page.getByRole('img', { name: /Swipes per hour, last 24 hours/ });
        await expect(chart).toBeVisible();
        await expect(chart.locator('rect.chart-bar')).toHaveCount(24);
        await expect(chart).toHaveAccessibleName(/Swipes in these 24 hours: \d+/);

        const table = page.locator('table.chart-table');
        await expect(table).toBeHidden();
        await page.getByText('Show as a table').focus();
        await page.keyboard.press('Enter');
        await expect(table).toBeVisible();
        await expect(table.locator('tbody tr')).toHaveCount(24);
        await expect(table.locator('thead th')).toHaveText(['Hour from', 'Swipes']);
        // The present hour is the last; the swipe is in it (or in the one
        // before, had the hour turned since).
        const hours = table.locator('tbody tr');
        await expect(hours.last().locator('th')).toHaveText(/^\d{4}-\d{2}-\d{2} \d{2}:00:00$/);
        const recent = (await hours.locator('td').allTextContents()).slice(-2).map(Number);
        expect(recent[0] + recent[1]).toBeGreaterThanOrEqual(1);
        await expectAccessible(page);
        await page.screenshot({ path: screenshotPath('terminals-chart-table-en.png'), fullPage: true });
    });

    test('says so when the counts cannot be read', async ({ page }) => {
        await page.route('**/api/v1/records/hourly', (route) =>
            route.fulfill({ status: 503, contentType: 'application/json', body: '{"error":"the archive does not answer"}' }));
        await page.goto('/#/terminals');
        await logInAs(page, viewer);
        await expect(page.locator('.chart-summary')).toHaveText('Could not load (HTTP 503).');
        await expect(page.locator('svg.chart')).toHaveCount(0);
    });
});
