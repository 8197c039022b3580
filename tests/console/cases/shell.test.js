// What every page after the login shares, with real logins of each role on
// the site's clockd: the pages the bar offers, the login kept over a reload,
// a page asked for without a login, and the logout ending the session on
// the server.
import { addUser, logInAs, newPassword, removeUser, uniqueName, userNames } from '../support/accounts.js';
import { csrfOf, expect, expectAccessible, screenshotPath, test } from '../support/console.js';

test.use({ locale: 'en-US' });

const roles = [
    { role: 'viewer', a: 'a', pages: ['Terminals', 'Live', 'Records'] },
    { role: 'operator', a: 'an', pages: ['Terminals', 'Live', 'Records', 'Cards'] },
    { role: 'admin', a: 'an', pages: ['Terminals', 'Live', 'Records', 'Cards', 'Audit', 'Users'] },
];

for (const r of roles) {
    test(`${r.a} ${r.role} is offered the pages of the role and is told who is logged in`, async ({ page }) => {
        const user = await addUser(`shell-${r.role}`, r.role);
        try {
            await page.goto('/');
            await logInAs(page, user);
            await expect(page).toHaveURL(/#\/terminals$/);
            const bar = page.getByRole('navigation', { name: 'Pages' });
            await expect(bar.getByRole('link')).toHaveText(r.pages);
            await expect(bar.getByRole('link', { name: 'Terminals' })).toHaveAttribute('aria-current', 'page');
            await expect(bar).toContainText(`${user.name} · ${r.role}`);
            await expectAccessible(page);
            if (r.role === 'admin')
                await page.screenshot({ path: screenshotPath('shell-admin.png'), fullPage: true });

            await page.reload();
            await expect(bar.getByRole('link')).toHaveText(r.pages);
        } finally {
            await removeUser(user.name);
        }
    });
}

// Names as long as a user's may be (64 characters): the bar's pages, the
// name and the logout stay on one line, the name cut short on the screen
// with its whole text still there (to a screen reader, and on hovering it).
const longNames = [
    { role: 'operator', prefix: 'shell-operator-of-the-night-shift-at-the-north-gate-doo' },
    { role: 'admin', prefix: 'shell-admin-of-the-site-console-at-the-north-gate-doors' },
];

for (const c of longNames) {
    test(`the bar of an ${c.role} with a name of 64 characters stays on one line`, async ({ page }) => {
        const user = await addUser(c.prefix, c.role);
        try {
            expect(user.name).toHaveLength(64);
            await page.goto('/');
            await logInAs(page, user);
            const bar = page.getByRole('navigation', { name: 'Pages' });
            await expect(bar).toContainText(`${user.name} · ${c.role}`);
            const name = bar.locator('.who-user');
            await expect(name).toHaveAttribute('title', user.name);
            expect(await name.evaluate((e) => e.scrollWidth > e.clientWidth), 'the name cut short').toBe(true);
            const first = await bar.getByRole('link', { name: 'Terminals' }).boundingBox();
            const logout = await bar.getByRole('button', { name: 'Log out' }).boundingBox();
            const middle = (box) => box.y + box.height / 2;
            expect(Math.abs(middle(logout) - middle(first)), 'the logout on the line of the pages').toBeLessThan(first.height / 2);
            const nameBox = await name.boundingBox();
            expect(Math.abs(middle(nameBox) - middle(first)), 'the name on the line of the pages').toBeLessThan(first.height / 2);
            await expectAccessible(page);
            await page.screenshot({ path: screenshotPath(`shell-long-name-${c.role}.png`) });
        } finally {
            await removeUser(user.name);
        }
    });
}

test('a page asked for without a login leads to the login and back to it', async ({ page }) => {
    const user = await addUser('shell-next', 'viewer');
    try {
        await page.goto('/#/terminals?state=offline');
        await expect(page).toHaveURL(/#\/login\?next=terminals%3Fstate%3Doffline$/);
        await expect(page.getByRole('navigation', { name: 'Pages' })).toBeHidden();
        await logInAs(page, user);
        await expect(page).toHaveURL(/#\/terminals\?state=offline$/);
        await expect(page.getByRole('heading', { level: 1 })).toHaveText('Terminals');
    } finally {
        await removeUser(user.name);
    }
});

test('the logout ends the session on the server, not only in the browser', async ({ page, request }) => {
    const user = await addUser('shell-logout', 'admin');
    try {
        await page.goto('/');
        await logInAs(page, user);
        const csrf = await csrfOf(page);
        const cookies = await page.context().cookies();
        const session = cookies.find((c) => c.name === 'clockd_session');
        expect(session, 'the session cookie').toBeTruthy();
        expect(session.httpOnly).toBe(true);
        expect(session.sameSite).toBe('Strict');

        await page.getByRole('button', { name: 'Log out' }).click();
        await expect(page).toHaveURL(/#\/login/);
        await expect(page.getByRole('navigation', { name: 'Pages' })).toBeHidden();

        const again = await request.get('/api/v1/session', {
            headers: { Cookie: `clockd_session=${session.value}` },
        });
        expect(again.status()).toBe(401);
        // Nor does it make a change, with the CSRF token it had.
        const name = uniqueName('shell-never');
        const change = await request.post('/api/v1/users', {
            headers: { Cookie: `clockd_session=${session.value}`, 'X-CSRF-Token': csrf },
            data: { name, role: 'viewer', password: newPassword() },
        });
        expect(change.status()).toBe(401);
        expect(await userNames()).not.toContain(name);
        await page.goto('/#/terminals');
        await expect(page).toHaveURL(/#\/login$/);
    } finally {
        await removeUser(user.name);
    }
});

test('a login the server no longer knows is asked for again at the next page', async ({ page }) => {
    const user = await addUser('shell-ended', 'viewer');
    try {
        await page.goto('/');
        await logInAs(page, user);
        // As after the session's idle time-out: the browser's cookie is of no session.
        await page.context().clearCookies();
        await page.goto('/#/nowhere');
        await page.goto('/#/terminals');
        await expect(page).toHaveURL(/#\/login$/);
        await expect(page.getByRole('navigation', { name: 'Pages' })).toBeHidden();
    } finally {
        await removeUser(user.name);
    }
});
