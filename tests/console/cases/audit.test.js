// The audit trail's page on the site's clockd: the logins and changes a case
// has just made shown with who, address, action, parameters and outcome;
// paged back and forth over the same pages; a time typed halfway; axe-core.
import { randomBytes } from 'node:crypto';
import { addUser, logInAs, removeUser } from '../support/accounts.js';
import { expect, expectAccessible, screenshotPath, test } from '../support/console.js';
import { changeAs } from '../support/session.js';

let admin;
test.beforeAll(async () => {
    admin = await addUser('audit', 'admin');
});
test.afterAll(async () => {
    await removeUser(admin.name);
});

// The page's rows as texts of their cells.
async function shownRows(page) {
    const rows = page.getByRole('table').getByRole('row');
    const texts = [];
    for (let i = 1, count = await rows.count(); i < count; ++i)
        texts.push((await rows.nth(i).getByRole('cell').allInnerTexts()).join(' | '));
    return texts;
}

test.describe('in English', () => {
    test.use({ locale: 'en-US' });

    test('shows the login and the changes just made, newest first, each with who, where and how', async ({ page }) => {
        await page.goto('/#/audit');
        await logInAs(page, admin);
        const name = `audit-new-${randomBytes(3).toString('hex')}`;
        const added = await changeAs(page, 'POST', 'users', { name, role: 'viewer', password: 'a long pass phrase' });
        expect(added.status()).toBe(201);
        const gone = await changeAs(page, 'DELETE', `users/${name}-not-there`);
        expect(gone.status()).toBe(404);
        const removed = await changeAs(page, 'DELETE', `users/${name}`);
        expect(removed.status()).toBe(204);

        await page.getByRole('button', { name: 'Show' }).click();
        const rows = page.getByRole('table').getByRole('row');
        const login = rows.filter({ hasText: `user=${admin.name}` }).filter({ hasText: 'POST /api/v1/session' }).first();
        const add = rows.filter({ hasText: 'POST /api/v1/users' }).filter({ hasText: `name=${name},` });
        const refused = rows.filter({ hasText: `name=${name}-not-there` });
        const remove = rows.filter({ hasText: 'DELETE /api/v1/users/{name}' }).filter({ hasText: `name=${name}` })
            .filter({ hasNotText: 'not-there' });
        const who = `user:${admin.name}`;
        await expect(login.getByRole('cell')).toHaveText([/^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/, who, '127.0.0.1',
                                                          'POST /api/v1/session', `user=${admin.name}`, 'ok']);
        await expect(add.getByRole('cell')).toHaveText([/./, who, '127.0.0.1', 'POST /api/v1/users',
                                                        `name=${name}, role=viewer`, 'ok']);
        await expect(refused.getByRole('cell').nth(5)).toHaveText('refused: no such user (name)');
        await expect(remove.getByRole('cell').nth(5)).toHaveText('ok');
        // Newest first: the removal, the refusal, the addition, the login.
        const order = await shownRows(page);
        const at = (pattern) => order.findIndex((r) => pattern.test(r));
        const positions = [at(new RegExp(`DELETE .*\\| name=${name} \\|`)), at(new RegExp(`name=${name}-not-there`)),
                           at(new RegExp(`POST /api/v1/users \\| name=${name},`)),
                           at(new RegExp(`POST /api/v1/session \\| user=${admin.name} `))];
        expect(positions.every((p) => p >= 0), positions.join(',')).toBe(true);
        expect([...positions].sort((a, b) => a - b)).toEqual(positions);
        expect(await page.content()).not.toContain('a long pass phrase');
    });

    test('turns back and forth over the same pages, newer entries leaving them alone', async ({ page }) => {
        await page.goto('/#/audit?limit=2');
        await logInAs(page, admin);
        for (let i = 0; i < 6; ++i)
            expect((await changeAs(page, 'DELETE', `users/audit-none-${randomBytes(3).toString('hex')}`)).status())
                .toBe(404);
        await page.reload();
        const status = page.getByRole('status');
        const next = page.getByRole('button', { name: 'Next page' });
        const previous = page.getByRole('button', { name: 'Previous page' });
        await expect(status).toHaveText('Page 1: entries 1–2, newest first');
        const pages = [await shownRows(page)];
        for (const n of [2, 3]) {
            await next.click();
            await expect(status).toHaveText(`Page ${n}: entries ${2 * n - 1}–${2 * n}, newest first`);
            pages.push(await shownRows(page));
        }
        // Written after the first page was read: not on it when it is read again.
        expect((await changeAs(page, 'DELETE', 'users/audit-later')).status()).toBe(404);
        for (const n of [2, 1]) {
            await previous.click();
            await expect(status).toHaveText(`Page ${n}: entries ${2 * n - 1}–${2 * n}, newest first`);
            expect(await shownRows(page)).toEqual(pages[n - 1]);
        }
        await expect(previous).toBeDisabled();
        expect(pages.flat()).toHaveLength(6);
        expect(new Set(pages.flat()).size).toBe(6);

        // The pages are the trail's own entries, one after the other, each
        // as the page shows it (a list parameter as "[a, b]").
        const answer = await page.request.get('/api/v1/audit?limit=1000');
        const shownValue = (v) => (Array.isArray(v) ? `[${v.join(', ')}]` : String(v));
        const trail = (await answer.json()).entries.map((e) =>
            [e.at.replace('T', ' ').replace(/[+-]\d\d:\d\d$/, ''), e.actor, e.address || '—', e.action,
             Object.entries(e.parameters).map(([k, v]) => `${k}=${shownValue(v)}`).join(', '), e.outcome].join(' | '));
        const shown = pages.flat();
        const start = trail.findIndex((e, i) => shown.every((row, j) => trail[i + j] === row));
        expect(start).toBeGreaterThan(0); // the later entry is above them
    });

    test('a time typed halfway is said at its field and not sent', async ({ page }) => {
        await page.goto('/#/audit');
        await logInAs(page, admin);
        await expect(page.getByRole('status')).not.toHaveText('Loading…');
        const from = page.getByLabel('From', { exact: true });
        await from.focus();
        await page.keyboard.type('01');
        await page.getByRole('button', { name: 'Show' }).click();
        await expect(page.getByRole('alert')).toHaveText(
            '“From” is not complete: fill in the date and time, or clear it.');
        await expect(from).toHaveAttribute('aria-invalid', 'true');
        await expect(from).toBeFocused();
    });

    test('a trail the server cannot give says so', async ({ page }) => {
        await page.goto('/#/audit');
        await logInAs(page, admin);
        await expect(page.getByRole('status')).not.toHaveText('Loading…');
        await page.route('**/api/v1/audit?*', (route) =>
            route.fulfill({ status: 503, contentType: 'application/json', body: '{"error":"the archive does not answer"}' }));
        await page.getByRole('button', { name: 'Show' }).click();
        await expect(page.getByRole('alert')).toHaveText('Could not load (HTTP 503).');
        await expect(page.getByRole('table')).toBeHidden();
    });
});

for (const c of [
    { locale: 'zh-CN', lang: 'zh-CN', heading: '操作日志', login: { user: '用户名', password: '密码', submit: '登录' },
      columns: ['时间', '谁', '地址', '操作', '参数', '结果'] },
    { locale: 'en-US', lang: 'en', heading: 'Audit trail', login: undefined,
      columns: ['When', 'Who', 'Address', 'Action', 'Parameters', 'Outcome'] },
]) {
    test.describe(`in ${c.lang}`, () => {
        test.use({ locale: c.locale });

        test('axe-core finds nothing serious on the trail', async ({ page }) => {
            await page.goto('/#/audit?limit=20');
            await logInAs(page, admin, c.login);
            await expect(page.getByRole('heading', { level: 1 })).toHaveText(c.heading);
            await expect(page.getByRole('table').getByRole('columnheader')).toHaveText(c.columns);
            await expectAccessible(page);
            await page.screenshot({ path: screenshotPath(`audit-${c.lang}.png`) });
        });
    });
}
