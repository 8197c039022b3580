// The records' page on the site's clockd: swipes made on the terminals
// (clocksim's control socket) and collected by clockd, searched for, turned
// through a page at a time both ways, exported as CSV (the archive's, as
// `clockctl export` writes it), the search kept in the address, a refusal
// said at its field, and axe-core's verdict in both languages.
import { execFile } from 'node:child_process';
import { randomInt } from 'node:crypto';
import { readFile, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { addUser, logInAs, removeUser } from '../support/accounts.js';
import { collected, swipe } from '../support/clocksim.js';
import { expect, expectAccessible, screenshotPath, site, test } from '../support/console.js';

// A card of no other case.
function newCard() {
    return String(randomInt(10_000_000, 99_999_999));
}

// A local time as the page's time fields and clockctl take it.
function localTime(date, separator = 'T') {
    const two = (n) => String(n).padStart(2, '0');
    return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}${separator}` +
           `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`;
}

function clockctl(args) {
    return new Promise((resolve, reject) => {
        execFile(site.clockctl, args, { timeout: 30_000 }, (error, stdout, stderr) =>
            error ? reject(new Error(`clockctl ${args.join(' ')}: ${error.message}\n${stderr}`)) : resolve(stdout));
    });
}

// The rows of the results' table as [card, device no.] pairs.
async function shownRows(page) {
    const rows = page.getByRole('table').getByRole('row');
    const count = await rows.count();
    const shown = [];
    for (let i = 1; i < count; ++i) {
        const cells = rows.nth(i).getByRole('cell');
        shown.push([await cells.nth(1).innerText(), await cells.nth(2).innerText()]);
    }
    return shown;
}

let viewer;
test.beforeAll(async () => {
    viewer = await addUser('records', 'viewer');
});
test.afterAll(async () => {
    await removeUser(viewer.name);
});

test.describe('in English', () => {
    test.use({ locale: 'en-US' });

    test('a search of a card shows its swipes and exports them as clockctl export does', async ({ page }) => {
        const card = newCard();
        const other = newCard();
        await swipe(card, '01', '02', '03');
        await swipe(other, '01');
        await page.goto('/#/records');
        await logInAs(page, viewer);
        const archived = await collected(page, card, 3);
        await collected(page, other, 1);

        // Seconds other than 0, which the time field would leave out of its value.
        const from = new Date(Date.now() - 3600_000);
        from.setSeconds(1);
        const to = new Date(Date.now() + 3600_000);
        to.setSeconds(1);
        await page.getByLabel('Swipe time from').fill(localTime(from));
        await page.getByLabel('Swipe time to').fill(localTime(to));
        await page.getByLabel('Card no.').fill(card);
        await page.getByRole('button', { name: 'Search' }).click();
        await expect(page.getByRole('status')).toHaveText('Page 1: records 1–3');
        expect(await shownRows(page)).toEqual(archived.map((r) => [card, String(r.clock_id)]));
        await expect(page).toHaveURL(new RegExp(`#/records\\?.*card=${card}`));

        const link = page.getByRole('link', { name: 'Export CSV' });
        const expectedQuery = new URLSearchParams({ from: localTime(from), to: localTime(to), card }).toString();
        await expect(link).toHaveAttribute('href', '/api/v1/records.csv?' + expectedQuery);
        const [download] = await Promise.all([page.waitForEvent('download'), link.click()]);
        const exported = await readFile(await download.path(), 'utf8');

        const folder = await mkdtemp(path.join(tmpdir(), 'records-csv-'));
        try {
            const out = path.join(folder, 'export.csv');
            await clockctl(['export', '--from', localTime(from, ' '), '--to', localTime(to, ' '), '--card', card,
                            '--db', site.archiveLocation, '--out', out]);
            expect(exported).toBe(await readFile(out, 'utf8'));
        } finally {
            await rm(folder, { recursive: true, force: true });
        }
        expect(exported.trim().split('\n')).toHaveLength(1 + 3);
        await page.screenshot({ path: screenshotPath('records-en.png'), fullPage: true });
    });

    test('turns the pages forward and back by the cursor, the focus kept on the buttons', async ({ page }) => {
        const card = newCard();
        await swipe(card, '01', '02', '03', '04', '01');
        await page.goto(`/#/records?card=${card}&limit=2`);
        await logInAs(page, viewer);
        const archived = (await collected(page, card, 5)).map((r) => [card, String(r.clock_id)]);
        await page.reload();

        const status = page.getByRole('status');
        const previous = page.getByRole('button', { name: 'Previous page' });
        const next = page.getByRole('button', { name: 'Next page' });
        await expect(page.getByLabel('Per page')).toHaveValue('2');
        await expect(status).toHaveText('Page 1: records 1–2');
        expect(await shownRows(page)).toEqual(archived.slice(0, 2));
        await expect(previous).toBeDisabled();

        await next.focus();
        await page.keyboard.press('Enter');
        await expect(status).toHaveText('Page 2: records 3–4');
        expect(await shownRows(page)).toEqual(archived.slice(2, 4));
        await expect(next).toBeFocused();
        await page.keyboard.press('Enter');
        await expect(status).toHaveText('Page 3: records 5–5');
        expect(await shownRows(page)).toEqual(archived.slice(4));
        // The last page: the focus goes on to the way back.
        await expect(next).toBeDisabled();
        await expect(previous).toBeFocused();

        await page.keyboard.press('Enter');
        await expect(status).toHaveText('Page 2: records 3–4');
        expect(await shownRows(page)).toEqual(archived.slice(2, 4));
        await page.keyboard.press('Enter');
        await expect(status).toHaveText('Page 1: records 1–2');
        expect(await shownRows(page)).toEqual(archived.slice(0, 2));
        await expect(previous).toBeDisabled();
        await expect(next).toBeFocused();
        await expectAccessible(page);
    });

    test('keeps the search in the address: a reload and the way back show it again', async ({ page }) => {
        const card = newCard();
        const other = newCard();
        await swipe(card, '01', '02');
        await swipe(other, '03');
        await page.goto('/#/records');
        await logInAs(page, viewer);
        await collected(page, card, 2);
        await collected(page, other, 1);

        // By the keyboard: Enter in a field searches, and on the button.
        const card_ = page.getByLabel('Card no.');
        await card_.focus();
        await page.keyboard.type(card);
        await page.keyboard.press('Enter');
        await expect(page.getByRole('status')).toHaveText('Page 1: records 1–2');
        await expect(page).toHaveURL(new RegExp(`#/records\\?card=${card}$`));

        await card_.fill(other);
        await page.getByLabel('Per page').selectOption('50');
        await page.getByRole('button', { name: 'Search' }).press('Enter');
        await expect(page.getByRole('status')).toHaveText('Page 1: records 1–1');
        await expect(page).toHaveURL(new RegExp(`#/records\\?card=${other}&limit=50$`));

        await page.reload();
        await expect(card_).toHaveValue(other);
        await expect(page.getByLabel('Per page')).toHaveValue('50');
        await expect(page.getByRole('status')).toHaveText('Page 1: records 1–1');

        await page.goBack();
        await expect(card_).toHaveValue(card);
        await expect(page.getByRole('status')).toHaveText('Page 1: records 1–2');
    });
});

// What the server refuses, said at the field it names.
const refusals = [
    {
        name: 'a time range that ends before it starts',
        fill: { 'Swipe time from': '2027-01-04T00:00', 'Swipe time to': '2027-01-03T00:00' },
        field: 'Swipe time to',
        text: '“Swipe time to” must be after “Swipe time from”.',
    },
    {
        name: 'a card longer than 64 bytes',
        fill: { 'Card no.': '卡'.repeat(22) },
        field: 'Card no.',
        text: 'The card no. was refused. It is longer than 64 bytes.',
    },
    {
        name: 'a terminal longer than 256 bytes',
        fill: { 'Terminal': 'T'.repeat(257) },
        field: 'Terminal',
        text: 'The terminal was refused. It is longer than 256 bytes.',
    },
];

test.describe('a refused search', () => {
    test.use({ locale: 'en-US' });

    for (const r of refusals) {
        test(`of ${r.name} is said at its field, which gets the focus`, async ({ page }) => {
            await page.goto('/#/records');
            await logInAs(page, viewer);
            await expect(page.getByRole('status')).not.toHaveText('Loading…');
            for (const [label, value] of Object.entries(r.fill))
                await page.getByLabel(label, { exact: true }).fill(value);
            await page.getByRole('button', { name: 'Search' }).click();
            const alert = page.getByRole('alert');
            await expect(alert).toHaveText(r.text);
            const field = page.getByLabel(r.field, { exact: true });
            await expect(field).toHaveAttribute('aria-invalid', 'true');
            await expect(field).toBeFocused();
            await expect(page.getByRole('table')).toBeHidden();
            await expect(page.getByRole('link', { name: 'Export CSV' })).toBeHidden();
            await expectAccessible(page);

            // Put right, the search goes through and the mark goes.
            await field.fill('');
            await page.getByRole('button', { name: 'Search' }).click();
            await expect(alert).toBeEmpty();
            await expect(field).not.toHaveAttribute('aria-invalid');
        });
    }

    test('of a time typed halfway is not sent and says which field to finish', async ({ page }) => {
        await page.goto('/#/records');
        await logInAs(page, viewer);
        await expect(page.getByRole('status')).not.toHaveText('Loading…');
        const asked = [];
        page.on('request', (request) => {
            if (request.url().includes('/api/v1/records'))
                asked.push(request.url());
        });
        const from = page.getByLabel('Swipe time from');
        await from.focus();
        await page.keyboard.type('01'); // the month alone
        await page.getByRole('button', { name: 'Search' }).click();
        await expect(page.getByRole('alert')).toHaveText(
            '“Swipe time from” is not complete: fill in the date and time, or clear it.');
        await expect(from).toHaveAttribute('aria-invalid', 'true');
        await expect(from).toBeFocused();
        expect(asked).toEqual([]);
    });
});

// Answers the server cannot be brought to give, stood in for by the browser.
const failures = [
    { name: 'the archive not answering (503)', answer: 503, text: 'Could not load (HTTP 503).' },
    { name: 'no connection', answer: 'no connection', text: /cannot be reached/ },
    {
        name: 'a cursor of no record (400 on after)',
        answer: 400,
        body: { error: 'no record has this key', field: 'after' },
        text: "This page's start is no longer in the archive: search again.",
    },
];

test.describe('a search the server cannot answer', () => {
    test.use({ locale: 'en-US' });

    for (const f of failures) {
        test(`for ${f.name} says so`, async ({ page }) => {
            await page.goto('/#/records');
            await logInAs(page, viewer);
            await expect(page.getByRole('status')).not.toHaveText('Loading…');
            await page.route('**/api/v1/records?*', (route) =>
                f.answer === 'no connection'
                    ? route.abort('connectionrefused')
                    : route.fulfill({ status: f.answer, contentType: 'application/json',
                                      body: JSON.stringify(f.body ?? { error: 'the archive does not answer' }) }));
            await page.getByRole('button', { name: 'Search' }).click();
            await expect(page.getByRole('alert')).toHaveText(f.text);
            await expect(page.getByRole('table')).toBeHidden();
        });
    }
});

for (const c of [
    { locale: 'zh-CN', lang: 'zh-CN', heading: '记录查询', card: '卡号', search: '查询', columns: ['刷卡时间', '卡号', '机号'] },
    { locale: 'en-US', lang: 'en', heading: 'Records', card: 'Card no.', search: 'Search', columns: ['Swipe time', 'Card no.', 'Device no.'] },
]) {
    test.describe(`in ${c.lang}`, () => {
        test.use({ locale: c.locale });

        test('axe-core finds nothing serious, with results and with a refusal', async ({ page }) => {
            const card = newCard();
            await swipe(card, '01', '03');
            await page.goto('/#/records');
            await logInAs(page, viewer, c.lang === 'en' ? undefined : { user: '用户名', password: '密码', submit: '登录' });
            await collected(page, card, 2);
            await expect(page.getByRole('heading', { level: 1 })).toHaveText(c.heading);
            await page.getByLabel(c.card, { exact: true }).fill(card);
            await page.getByRole('button', { name: c.search }).click();
            await expect(page.getByRole('table').getByRole('row')).toHaveCount(3);
            for (const column of c.columns)
                await expect(page.getByRole('columnheader', { name: column, exact: true })).toBeVisible();
            await expectAccessible(page);
            await page.screenshot({ path: screenshotPath(`records-results-${c.lang}.png`), fullPage: true });

            await page.getByLabel(c.card, { exact: true }).fill('卡'.repeat(22));
            await page.getByRole('button', { name: c.search }).click();
            await expect(page.getByRole('alert')).not.toBeEmpty();
            await expectAccessible(page);
            await page.screenshot({ path: screenshotPath(`records-refused-${c.lang}.png`), fullPage: true });
        });
    });
}
