// A terminal's page on the emulated site: its status, the operator's
// commands with their question (a modal dialog, cancel focused, Escape
// closing it) and the outcome said in words, for each answer of the API that
// matters; a viewer sees the status and no command. axe-core on each state,
// screenshots in both languages.
import { addUser, logInAs, removeUser } from '../support/accounts.js';
import { expect, expectAccessible, screenshotPath, test } from '../support/console.js';

const chineseLogin = { user: '用户名', password: '密码', submit: '登录' };

let operator;
let viewer;
test.beforeAll(async () => {
    operator = await addUser('terminal-operator', 'operator');
    viewer = await addUser('terminal-viewer', 'viewer');
});
test.afterAll(async () => {
    await removeUser(operator.name);
    await removeUser(viewer.name);
});

// The page of the site's terminal 01, opened from the list by its link.
async function openTerminal01(page, user, texts) {
    await page.goto('/#/terminals?q=01%2C127.0.0.1');
    await logInAs(page, user, texts);
    const link = page.locator('table.terminals tbody th a');
    await expect(link).toHaveCount(1);
    const name = await link.textContent();
    await link.focus();
    await page.keyboard.press('Enter');
    await expect(page).toHaveURL(new RegExp('#/terminals/' + name + '$'));
    await expect(page.locator('dl.status-list')).toBeVisible();
    return name;
}

// A command's answer stood in for by the browser; the requests it took.
async function answerCommand(page, command, status, body) {
    const requests = [];
    await page.route(`**/api/v1/terminals/*/${command}`, (route) => {
        requests.push(route.request());
        return route.fulfill({ status, contentType: 'application/json', body: JSON.stringify(body) });
    });
    return requests;
}

test.describe('an operator', () => {
    test.use({ locale: 'en-US' });

    test("sets a terminal's clock to this machine's time after confirming it", async ({ page }) => {
        const name = await openTerminal01(page, operator);
        await expect(page.getByRole('heading', { level: 1 })).toHaveText(`Terminal ${name}`);
        const status = page.locator('dl.status-list');
        await expect(status).toContainText('online');
        await expect(status).toContainText(/Entry\s*01,127\.0\.0\.1,\d+/);

        const time = page.getByRole('form', { name: 'Set time' });
        await expect(time.getByLabel("This machine's time (clockd's server)")).toBeChecked();
        const button = time.getByRole('button', { name: 'Set time' });
        await button.click();
        const dialog = page.getByRole('dialog', { name: 'Set time' });
        await expect(dialog).toBeVisible();
        await expect(dialog).toHaveText(new RegExp(`Set the clock of terminal ${name} to this machine's time\\?`));
        await expect(dialog.getByRole('button', { name: 'Cancel' })).toBeFocused();
        await expectAccessible(page);
        await page.screenshot({ path: screenshotPath('terminal-confirm-en.png'), fullPage: true });
        await page.keyboard.press('Tab');
        await expect(dialog.getByRole('button', { name: 'Set time' })).toBeFocused();
        await page.keyboard.press('Enter');
        await expect(dialog).toBeHidden();
        await expect(time.getByRole('status')).toHaveText(/^The clock was set to \d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.$/,
                                                          { timeout: 35_000 });
        await expect(time.getByRole('alert')).toBeEmpty();
        await expect(button).toBeFocused();
        await expectAccessible(page);
        await page.screenshot({ path: screenshotPath('terminal-en.png'), fullPage: true });
    });

    test('sends a time given with the offset of the site and says what was set', async ({ page }) => {
        const requests = await answerCommand(page, 'time', 200,
                                             { terminal: 'HX1', entry: '01', time: '2027-01-05T08:30:00+08:00' });
        await openTerminal01(page, operator);
        const time = page.getByRole('form', { name: 'Set time' });
        const field = time.getByLabel('Time', { exact: true });
        await expect(field).toHaveAccessibleDescription(/^the site's time \(UTC[+-]\d{2}:\d{2}\)$/);
        // Whole minutes, as the field gives them unless seconds are typed.
        await field.fill('2027-01-05T08:30');
        // A time typed is the time to set.
        await expect(time.getByLabel('The time given')).toBeChecked();
        await time.getByRole('button', { name: 'Set time' }).click();
        const dialog = page.getByRole('dialog', { name: 'Set time' });
        await expect(dialog).toContainText('to 2027-01-05 08:30:00?');
        await dialog.getByRole('button', { name: 'Set time' }).click();
        await expect(time.getByRole('status')).toHaveText('The clock was set to 2027-01-05 08:30:00.');
        expect(requests).toHaveLength(1);
        expect(requests[0].headers()['x-csrf-token']).toBeTruthy();
        expect(requests[0].postDataJSON().time).toMatch(/^2027-01-05T08:30:00[+-]\d{2}:\d{2}$/);
    });

    test('sends nothing when the question is answered no, by the button or by Escape', async ({ page }) => {
        const requests = await answerCommand(page, 'collect', 200, {});
        await openTerminal01(page, operator);
        const collect = page.getByRole('form', { name: 'Collect records' });
        const button = collect.getByRole('button', { name: 'Collect now' });
        await button.click();
        const dialog = page.getByRole('dialog', { name: 'Collect records' });
        await dialog.getByRole('button', { name: 'Cancel' }).click();
        await expect(dialog).toBeHidden();
        await expect(button).toBeFocused();
        await page.keyboard.press('Enter');
        await expect(dialog).toBeVisible();
        await page.keyboard.press('Escape');
        await expect(dialog).toBeHidden();
        await expect(button).toBeFocused();
        await expect(collect.getByRole('status')).toBeEmpty();
        expect(requests).toHaveLength(0);
    });

    test('sets a lock to the state chosen, its number as two digits', async ({ page }) => {
        const requests = await answerCommand(page, 'lock', 200, { terminal: 'HX1', entry: '01', lock: '03', mode: 2 });
        await openTerminal01(page, operator);
        const lock = page.getByRole('form', { name: 'Control a lock' });
        await lock.getByLabel('Lock number').fill('x');
        await lock.getByRole('button', { name: 'Carry out' }).click();
        await expect(lock.getByRole('alert')).toHaveText('A lock number is one or two digits.');
        await expect(lock.getByLabel('Lock number')).toBeFocused();
        await expect(page.getByRole('dialog')).toHaveCount(0);

        await lock.getByLabel('Lock number').fill('3');
        await lock.getByLabel(/closes again after the set time/).check();
        await lock.getByRole('button', { name: 'Carry out' }).click();
        const dialog = page.getByRole('dialog', { name: 'Control a lock' });
        await expect(dialog).toContainText('Lock 03 of terminal');
        await dialog.getByRole('button', { name: 'Carry out' }).click();
        await expect(lock.getByRole('status')).toHaveText(
            'Lock 03: Release the lock: its door opens and closes again after the set time. Done.');
        await expect(lock.getByRole('alert')).toBeEmpty();
        expect(requests.map((r) => r.postDataJSON())).toEqual([{ lock: '03', mode: 2 }]);
    });

    const refusals = [
        { name: 'a terminal that does not answer (502)', status: 502, body: { error: 'the terminal does not answer' },
          text: 'The terminal did not answer.' },
        { name: 'a line busy past the wait (504)', status: 504, body: { error: "the terminal's line stayed busy; nothing was sent" },
          text: "It did not end within the wait (the terminal's line stayed busy; nothing was sent)." },
        { name: 'another clockd collecting (409)', status: 409, body: { error: 'another clockd collects this terminal now' },
          text: 'Another clockd is collecting this terminal now; it stores the records.' },
        { name: 'a role taken away meanwhile (403)', status: 403, body: { error: 'needs the role operator' },
          text: 'Not allowed: this command needs the operator role.' },
        { name: 'clockd not collecting it now (503)', status: 503, body: { error: 'this clockd does not collect the terminal now' },
          text: 'clockd cannot do it now (this clockd does not collect the terminal now).' },
        { name: 'an answer the page does not know (500)', status: 500, body: { error: 'x' },
          text: 'The server gave an unexpected answer (HTTP 500).' },
        { name: 'a collection that stopped half-way', status: 200,
          body: { terminal: 'HX1', entry: '01', taken: 12, stored_new: 12, already_stored: 0, cleared: 'not_sent',
                  records_held: 30, complete: false, error: '不能联机' },
          text: 'Took 12 records, 12 of them new, but not all: 不能联机' },
    ];
    for (const r of refusals) {
        test(`is told of ${r.name} in words`, async ({ page }) => {
            await answerCommand(page, 'collect', r.status, r.body);
            await openTerminal01(page, operator);
            const collect = page.getByRole('form', { name: 'Collect records' });
            await collect.getByRole('button', { name: 'Collect now' }).click();
            await page.getByRole('dialog').getByRole('button', { name: 'Collect now' }).click();
            await expect(collect.getByRole('alert')).toHaveText(r.text);
            await expect(collect.getByRole('status')).toBeEmpty();
            await expect(collect.getByRole('button', { name: 'Collect now' })).not.toHaveAttribute('aria-disabled');
        });
    }
});

test.describe('in Chinese', () => {
    test.use({ locale: 'zh-CN' });

    test("shows the terminal's status and the window's commands in its words", async ({ page }) => {
        await openTerminal01(page, operator, chineseLogin);
        await expect(page.locator('dl.status-list')).toContainText('联机正常');
        await expect(page.getByRole('heading', { level: 3 })).toHaveText(['设时间', '控制电锁', '记录读取']);
        await expect(page.getByLabel('电锁释放，打开相关受控门；打开后不关闭，除非另接到关闭命令')).toBeChecked();
        await expect(page.getByLabel('锁编号')).toHaveValue('01');
        await expectAccessible(page);
        await page.screenshot({ path: screenshotPath('terminal-zh-CN.png'), fullPage: true });
    });
});

test.describe('a viewer', () => {
    test.use({ locale: 'en-US' });

    test('sees the status and no command', async ({ page }) => {
        await openTerminal01(page, viewer);
        await expect(page.locator('dl.status-list')).toContainText('online');
        await expect(page.getByRole('heading', { name: 'Commands' })).toHaveCount(0);
        await expect(page.locator('main').getByRole('button')).toHaveCount(0);
        await expect(page.locator('main form')).toHaveCount(0);
        await expectAccessible(page);
        await page.screenshot({ path: screenshotPath('terminal-viewer-en.png'), fullPage: true });
    });

    // Names the site's own terminals do not have: the status row stood in for.
    const oddNames = [
        { name: 'a name holding a slash', terminal: 'Hall/B' },
        { name: "a name holding the slash's escape", terminal: 'Hall%2FB' },
        { name: 'a name of Chinese letters and a blank', terminal: '北门 2' },
    ];
    for (const c of oddNames) {
        test(`reaches a terminal of ${c.name} at its address`, async ({ page }) => {
            const asked = [];
            await page.route((url) => url.pathname.startsWith('/api/v1/terminals/'), (route) => {
                const wanted = decodeURIComponent(new URL(route.request().url()).pathname.slice('/api/v1/terminals/'.length));
                asked.push(wanted);
                if (wanted !== c.terminal)
                    return route.fulfill({ status: 404, contentType: 'application/json', body: '{"error":"no such terminal"}' });
                return route.fulfill({
                    contentType: 'application/json',
                    body: JSON.stringify({ terminal: c.terminal, clock_id: 1, entry: '01', state: 'online',
                                           since: '2027-01-03T08:00:00+08:00', last_seen: '2027-01-03T08:15:02+08:00',
                                           last_swipe: null, records_held: 0, clock_drift_s: 0, version: '',
                                           last_error: '', updated_at: '2027-01-03T08:15:02+08:00', collector: 'clockd-1' }),
                });
            });
            await page.goto('/#/terminals/' + encodeURIComponent(c.terminal));
            await logInAs(page, viewer);
            await expect(page.getByRole('heading', { level: 1 })).toHaveText(`Terminal ${c.terminal}`);
            await expect(page.locator('dl.status-list')).toContainText('2027-01-03 08:15:02');
            await expect(page.getByRole('alert')).toBeEmpty();
            expect(new Set(asked)).toEqual(new Set([c.terminal]));
        });
    }

    test('is told when there is no such terminal', async ({ page }) => {
        await page.goto('/#/terminals/HX-NONE');
        await logInAs(page, viewer);
        await expect(page.getByRole('alert')).toHaveText('There is no terminal “HX-NONE”.');
        await expect(page.locator('dl.status-list')).toBeHidden();
        await page.getByRole('link', { name: 'Back to the terminals' }).click();
        await expect(page).toHaveURL(/#\/terminals$/);
    });
});
