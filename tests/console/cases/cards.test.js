// The cards' page on the site's clockd: a CSV file of a kind compared with
// the terminals chosen (a job followed terminal by terminal, its difference
// shown for each), then pushed after a question, which changes those
// terminals' lists as clocksim holds them; a replace; what the page says for
// the refusals and failures of the API (stood in for where the server cannot
// be brought to give them); axe-core's verdict on each state.
import { randomInt } from 'node:crypto';
import { addUser, logInAs, removeUser } from '../support/accounts.js';
import { control } from '../support/clocksim.js';
import { expect, expectAccessible, screenshotPath, test } from '../support/console.js';

const kCsv = 'card,pwd6,pwd4,right2,readers\n80000001,,,01,01\n80000002,123456,1234,02,0102\n';

function csvFile(text = kCsv) {
    return { name: 'cards.csv', mimeType: 'text/csv', buffer: Buffer.from(text) };
}

// A job as GET /api/v1/jobs/{id} gives it, of the terminals given.
function job(action, terminals, extra = {}) {
    const ended = terminals.filter((t) => t.state === 'done' || t.state === 'failed');
    const failed = terminals.filter((t) => t.state === 'failed');
    return {
        id: action === 'diff' ? '5f0c2a9e41d3b788' : '9a41c3f07b2e5d16',
        action,
        kind: 'door',
        replace: false,
        entries: 2,
        state: ended.length < terminals.length ? 'running' : failed.length ? 'failed' : 'done',
        by: 'user:otto',
        started_at: '2027-01-03T08:20:00+08:00',
        ended_at: null,
        progress: { terminals: terminals.length, finished: ended.length, failed: failed.length },
        terminals,
        ...extra,
    };
}

const first = { terminal: 'HX00000001', entry: '01,127.0.0.1,8000' };
const second = { terminal: 'HX00000002', entry: '02,127.0.0.1,8000' };
const differs = {
    missing: [{ where: 'line 2', key: '80000001' }],
    missing_count: 1,
    different: [{ where: 'line 3', key: '80000002', file: '80000002,123456,1234,02,0102', terminal: '80000002,,,01,01' }],
    different_count: 1,
    agrees: false,
    count: 4,
    more: 3,
};
const pushed = { kind: 'door', entries: 2, failed: [], failed_count: 0, complete: true, added: 1, changed: 1, unchanged: 0 };

// The job's answers stood in for: the start's, then each look's in turn
// (the last one again after them). Gives the requests made.
async function answerJobs(page, action, start, looks) {
    const asked = { starts: [], looks: 0 };
    await page.route(`**/api/v1/cards/${action}?*`, (route) => {
        asked.starts.push(route.request());
        return route.fulfill({ status: start.status ?? 202, contentType: 'application/json',
                               body: JSON.stringify(start.body) });
    });
    await page.route(`**/api/v1/jobs/${action === 'diff' ? '5f0c2a9e41d3b788' : '9a41c3f07b2e5d16'}`, (route) => {
        const look = looks[Math.min(asked.looks++, looks.length - 1)];
        return route.fulfill({ status: look.status ?? 200, contentType: 'application/json',
                               body: JSON.stringify(look.body) });
    });
    return asked;
}

let operator;
test.beforeAll(async () => {
    operator = await addUser('cards', 'operator');
});
test.afterAll(async () => {
    await removeUser(operator.name);
});

async function openPage(page) {
    await page.goto('/#/cards');
    await logInAs(page, operator);
    await expect(page.getByRole('heading', { level: 1 })).toHaveText('Card lists of the terminals');
}

async function compare(page, text) {
    await page.getByLabel('Card list (CSV file)').setInputFiles(csvFile(text));
    await page.getByRole('button', { name: 'Compare' }).click();
}

// Door cards of no other case, as a CSV file.
function newCards(count) {
    const cards = Array.from({ length: count }, () => String(randomInt(10_000_000, 99_999_999)));
    const lines = cards.map((card, i) => (i % 2 ? `${card},123456,1234,02,0102` : `${card},,,01,01`));
    return { cards, csv: ['card,pwd6,pwd4,right2,readers', ...lines].join('\n') + '\n' };
}

// The door cards a terminal holds, as clocksim's control socket lists them.
async function doorCardsOf(id) {
    const [lines] = await control(`get ${id} cards`);
    return lines.filter((line) => line.startsWith('card 0 ')).map((line) => line.slice('card 0 '.length).split(',')[0]);
}

test.describe('on the site', () => {
    test.use({ locale: 'en-US' });

    test('a comparison shows what a push would do, then the push changes the terminals chosen', async ({ page }) => {
        await openPage(page);
        const { cards, csv } = newCards(2);
        const starts = [];
        page.on('request', (request) => {
            if (/\/api\/v1\/cards\/(diff|push)\?/.test(request.url()))
                starts.push(request);
        });
        await page.getByLabel('Kind', { exact: true }).selectOption('door');
        await expect(page.getByText('first line: card,pwd6,pwd4,right2,readers')).toBeVisible();
        await page.getByLabel(/^01 · /).check();
        await page.getByLabel(/^03 · /).check();
        const push = page.getByRole('button', { name: 'Push to the terminals' });
        await expect(push).toBeDisabled();
        await compare(page, csv);

        const comparison = page.getByRole('region', { name: 'Comparison' });
        await expect(comparison.getByRole('status')).toHaveText('Done: all 2 terminals ended.');
        await expect(comparison.getByRole('progressbar')).toHaveAttribute('value', '2');
        const terminals = comparison.getByRole('listitem');
        await expect(terminals).toHaveCount(2);
        for (const [i, id] of [[0, '01'], [1, '03']]) {
            const terminal = terminals.nth(i);
            await expect(terminal.getByRole('heading')).toHaveText(new RegExp(`^${id} · HX[0-9A-F]{8} done$`));
            await expect(terminal).toContainText(/A push adds 2 and changes 0(\.|; the terminal holds \d+ more)/);
            await expect(terminal.getByRole('table', { name: 'To add (2)' }).getByRole('row')).toHaveText(
                ['In the fileCard or number', `line 2${cards[0]}`, `line 3${cards[1]}`]);
        }
        // The file as it is, as text/csv, of the kind and terminals chosen, with the session's CSRF token.
        expect(starts).toHaveLength(1);
        expect(starts[0].headers()['content-type']).toBe('text/csv');
        expect(starts[0].headers()['x-csrf-token']).toBeTruthy();
        expect(starts[0].postData()).toBe(csv);
        const url = new URL(starts[0].url());
        expect(url.searchParams.get('kind')).toBe('door');
        expect(url.searchParams.getAll('terminal')).toHaveLength(2);
        for (const id of ['01', '02', '03'])
            expect(await doorCardsOf(id)).not.toContain(cards[0]);
        await expectAccessible(page);
        await page.screenshot({ path: screenshotPath('cards-diff-en.png'), fullPage: true });

        // Asked first: Cancel (by Enter on it) and Escape push nothing.
        await expect(push).toBeEnabled();
        await push.click();
        const dialog = page.getByRole('dialog', { name: 'Push to the terminals?' });
        await expect(dialog).toContainText('The file’s 2 door cards go to the 2 terminals chosen');
        await expect(dialog.getByRole('button', { name: 'Cancel' })).toBeFocused();
        await expectAccessible(page);
        await page.screenshot({ path: screenshotPath('cards-confirm-en.png') });
        await page.keyboard.press('Enter');
        await expect(dialog).toBeHidden();
        await expect(push).toBeFocused();
        await page.keyboard.press('Enter');
        await expect(dialog).toBeVisible();
        await page.keyboard.press('Escape');
        await expect(dialog).toBeHidden();
        expect(starts).toHaveLength(1);

        await push.click();
        await dialog.getByRole('button', { name: 'Push', exact: true }).click();
        const pushing = page.getByRole('region', { name: 'Push', exact: true });
        await expect(pushing.getByRole('status')).toHaveText('Done: all 2 terminals ended.');
        await expect(pushing.getByRole('listitem')).toHaveText(
            [/^01 · .*Added 2, changed 0, unchanged 0, failed 0\.$/, /^03 · .*Added 2, changed 0, unchanged 0, failed 0\.$/]);
        expect(starts).toHaveLength(2);
        expect(starts[1].postData()).toBe(csv);
        expect(new URL(starts[1].url()).searchParams.get('replace')).toBeNull();
        for (const id of ['01', '03'])
            expect(await doorCardsOf(id)).toEqual(expect.arrayContaining(cards));
        expect(await doorCardsOf('02')).not.toContain(cards[0]);

        // Compared again, they hold the file.
        await compare(page, csv);
        await expect(comparison.getByRole('status')).toHaveText('Done: all 2 terminals ended.');
        await expect(comparison.getByRole('listitem')).toHaveText(
            [/Agrees with the file\.|adds 0 and changes 0/, /Agrees with the file\.|adds 0 and changes 0/]);
        await expect(comparison.getByRole('table')).toHaveCount(0);
    });

    test('a replace leaves the terminal holding exactly the file’s list', async ({ page }) => {
        await openPage(page);
        const before = newCards(3);
        const after = newCards(1);
        await page.getByLabel(/^02 · /).check();
        const push = page.getByRole('button', { name: 'Push to the terminals' });
        const dialog = page.getByRole('dialog', { name: 'Push to the terminals?' });
        const pushing = page.getByRole('region', { name: 'Push', exact: true });
        await compare(page, before.csv);
        await push.click();
        await dialog.getByRole('button', { name: 'Push', exact: true }).click();
        await expect(pushing.getByRole('status')).toHaveText('Done: all 1 terminals ended.');
        expect(await doorCardsOf('02')).toEqual(expect.arrayContaining(before.cards));

        await page.getByLabel(/^Replace when pushing:/).check();
        await compare(page, after.csv);
        await expect(page.getByRole('region', { name: 'Comparison' }).getByRole('listitem'))
            .toContainText(/A push adds 1 and changes 0; the terminal holds [1-9]\d* more/);
        await push.click();
        await expect(dialog).toContainText('The door cards list of the 1 terminals chosen is emptied first');
        await dialog.getByRole('button', { name: 'Push', exact: true }).click();
        await expect(pushing.getByRole('status')).toHaveText('Done: all 1 terminals ended.');
        await expect(pushing.getByRole('listitem')).toContainText('Emptied, 1 of 1 registered; the terminal counts 1.');
        expect(await doorCardsOf('02')).toEqual(after.cards);
    });

    test('an empty file with a replace is refused at the replace, and nothing is emptied', async ({ page }) => {
        await openPage(page);
        const { cards, csv } = newCards(1);
        await page.getByLabel(/^04 · /).check();
        const push = page.getByRole('button', { name: 'Push to the terminals' });
        const dialog = page.getByRole('dialog', { name: 'Push to the terminals?' });
        await compare(page, csv);
        await push.click();
        await dialog.getByRole('button', { name: 'Push', exact: true }).click();
        await expect(page.getByRole('region', { name: 'Push', exact: true }).getByRole('status'))
            .toHaveText('Done: all 1 terminals ended.');

        await page.getByLabel(/^Replace when pushing:/).check();
        await compare(page, 'card,pwd6,pwd4,right2,readers\n');
        await expect(page.getByRole('region', { name: 'Comparison' }).getByRole('status'))
            .toHaveText('Done: all 1 terminals ended.');
        await push.click();
        await expect(dialog).toContainText('then the file’s 0 are registered');
        await dialog.getByRole('button', { name: 'Push', exact: true }).click();
        await expect(page.getByRole('alert')).toHaveText(
            'The file is empty: a replace would empty the terminals’ list. Nothing was pushed.');
        await expect(page.getByLabel(/^Replace when pushing:/)).toHaveAttribute('aria-invalid', 'true');
        expect(await doorCardsOf('04')).toContain(cards[0]);
    });

    test('a kind or terminals changed after the comparison are compared again before a push', async ({ page }) => {
        await openPage(page);
        await page.getByLabel(/^01 · /).check();
        await compare(page, newCards(1).csv);
        await expect(page.getByRole('region', { name: 'Comparison' }).getByRole('status'))
            .toHaveText('Done: all 1 terminals ended.');
        const push = page.getByRole('button', { name: 'Push to the terminals' });
        await expect(push).toBeEnabled();
        await page.getByLabel('Kind', { exact: true }).selectOption('attendance');
        await expect(push).toBeDisabled();
        await expect(page.getByText('Compare first, then push')).toBeVisible();
        await page.getByLabel('Kind', { exact: true }).selectOption('door');
        await expect(push).toBeEnabled();
        await page.getByLabel(/^02 · /).check();
        await expect(push).toBeDisabled();
        // A file chosen again is compared again, even the same one.
        await page.getByLabel(/^02 · /).uncheck();
        await expect(push).toBeEnabled();
        await page.getByLabel('Card list (CSV file)').setInputFiles(csvFile());
        await expect(push).toBeDisabled();
    });
});

test.describe('with the jobs stood in for', () => {
    test.use({ locale: 'en-US' });

    test('a job\'s terminals are shown as they go, a failed one with why', async ({ page }) => {
        await openPage(page);
        const asked = await answerJobs(page, 'diff',
                                       { body: job('diff', [{ ...first, state: 'running', error: '', result: null },
                                                            { ...second, state: 'queued', error: '', result: null }]) },
                                       [{ body: job('diff', [{ ...first, state: 'done', error: '', result: differs },
                                                             { ...second, state: 'running', error: '', result: null }]) },
                                        { body: job('diff', [{ ...first, state: 'done', error: '', result: differs },
                                                             { ...second, state: 'failed', error: 'not reached: no answer',
                                                               result: null }]) }]);
        await page.getByLabel('Kind', { exact: true }).selectOption('door');
        await expect(page.getByText('first line: card,pwd6,pwd4,right2,readers')).toBeVisible();
        await page.getByLabel(/^02 · /).check();
        const push = page.getByRole('button', { name: 'Push to the terminals' });
        await expect(push).toBeDisabled();
        await compare(page);

        const status = page.getByRole('status');
        await expect(status).toHaveText('Running: 1 of 2 terminals ended, 0 failed.');
        await expect(status).toHaveText('Ended: 1 of 2 terminals failed.');
        await expect(page.getByRole('progressbar')).toHaveAttribute('value', '2');
        const terminals = page.getByRole('region', { name: 'Comparison' }).getByRole('listitem');
        await expect(terminals).toHaveCount(2);
        await expect(terminals.nth(0).getByRole('heading')).toHaveText('01 · HX00000001 done');
        await expect(terminals.nth(0)).toContainText(
            'A push adds 1 and changes 1; the terminal holds 3 more that the file has not (removed only by a replace).');
        const toAdd = terminals.nth(0).getByRole('table', { name: 'To add (1)' });
        await expect(toAdd.getByRole('row').nth(1)).toHaveText('line 280000001');
        const toChange = terminals.nth(0).getByRole('table', { name: 'To change (1)' });
        await expect(toChange.getByRole('row').nth(1).getByRole('cell')).toHaveText(
            ['line 3', '80000002', '80000002,123456,1234,02,0102', '80000002,,,01,01']);
        await expect(terminals.nth(1).getByRole('heading')).toHaveText('02 · HX00000002 failed');
        await expect(terminals.nth(1)).toContainText('not reached: no answer');
        await expect(push).toBeEnabled();

        // The file as it is, as text/csv, of the kind and terminals chosen, with the session's CSRF token.
        expect(asked.starts).toHaveLength(1);
        const start = asked.starts[0];
        expect(start.method()).toBe('POST');
        expect(start.headers()['content-type']).toBe('text/csv');
        expect(start.headers()['x-csrf-token']).toBeTruthy();
        expect(start.postData()).toBe(kCsv);
        const url = new URL(start.url());
        expect(url.searchParams.get('kind')).toBe('door');
        expect(url.searchParams.getAll('terminal')).toHaveLength(1);
        await expectAccessible(page);
        await page.screenshot({ path: screenshotPath('cards-diff-failed-en.png'), fullPage: true });
    });
});

// What the page says for each answer that is no job: the server's own where
// a file brings it about, else stood in for.
const refusals = [
    {
        name: 'a file whose header is not the kind’s (400 on body)',
        csv: 'card,name\n80000001,Ann\n',
        text: 'The file was refused: line 1: the first line must be the header card,pwd6,pwd4,right2,readers ' +
              '(--kind door)',
        field: 'Card list (CSV file)',
    },
    {
        name: 'a file over 4 MiB (413)',
        csv: 'card,pwd6,pwd4,right2,readers\n' + '80000001,,,01,01\n'.repeat(270_000),
        text: 'The file is over 4 MiB and was refused.',
        field: 'Card list (CSV file)',
    },
    {
        name: 'a terminal no longer listed (404)',
        answer: { status: 404, body: { error: 'no such terminal on the device list', field: 'terminal' } },
        text: 'A terminal chosen is no longer on the device list: reload the page and choose again.',
    },
    {
        name: 'too many jobs (503)',
        answer: { status: 503, body: { error: '16 card jobs are running; start this one when one has ended' } },
        text: 'The server cannot start this now: 16 card jobs are running; start this one when one has ended',
    },
    {
        name: 'no connection',
        answer: 'no connection',
        text: 'The server cannot be reached: check the network and try again.',
    },
];

test.describe('a comparison refused', () => {
    test.use({ locale: 'en-US' });

    for (const r of refusals) {
        test(`for ${r.name} says so${r.field ? ' at its field' : ''}`, async ({ page }) => {
            await openPage(page);
            if (r.answer === 'no connection')
                await page.route('**/api/v1/cards/diff?*', (route) => route.abort('connectionrefused'));
            else if (r.answer)
                await answerJobs(page, 'diff', r.answer, []);
            await compare(page, r.csv);
            await expect(page.getByRole('alert')).toHaveText(r.text);
            if (r.field) {
                await expect(page.getByLabel(r.field)).toHaveAttribute('aria-invalid', 'true');
                await expect(page.getByLabel(r.field)).toBeFocused();
            }
            await expect(page.getByRole('button', { name: 'Push to the terminals' })).toBeDisabled();
            await expect(page.getByRole('button', { name: 'Compare' })).not.toHaveAttribute('aria-disabled');
            await expectAccessible(page);
        });
    }

    test('without a file is not sent', async ({ page }) => {
        await openPage(page);
        const asked = await answerJobs(page, 'diff', { body: {} }, []);
        await page.getByRole('button', { name: 'Compare' }).click();
        await expect(page.getByRole('alert')).toHaveText('Choose a CSV file first.');
        await expect(page.getByLabel('Card list (CSV file)')).toBeFocused();
        expect(asked.starts).toHaveLength(0);
    });

    test('by a job the server forgot (404 on the job) says to compare again', async ({ page }) => {
        await openPage(page);
        await answerJobs(page, 'diff', { body: job('diff', [{ ...first, state: 'running', error: '', result: null }]) },
                         [{ status: 404, body: { error: 'no such job', field: 'id' } }]);
        await compare(page);
        await expect(page.getByRole('alert')).toHaveText(
            'The server no longer knows this job (it may have restarted, HTTP 404): compare again.');
        await expect(page.getByRole('button', { name: 'Push to the terminals' })).toBeDisabled();
    });
});

test.describe('in Chinese', () => {
    test.use({ locale: 'zh-CN' });

    test('the comparison is said in the window’s words and axe-core finds nothing serious', async ({ page }) => {
        await page.goto('/#/cards');
        await logInAs(page, operator, { user: '用户名', password: '密码', submit: '登录' });
        await expect(page.getByRole('heading', { level: 1 })).toHaveText('授权卡登记');
        await answerJobs(page, 'diff', { body: job('diff', [{ ...first, state: 'done', error: '', result: differs },
                                                            { ...second, state: 'done', error: '',
                                                              result: { ...differs, missing: [], missing_count: 0,
                                                                        different: [], different_count: 0,
                                                                        more: 0, agrees: true } }]) }, []);
        await page.getByLabel('卡片清单（CSV 文件）').setInputFiles(csvFile());
        await page.getByRole('button', { name: '比较' }).click();
        await expect(page.getByRole('status')).toHaveText('完成：2 台设备都已结束。');
        const terminals = page.getByRole('region', { name: '比较结果' }).getByRole('listitem');
        await expect(terminals.nth(0)).toContainText('写入时添加 1 条，更改 1 条；设备另有 3 条不在文件中');
        await expect(terminals.nth(0).getByRole('table', { name: '将添加 （共 1 条）' })).toContainText('第 2 行');
        await expect(terminals.nth(1)).toContainText('与文件一致。');
        await expectAccessible(page);
        await page.screenshot({ path: screenshotPath('cards-diff-zh-CN.png'), fullPage: true });
    });
});
