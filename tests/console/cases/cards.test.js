// The cards' page: a CSV file of a kind compared with the terminals (a job
// followed terminal by terminal, its difference shown for each), then pushed
// after a question; what it says for the refusals and failures of the API;
// and axe-core's verdict on each state.
import { addUser, logInAs, removeUser } from '../support/accounts.js';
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

test.describe('with the jobs stood in for', () => {
    test.use({ locale: 'en-US' });

    test('a comparison shows each terminal as it goes, then its difference, and opens the push', async ({ page }) => {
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
        await page.screenshot({ path: screenshotPath('cards-diff-en.png'), fullPage: true });
    });

    test('the push asks first: Cancel and Escape send nothing, Push sends the file compared', async ({ page }) => {
        await openPage(page);
        await answerJobs(page, 'diff', { body: job('diff', [{ ...first, state: 'done', error: '', result: differs }]) }, []);
        await compare(page);
        await expect(page.getByRole('status')).toHaveText('Done: all 1 terminals ended.');
        const pushes = await answerJobs(page, 'push',
                                        { body: job('push', [{ ...first, state: 'running', error: '', result: null }]) },
                                        [{ body: job('push', [{ ...first, state: 'done', error: '', result: pushed }]) }]);
        const push = page.getByRole('button', { name: 'Push to the terminals' });

        await push.click();
        const dialog = page.getByRole('dialog', { name: 'Push to the terminals?' });
        await expect(dialog).toContainText('The file’s 2 door cards go to every terminal of the device list');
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
        expect(pushes.starts).toHaveLength(0);

        // A replace is asked about as such; the file read at the comparison is what goes.
        await page.getByLabel('Card list (CSV file)').setInputFiles(csvFile(kCsv));
        await page.getByLabel(/^Replace when pushing:/).check();
        await expect(push).toBeDisabled(); // a file chosen again is compared again
        await compare(page);
        await expect(push).toBeEnabled();
        await push.click();
        await expect(dialog).toContainText('The door cards list of every terminal of the device list is emptied first');
        await dialog.getByRole('button', { name: 'Push', exact: true }).click();
        await expect(page.getByRole('heading', { name: 'Push', exact: true })).toBeVisible();
        await expect(page.getByRole('status')).toHaveText('Done: all 1 terminals ended.');
        await expect(page.getByRole('region', { name: 'Push', exact: true }).getByRole('listitem'))
            .toContainText('Added 1, changed 1, unchanged 0, failed 0.');
        expect(pushes.starts).toHaveLength(1);
        expect(pushes.starts[0].postData()).toBe(kCsv);
        expect(new URL(pushes.starts[0].url()).searchParams.get('replace')).toBe('true');
        await expectAccessible(page);
    });

    test('a kind or terminals changed after the comparison are compared again before a push', async ({ page }) => {
        await openPage(page);
        await answerJobs(page, 'diff', { body: job('diff', [{ ...first, state: 'done', error: '', result: differs }]) }, []);
        await compare(page);
        const push = page.getByRole('button', { name: 'Push to the terminals' });
        await expect(push).toBeEnabled();
        await page.getByLabel('Kind', { exact: true }).selectOption('attendance');
        await expect(push).toBeDisabled();
        await expect(page.getByText('Compare first, then push')).toBeVisible();
        await page.getByLabel('Kind', { exact: true }).selectOption('door');
        await expect(push).toBeEnabled();
        await page.getByLabel(/^01 · /).check();
        await expect(push).toBeDisabled();
    });
});

// What the page says for each answer that is no job.
const refusals = [
    {
        name: 'a line of the file refused (400 on body)',
        answer: { status: 400, body: { error: 'line 3: the card number is empty', field: 'body' } },
        text: 'The file was refused: line 3: the card number is empty',
        field: 'Card list (CSV file)',
    },
    {
        name: 'an empty file with a replace (400 on allow_empty)',
        answer: { status: 400, body: { error: 'the list is empty', field: 'allow_empty' } },
        text: 'The file is empty: a replace would empty the terminals’ list. Nothing was pushed.',
        field: /^Replace when pushing:/,
    },
    {
        name: 'a file over 4 MiB (413)',
        answer: { status: 413, body: { error: 'request body too large' } },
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
];

test.describe('a comparison refused', () => {
    test.use({ locale: 'en-US' });

    for (const r of refusals) {
        test(`for ${r.name} says so${r.field ? ' at its field' : ''}`, async ({ page }) => {
            await openPage(page);
            await answerJobs(page, 'diff', r.answer, []);
            await compare(page);
            await expect(page.getByRole('alert')).toHaveText(r.text);
            if (r.field) {
                await expect(page.getByLabel(r.field)).toHaveAttribute('aria-invalid', 'true');
                await expect(page.getByLabel(r.field)).toBeFocused();
            }
            await expect(page.getByRole('button', { name: 'Push to the terminals' })).toBeDisabled();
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
