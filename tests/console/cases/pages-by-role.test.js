// Pages for a higher role opened by a lower one, on the site's clockd: the
// shell's notice that the page is not for this role, and nothing of the page
// asked of the API.
import { addUser, logInAs, removeUser } from '../support/accounts.js';
import { expect, expectAccessible, screenshotPath, test } from '../support/console.js';

test.use({ locale: 'en-US' });

const cases = [
    { role: 'viewer', page: 'cards', needs: 'operator', routes: ['/api/v1/cards/'] },
    { role: 'viewer', page: 'users', needs: 'admin', routes: ['/api/v1/users', '/api/v1/tokens'] },
    { role: 'viewer', page: 'audit', needs: 'admin', routes: ['/api/v1/audit'] },
    { role: 'operator', page: 'users', needs: 'admin', routes: ['/api/v1/users', '/api/v1/tokens'] },
    { role: 'operator', page: 'audit', needs: 'admin', routes: ['/api/v1/audit'] },
];

for (const c of cases) {
    test(`a ${c.role} opening #/${c.page} is told it needs the ${c.needs} role`, async ({ page }) => {
        const user = await addUser(`roles-${c.role}`, c.role);
        try {
            const asked = [];
            page.on('request', (request) => {
                if (c.routes.some((route) => new URL(request.url()).pathname.startsWith(route)))
                    asked.push(request.url());
            });
            await page.goto(`/#/${c.page}`);
            await logInAs(page, user);
            await expect(page).toHaveURL(new RegExp(`#/${c.page}$`));
            const heading = page.getByRole('heading', { level: 1 });
            await expect(heading).toHaveText('Not allowed');
            await expect(heading).toBeFocused();
            await expect(page.getByRole('main')).toContainText(`This page needs the role “${c.needs}” or a higher one.`);
            await expect(page).toHaveTitle('Not allowed – clockd site console');
            expect(asked).toEqual([]);
            await expectAccessible(page);
            if (c.role === 'viewer' && c.page === 'users')
                await page.screenshot({ path: screenshotPath('not-allowed-en.png') });
        } finally {
            await removeUser(user.name);
        }
    });
}
