// The users' page on the site's clockd, for an admin: a user added, unlocked
// and removed by the keyboard alone; each refusal said at its field; an API
// token made, shown once, copied, working, then removed; axe-core's verdict
// with the question and the new token shown.
import { randomBytes } from 'node:crypto';
import { addUser, logInAs, removeUser } from '../support/accounts.js';
import { expect, expectAccessible, screenshotPath, test } from '../support/console.js';
import { changeAs } from '../support/session.js';

let admin;
test.beforeAll(async () => {
    admin = await addUser('users', 'admin');
});
test.afterAll(async () => {
    await removeUser(admin.name);
});

function newName(prefix) {
    return `${prefix}-${randomBytes(3).toString('hex')}`;
}

async function openPage(page, login) {
    await page.goto('/#/users');
    await logInAs(page, admin, login);
    await expect(page.getByRole('table').first().getByRole('row').filter({ hasText: admin.name })).toBeVisible();
}

function rowOf(page, name) {
    return page.getByRole('region', { name: 'Users', exact: true }).getByRole('row').filter({
        has: page.getByRole('cell', { name, exact: true }),
    });
}

test.describe('in English', () => {
    test.use({ locale: 'en-US' });

    test('adds a user, unlocks it and removes it by the keyboard alone', async ({ page, request }) => {
        await openPage(page);
        const name = newName('kbd');
        const password = randomBytes(12).toString('base64url');
        await page.getByLabel('User name', { exact: true }).first().focus();
        await page.keyboard.type(name);
        await page.keyboard.press('Tab');
        await expect(page.getByLabel('Role').first()).toBeFocused();
        await page.keyboard.press('ArrowDown'); // viewer → operator
        await page.keyboard.press('Tab');
        await page.keyboard.type(password);
        await page.keyboard.press('Tab');
        await expect(page.getByLabel('Password again')).toBeFocused();
        await page.keyboard.type(password);
        await page.keyboard.press('Enter');
        await expect(page.getByRole('status').first()).toHaveText(`The user ${name} was added.`);
        await expect(rowOf(page, name).getByRole('cell')).toHaveText([name, 'operator', /^\d{4}-/, 'never', '—',
                                                                       `Remove ${name}`]);
        await expect(page.getByLabel('User name', { exact: true }).first()).toBeFocused();
        await expect(page.getByLabel('Password', { exact: true })).toHaveValue('');

        // Five wrong passwords lock it.
        for (let i = 0; i < 5; ++i)
            await request.post('/api/v1/session', { data: { user: name, password: 'not the password at all' } });
        await page.reload();
        const row = rowOf(page, name);
        await expect(row.getByRole('cell').nth(4)).toHaveText(/^locked until \d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
        await row.getByRole('button', { name: `Unlock ${name}` }).focus();
        await expect(row.getByRole('button', { name: `Unlock ${name}` })).toHaveCSS('outline-style', 'solid');
        await page.keyboard.press('Enter');
        await expect(page.getByRole('status').first()).toHaveText(`The user ${name} was unlocked.`);
        await expect(row.getByRole('cell').nth(4)).toHaveText('—');
        const remove = row.getByRole('button', { name: `Remove ${name}` });
        await expect(remove).toBeFocused();
        const unlocked = await request.post('/api/v1/session', { data: { user: name, password } });
        expect(unlocked.status()).toBe(200);

        // Removed after the question: Cancel first, then Remove.
        await page.keyboard.press('Enter');
        const dialog = page.getByRole('dialog', { name: 'Remove the user?' });
        await expect(dialog).toContainText(`The user ${name} is removed`);
        await expect(dialog.getByRole('button', { name: 'Cancel' })).toBeFocused();
        await page.keyboard.press('Enter');
        await expect(dialog).toBeHidden();
        await expect(remove).toBeFocused();
        await page.keyboard.press('Enter');
        await expect(dialog.getByRole('button', { name: 'Cancel' })).toBeFocused();
        await page.keyboard.press('Tab');
        await expect(dialog.getByRole('button', { name: 'Remove' })).toBeFocused();
        await page.keyboard.press('Enter');
        await expect(page.getByRole('status').first()).toHaveText(`The user ${name} was removed.`);
        await expect(rowOf(page, name)).toHaveCount(0);
        await expect(page.getByRole('heading', { name: 'Users', exact: true })).toBeFocused();
        const gone = await request.post('/api/v1/session', { data: { user: name, password } });
        expect(gone.status()).toBe(401);
    });

    test('an admin is offered no removal of their own user', async ({ page }) => {
        await openPage(page);
        const mine = rowOf(page, admin.name);
        await expect(mine.getByRole('cell').last()).toHaveText('(you)');
        await expect(mine.getByRole('button')).toHaveCount(0);
    });

    const refusals = [
        { name: 'a short password', fill: { name: newName('short'), password: 'short', again: 'short' },
          field: 'Password', text: 'The password was refused. A password has at least 12 characters.' },
        { name: 'a password that is the name', fill: { name: 'bobbobbobbob', password: 'bobbobbobbob', again: 'bobbobbobbob' },
          field: 'Password', text: "The password was refused. A password is not the user's name." },
        { name: 'a name with a blank', fill: { name: 'bob smith', password: 'a long pass phrase', again: 'a long pass phrase' },
          field: 'User name', text: "The user name was refused. A name is 1 to 64 letters, digits, '.', '-', '_' or '@'." },
        { name: 'a name taken', fill: { name: 'TAKEN', password: 'a long pass phrase', again: 'a long pass phrase' },
          field: 'User name', text: 'The user name was refused. This name is taken.' },
        { name: 'two passwords that differ', fill: { name: newName('differ'), password: 'a long pass phrase', again: 'a long pass phrasE' },
          field: 'Password again', text: 'The two passwords are not the same: enter it again.', unsent: true },
        { name: 'no password', fill: { name: newName('none'), password: '', again: '' },
          field: 'Password', text: 'Enter a password.', unsent: true },
    ];
    for (const r of refusals) {
        test(`a new user with ${r.name} is refused at its field`, async ({ page }) => {
            await openPage(page);
            const name = r.fill.name === 'TAKEN' ? admin.name : r.fill.name;
            const asked = [];
            page.on('request', (q) => {
                if (q.method() === 'POST' && q.url().endsWith('/api/v1/users'))
                    asked.push(q);
            });
            await page.getByLabel('User name', { exact: true }).first().fill(name);
            await page.getByLabel('Password', { exact: true }).fill(r.fill.password);
            await page.getByLabel('Password again').fill(r.fill.again);
            await page.getByRole('button', { name: 'Add the user' }).click();
            const alert = page.getByRole('region', { name: 'Add a user' }).getByRole('alert');
            await expect(alert).toHaveText(r.text);
            const field = page.getByLabel(r.field, { exact: true }).first();
            await expect(field).toHaveAttribute('aria-invalid', 'true');
            await expect(field).toBeFocused();
            expect(asked).toHaveLength(r.unsent ? 0 : 1);
            await expectAccessible(page);
        });
    }

    test.describe('with the clipboard allowed', () => {
        test.use({ permissions: ['clipboard-read', 'clipboard-write'] });

        test('makes a token shown this once, copies it, and removes it', async ({ page, request }) => {
            await openPage(page);
            const name = newName('ci');
            await page.getByLabel('Token name').fill(name);
            await page.getByLabel('Role').nth(1).selectOption('operator');
            await page.getByRole('button', { name: 'Make the token' }).click();
            const fresh = page.getByRole('group', { name: 'The new token' });
            await expect(fresh).toContainText('Copy it now: it is shown this once only');
            const secret = fresh.getByLabel('Token');
            await expect(secret).toBeFocused();
            const token = await secret.inputValue();
            expect(token).toMatch(/^ctk_[A-Za-z0-9_-]{43}$/);
            await expectAccessible(page);
            await page.screenshot({ path: screenshotPath('users-token-en.png'), fullPage: true });

            await fresh.getByRole('button', { name: 'Copy' }).click();
            await expect(fresh.getByRole('status')).toHaveText('Copied to the clipboard.');
            expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(token);

            const who = await request.get('/api/v1/session', { headers: { Authorization: `Bearer ${token}` } });
            expect(who.status()).toBe(200);
            expect(await who.json()).toMatchObject({ user: name, role: 'operator' });
            const tokens = page.getByRole('region', { name: 'API tokens' });
            await expect(tokens.getByRole('row').filter({ hasText: name }).getByRole('cell'))
                .toHaveText([name, 'operator', /^\d{4}-/, /^\d{4}-|never/, `Remove ${name}`]);

            // Shown once: after a reload it is nowhere on the page.
            await page.reload();
            await expect(tokens.getByRole('row').filter({ hasText: name })).toBeVisible();
            expect(await page.content()).not.toContain(token);

            await tokens.getByRole('button', { name: `Remove ${name}` }).click();
            const dialog = page.getByRole('dialog', { name: 'Remove the token?' });
            await dialog.getByRole('button', { name: 'Remove' }).click();
            await expect(tokens.getByRole('status').first()).toHaveText(`The token ${name} was removed.`);
            await expect(tokens.getByRole('row').filter({ hasText: name })).toHaveCount(0);
            const refused = await request.get('/api/v1/session', { headers: { Authorization: `Bearer ${token}` } });
            expect(refused.status()).toBe(401);
        });
    });

    test('a token name taken is refused at its field', async ({ page }) => {
        await openPage(page);
        const name = newName('twice');
        expect((await changeAs(page, 'POST', 'tokens', { name, role: 'viewer' })).status()).toBe(201);
        try {
            await page.getByLabel('Token name').fill(name);
            await page.getByRole('button', { name: 'Make the token' }).click();
            await expect(page.getByRole('region', { name: 'Make a token' }).getByRole('alert'))
                .toHaveText('The token name was refused. This name is taken.');
            await expect(page.getByLabel('Token name')).toHaveAttribute('aria-invalid', 'true');
            await expect(page.getByRole('group', { name: 'The new token' })).toBeHidden();
        } finally {
            await changeAs(page, 'DELETE', `tokens/${name}`);
        }
    });
});

for (const c of [
    { locale: 'zh-CN', lang: 'zh-CN', heading: '用户与令牌', remove: '删除', dialog: '删除用户？',
      login: { user: '用户名', password: '密码', submit: '登录' } },
    { locale: 'en-US', lang: 'en', heading: 'Users and tokens', remove: 'Remove', dialog: 'Remove the user?' },
]) {
    test.describe(`in ${c.lang}`, () => {
        test.use({ locale: c.locale });

        test('axe-core finds nothing serious, also with the question open', async ({ page }) => {
            const other = await addUser('users-axe', 'viewer');
            try {
                await openPage(page, c.login);
                await expect(page.getByRole('heading', { level: 1 })).toHaveText(c.heading);
                await expectAccessible(page);
                await page.screenshot({ path: screenshotPath(`users-${c.lang}.png`), fullPage: true });
                await page.getByRole('button', { name: `${c.remove} ${other.name}` }).click();
                await expect(page.getByRole('dialog', { name: c.dialog })).toBeVisible();
                await expectAccessible(page);
                await page.screenshot({ path: screenshotPath(`users-confirm-${c.lang}.png`) });
            } finally {
                await removeUser(other.name);
            }
        });
    });
}
