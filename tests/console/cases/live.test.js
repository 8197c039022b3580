// The live swipes' page: a swipe made at an emulated terminal through
// clocksim's control socket shown from clockd's event stream, pausing and
// resuming, and (with the stream stood in for by the browser) a live swipe
// marked stored by its record's event, the bound of the list, a reconnect, a
// stream refused, and the stream closed when the page is left. axe-core on
// each state, screenshots in both languages.
import { addUser, logInAs, removeUser } from '../support/accounts.js';
import { expect, expectAccessible, screenshotPath, test } from '../support/console.js';
import { swipe } from '../support/sim.js';

let viewer;
test.beforeAll(async () => {
    viewer = await addUser('live-viewer', 'viewer');
});
test.afterAll(async () => {
    await removeUser(viewer.name);
});

// A card no other case swipes.
let cards = 0;
const newCard = () => '6' + String(process.pid % 1000).padStart(3, '0') + String(Date.now() % 10000).padStart(4, '0') + ++cards;

async function openLive(page, texts) {
    await page.goto('/#/live');
    await logInAs(page, viewer, texts);
}

const liveRows = (page) => page.locator('table.live tbody tr');

test.describe('on the site', () => {
    test.use({ locale: 'en-US' });

    test('shows a swipe at a terminal at once, and pauses and resumes', async ({ page }) => {
        await openLive(page);
        await expect(page.getByText('Connected; waiting for swipes.')).toBeVisible();
        const first = newCard();
        const swiped = Date.now();
        await swipe('03', first);
        // The goal of 2 s from the swipe to its row is a speed, measured by
        // the stream's benchmark (clockd_bench --only stream), not here: this
        // case waits for the row as for any other condition, and reports how
        // long it took (clockd collects every 100 ms here and the stream
        // sends the swipe once it is stored).
        const row = liveRows(page).filter({ hasText: first });
        await expect(row).toBeVisible();
        test.info().annotations.push({ type: 'swipe to its row', description: `${Date.now() - swiped} ms` });
        await expect(row.locator('td')).toHaveText([/^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/, first, '03', /^HX/, 'stored']);
        await expect(liveRows(page).first()).toContainText(first);
        await expectAccessible(page);
        await page.screenshot({ path: screenshotPath('live-en.png'), fullPage: true });

        const pause = page.getByRole('button', { name: 'Pause' });
        await pause.focus();
        await page.keyboard.press('Enter');
        const resume = page.getByRole('button', { name: 'Resume' });
        await expect(resume).toHaveAttribute('aria-pressed', 'true');
        await expect(resume).toBeFocused();
        const second = newCard();
        await swipe('04', second);
        await expect(page.getByText(/^Paused; new swipes waiting: [1-9]\d*\.$/)).toBeVisible();
        await expect(liveRows(page).filter({ hasText: second })).toHaveCount(0);
        await expectAccessible(page);
        await page.screenshot({ path: screenshotPath('live-paused-en.png'), fullPage: true });

        await page.keyboard.press('Enter');
        await expect(page.getByRole('button', { name: 'Pause' })).toHaveAttribute('aria-pressed', 'false');
        await expect(liveRows(page).first()).toContainText(second);
        await expect(liveRows(page).filter({ hasText: first })).toHaveCount(1);
        await expect(page.locator('.waiting')).toBeEmpty();
    });
});

test.describe('in Chinese', () => {
    test.use({ locale: 'zh-CN' });

    test('shows the swipes in the window\'s words', async ({ page }) => {
        await openLive(page, { user: '用户名', password: '密码', submit: '登录' });
        await expect(page.getByRole('heading', { level: 1 })).toHaveText('实时读记录');
        await expect(page.locator('table.live thead th')).toHaveText(['刷卡时间', '卡号', '机号', '设备', '记录']);
        await expect(page.getByText('已连接，等待刷卡。')).toBeVisible();
        const card = newCard();
        await swipe('01', card);
        await expect(liveRows(page).filter({ hasText: card })).toContainText('已存档');
        await expectAccessible(page);
        await page.screenshot({ path: screenshotPath('live-zh-CN.png'), fullPage: true });
    });
});

// --- the stream stood in for ------------------------------------------------------

function event(kind, n, extra = {}) {
    const time = `2027-01-03T08:${String(Math.floor(n / 60) % 60).padStart(2, '0')}:${String(n % 60).padStart(2, '0')}+08:00`;
    const card = String(80000000 + n);
    const key = kind === 'swipe' ? `swipe:HX1:${n}` : `live:HX1:${time.replace(/\D/g, '').slice(0, 14)}:${card}`;
    return { kind, key, site: 's', terminal: 'HX1', entry: '01,127.0.0.1,8000', clock_id: 1,
             emitted_at: time, replay: false, card, swiped_at: time, flag: 0, amount: 0, balance: 0, ...extra };
}
const message = (e) => `id: ${e.key}\nevent: ${e.kind}\ndata: ${JSON.stringify(e)}\n\n`;

// Each connection to the stream answered with the next of answers: a body of
// events (which then ends as a dropped connection would), a status of
// refusal, or 'server': on to clockd's own stream, which stays open (the
// last one is taken again after them).
async function answerStream(page, answers) {
    let connections = 0;
    await page.route('**/api/v1/events?*', (route) => {
        const answer = answers[Math.min(connections++, answers.length - 1)];
        if (answer === 'server')
            return route.continue();
        if (typeof answer === 'number')
            return route.fulfill({ status: answer, contentType: 'application/json', body: '{"error":"no"}' });
        return route.fulfill({ status: 200, contentType: 'text/event-stream', body: 'retry: 200\n\n' + answer });
    });
    return () => connections;
}

test.describe('with the stream stood in for', () => {
    test.use({ locale: 'en-US' });

    test('marks a live swipe stored when its record comes, and says the stream came back', async ({ page }) => {
        const connections = await answerStream(page, [
            message(event('live', 1)) + message(event('live', 2)),
            message(event('swipe', 1)) + message(event('live', 2)),
            'server',
        ]);
        await openLive(page);
        await expect(liveRows(page)).toHaveCount(2);
        await expect(liveRows(page).first()).toContainText('80000002');
        await expect.poll(connections).toBe(3);
        await expect(page.getByText('Reconnected.')).toBeVisible();
        await expect(liveRows(page).filter({ hasText: '80000001' }).locator('td').last()).toHaveText('stored');
        // The live swipe read again is the same swipe, still waiting for its record.
        await expect(liveRows(page).filter({ hasText: '80000002' }).locator('td').last()).toHaveText('live');
        await expect(liveRows(page)).toHaveCount(2);
    });

    test('keeps the last 500 swipes, newest on top', async ({ page }) => {
        let body = '';
        for (let n = 1; n <= 520; ++n)
            body += message(event('swipe', n));
        await answerStream(page, [body, 'server']);
        await openLive(page);
        await expect(liveRows(page).first()).toContainText('80000520');
        await expect(liveRows(page)).toHaveCount(500);
        await expect(liveRows(page).last()).toContainText('80000021');
    });

    test('says when the stream is refused and connects again on asking', async ({ page }) => {
        const connections = await answerStream(page, [404, message(event('swipe', 7)), 'server']);
        await openLive(page);
        await expect(page.getByRole('alert')).toHaveText(/The server stopped sending swipes/);
        await expect(page.getByText('Not connected.')).toBeVisible();
        await expectAccessible(page);
        const again = page.getByRole('button', { name: 'Reconnect' });
        await again.click();
        await expect(liveRows(page).first()).toContainText('80000007');
        await expect(again).toBeHidden();
        await expect(page.getByRole('alert')).toBeEmpty();
        expect(connections()).toBeGreaterThanOrEqual(2);
        await expect(page.getByText('Reconnected.')).toBeVisible();
    });

    test('is closed when the page is left', async ({ page }) => {
        // Every EventSource the page makes, kept where the case can look at it.
        await page.addInitScript(() => {
            const Original = window.EventSource;
            window.madeSources = [];
            window.EventSource = class extends Original {
                constructor(...args) {
                    super(...args);
                    window.madeSources.push(this);
                }
            };
        });
        await answerStream(page, [message(event('swipe', 3)), 'server']);
        await openLive(page);
        await expect(liveRows(page)).toHaveCount(1);
        await page.getByRole('navigation', { name: 'Pages' }).getByRole('link', { name: 'Terminals' }).click();
        await expect(page.getByRole('heading', { level: 1 })).toHaveText('Terminals');
        // CLOSED (2), all of them, and never open again.
        await expect.poll(() => page.evaluate(() => window.madeSources.map((s) => s.readyState)))
            .toEqual([2]);
    });
});
