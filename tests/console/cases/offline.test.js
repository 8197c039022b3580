// A terminal whose endpoint stops answering, as the terminals page shows it:
// offline once the site's offline_after has passed without an answer, online
// again once it answers. The terminal is the site's stoppable one
// (site.stoppable, alone on its endpoint), silenced through clocksim's
// control socket (fault ENDPOINT noanswer: requests are taken, no reply goes
// out), so that the other cases running beside keep their terminals.
import { addUser, logInAs, removeUser } from '../support/accounts.js';
import { askFromPage, control, expect, milliseconds, site, siteSetting, test } from '../support/console.js';

test.use({ locale: 'en-US' });

const offlineAfter = milliseconds(siteSetting('collect', 'offline_after'));
// The bound of each wait for a state: the site's own time, the page's
// refresh (10 s), and a minute more for a loaded machine.
const patience = offlineAfter + 10_000 + 60_000;

// The terminals page, which reads the list again every 10 s, until the
// terminal's row says the state: one load of the page, then a wait on the
// page itself, so that a slow load on a loaded machine (the sanitizer
// build) costs no try of its own.
async function expectState(page, terminal, state) {
    await page.reload();
    const row = page.getByRole('row').filter({ hasText: terminal });
    await expect(row.getByText(state, { exact: true }), `${terminal} ${state} on the terminals page`)
        .toBeVisible({ timeout: patience });
}

test('a terminal that stops answering shows offline after offline_after, online once it answers', async ({ page }) => {
    test.setTimeout(3 * patience);
    const [, host, port] = site.stoppable.split(',');
    const endpoint = `${host}:${port}`;
    const user = await addUser('offline', 'viewer');
    let silenced = false;
    try {
        await page.goto('/');
        await logInAs(page, user);
        await expect(page).toHaveURL(/#\/terminals$/);
        const listed = await askFromPage(page, 'GET', '/api/v1/terminals');
        expect(listed.status).toBe(200);
        const terminal = listed.data.terminals.find((t) => t.entry === site.stoppable)?.terminal;
        expect(terminal, `${site.stoppable} in GET /api/v1/terminals`).toBeTruthy();
        await expectState(page, terminal, 'online');

        await control(`fault ${endpoint} noanswer`);
        silenced = true;
        await expectState(page, terminal, 'offline');

        await control(`fault ${endpoint} none`);
        silenced = false;
        await expectState(page, terminal, 'online');
    } finally {
        if (silenced)
            await control(`fault ${endpoint} none`);
        await removeUser(user.name);
    }
});
