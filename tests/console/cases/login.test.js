// The login page as served by clockd: its language, its keyboard use, what it
// says for each answer of POST /api/v1/session, and axe-core's verdict.
import { expect, expectAccessible, screenshotPath, test } from '../support/console.js';

const english = {
    lang: 'en',
    heading: 'Log in to the site console',
    user: 'User name',
    password: 'Password',
    submit: 'Log in',
    switchTo: '中文',
    title: 'Log in – clockd site console',
};
const chinese = {
    lang: 'zh-CN',
    heading: '登录站点控制台',
    user: '用户名',
    password: '密码',
    submit: '登录',
    switchTo: 'English',
    title: '登录 – clockd 站点控制台',
};

// Answers of the login (POST of the session's route) stood in for by the browser, so that each
// is seen whatever the server's API can do yet.
async function answerLogin(page, answer) {
    const requests = [];
    await page.route('**/api/v1/session', async (route) => {
        // The console's question whether it is logged in goes to the server.
        if (route.request().method() !== 'POST')
            return route.fallback();
        requests.push(route.request());
        if (answer === 'no connection')
            await route.abort('connectionrefused');
        else if (answer === 200)
            await route.fulfill({ status: 200, contentType: 'application/json',
                                  body: '{"user":"alice","role":"viewer","csrf":"made-up"}' });
        else
            await route.fulfill({ status: answer, contentType: 'application/json', body: '{"error":"refused"}' });
    });
    return requests;
}

async function logIn(page, texts, user, password) {
    await page.getByLabel(texts.user).fill(user);
    await page.getByLabel(texts.password).fill(password);
    await page.getByRole('button', { name: texts.submit }).click();
}

const browserLanguages = [
    { name: 'Chinese of China', locale: 'zh-CN', texts: chinese, screenshot: 'login-zh-CN.png' },
    { name: 'Chinese of Taiwan', locale: 'zh-TW', texts: chinese },
    { name: 'English', locale: 'en-US', texts: english, screenshot: 'login-en.png' },
    { name: 'German', locale: 'de-DE', texts: english },
];
for (const c of browserLanguages) {
    test.describe(`a browser asking for ${c.name}`, () => {
        test.use({ locale: c.locale });

        test('gets the login page in its language, the user name field focused', async ({ page }) => {
            await page.goto('/');
            await expect(page).toHaveURL(/#\/login$/);
            await expect(page.locator('html')).toHaveAttribute('lang', c.texts.lang);
            await expect(page.getByRole('heading', { level: 1 })).toHaveText(c.texts.heading);
            await expect(page).toHaveTitle(c.texts.title);
            await expect(page.getByLabel(c.texts.user)).toBeFocused();
            await expect(page.getByLabel(c.texts.password)).toHaveAttribute('type', 'password');
            await expect(page.getByRole('button', { name: c.texts.switchTo })).toBeVisible();
            if (c.screenshot)
                await page.screenshot({ path: screenshotPath(c.screenshot), fullPage: true });
        });
    });
}

test.describe('the language switch', () => {
    test.use({ locale: 'zh-CN' });

    test('changes every text in place, keeps what was typed and is remembered', async ({ page }) => {
        await answerLogin(page, 401);
        await page.goto('/');
        await logIn(page, chinese, 'alice', 'wrong');
        await expect(page.getByRole('alert')).toHaveText('用户名或密码不对。');
        await page.getByLabel(chinese.user).fill('alice2');

        await page.getByRole('button', { name: chinese.switchTo }).click();
        await expect(page.locator('html')).toHaveAttribute('lang', 'en');
        await expect(page.getByRole('heading', { level: 1 })).toHaveText(english.heading);
        await expect(page).toHaveTitle(english.title);
        await expect(page.getByRole('alert')).toHaveText('Wrong user name or password.');
        await expect(page.getByLabel(english.user)).toHaveValue('alice2');
        await expect(page.getByRole('button', { name: english.switchTo })).toHaveAttribute('lang', 'zh-CN');

        await page.reload();
        await expect(page.getByRole('heading', { level: 1 })).toHaveText(english.heading);

        await page.getByRole('button', { name: english.switchTo }).focus();
        await page.keyboard.press('Enter');
        await expect(page.getByRole('heading', { level: 1 })).toHaveText(chinese.heading);
        await page.keyboard.press('Space');
        await expect(page.getByRole('heading', { level: 1 })).toHaveText(english.heading);
    });
});

test.describe('the keyboard alone', () => {
    test.use({ locale: 'en-US' });

    test('goes through the fields in order with a visible focus and logs in with Enter', async ({ page }) => {
        const requests = await answerLogin(page, 401);
        await page.goto('/');
        const user = page.getByLabel(english.user);
        const password = page.getByLabel(english.password);
        const submit = page.getByRole('button', { name: english.submit });
        await expect(user).toBeFocused();
        await page.keyboard.type('alice');
        await page.keyboard.press('Tab');
        await expect(password).toBeFocused();
        await page.keyboard.type('secret');
        await page.keyboard.press('Tab');
        await expect(submit).toBeFocused();
        // The ring of :focus-visible, not the browser's default that a style could hide.
        await expect(submit).toHaveCSS('outline-style', 'solid');
        await expect(submit).toHaveCSS('outline-width', '3px');
        await page.keyboard.press('Shift+Tab');
        await expect(password).toBeFocused();
        await expect(password).toHaveCSS('outline-style', 'solid');

        await page.keyboard.press('Enter');
        await expect(page.getByRole('alert')).toHaveText('Wrong user name or password.');
        expect(requests).toHaveLength(1);
        // The password is typed again; the name stays.
        await expect(password).toBeFocused();
        await expect(password).toHaveValue('');
        await expect(password).toHaveAttribute('aria-invalid', 'true');
        await expect(user).toHaveValue('alice');
    });
});

test.describe('a login', () => {
    test.use({ locale: 'en-US' });

    test('sends the user name and password as JSON to POST /api/v1/session', async ({ page }) => {
        const requests = await answerLogin(page, 401);
        await page.goto('/');
        await logIn(page, english, 'alice', 'pa ss"wörd');
        await expect(page.getByRole('alert')).toBeVisible();
        expect(requests).toHaveLength(1);
        expect(requests[0].method()).toBe('POST');
        expect(requests[0].headers()['content-type']).toBe('application/json');
        expect(requests[0].postDataJSON()).toEqual({ user: 'alice', password: 'pa ss"wörd' });
    });

    test('without a name or password is not sent and says what is missing', async ({ page }) => {
        const requests = await answerLogin(page, 401);
        await page.goto('/');
        await page.getByLabel(english.password).fill('secret');
        await page.getByRole('button', { name: english.submit }).click();
        await expect(page.getByRole('alert')).toHaveText('Enter your user name and password.');
        await expect(page.getByLabel(english.user)).toBeFocused();
        await expect(page.getByLabel(english.user)).toHaveAttribute('aria-invalid', 'true');
        await expect(page.getByLabel(english.password)).toHaveAttribute('aria-invalid', 'false');
        expect(requests).toHaveLength(0);
    });

    test('that is taken leads to the terminals', async ({ page }) => {
        await answerLogin(page, 200);
        // The made-up login has no cookie the server knows.
        await page.route('**/api/v1/terminals', (route) =>
            route.fulfill({ status: 200, contentType: 'application/json', body: '{"terminals":[]}' }));
        await page.route('**/api/v1/records/hourly', (route) =>
            route.fulfill({ status: 200, contentType: 'application/json',
                            body: '{"from":null,"to":null,"terminal":null,"hours":[]}' }));
        await page.goto('/');
        await logIn(page, english, 'alice', 'secret');
        await expect(page).toHaveURL(/#\/terminals$/);
    });

    const refusals = [
        { name: 'wrong password (401)', answer: 401, text: 'Wrong user name or password.' },
        { name: 'a clockd without the API (404)', answer: 404, text: /has no console API.*upgrade clockd/ },
        { name: 'a clockd whose files take the path (405)', answer: 405, text: /has no console API/ },
        { name: 'locked after failures (429)', answer: 429, text: /Too many failed logins/ },
        { name: 'a server fault (500)', answer: 500, text: /unexpected answer \(HTTP 500\)/ },
        { name: 'no connection', answer: 'no connection', text: /cannot be reached/ },
    ];
    for (const r of refusals) {
        test(`refused for ${r.name} says so and can be tried again`, async ({ page }) => {
            const requests = await answerLogin(page, r.answer);
            await page.goto('/');
            await logIn(page, english, 'alice', 'secret');
            await expect(page.getByRole('alert')).toHaveText(r.text);
            await expect(page).toHaveURL(/#\/login$/);
            await expect(page.getByRole('button', { name: english.submit })).not.toHaveAttribute('aria-disabled');
            await page.getByLabel(english.password).fill('secret');
            await page.getByRole('button', { name: english.submit }).click();
            await expect.poll(() => requests.length).toBe(2);
        });
    }

    test('refused by the real server shows why', async ({ page }) => {
        await page.goto('/');
        await logIn(page, english, 'nobody', 'not-a-password');
        // Wrong name (401), or a clockd without the API yet.
        await expect(page.getByRole('alert')).toHaveText(/Wrong user name or password\.|has no console API/);
    });
});

test.describe('axe-core', () => {
    for (const c of [
        { locale: 'zh-CN', texts: chinese },
        { locale: 'en-US', texts: english },
    ]) {
        test.describe(`in ${c.texts.lang}`, () => {
            test.use({ locale: c.locale });

            test('finds nothing serious on the login page, also with a refusal shown', async ({ page }) => {
                await answerLogin(page, 401);
                await page.goto('/');
                await expect(page.getByRole('heading', { level: 1 })).toHaveText(c.texts.heading);
                await expectAccessible(page);
                await logIn(page, c.texts, 'alice', 'wrong');
                await expect(page.getByRole('alert')).not.toBeEmpty();
                await expectAccessible(page);
                await page.screenshot({ path: screenshotPath(`login-refused-${c.texts.lang}.png`), fullPage: true });
            });
        });
    }
});

test.describe('an address of no page', () => {
    test.use({ locale: 'en-US' });

    test('says so, focuses its heading and leads to the login', async ({ page }) => {
        await page.goto('/#/nowhere/at/all');
        const heading = page.getByRole('heading', { level: 1 });
        await expect(heading).toHaveText('No such page');
        await expect(heading).toBeFocused();
        await expectAccessible(page);
        await page.getByRole('link', { name: 'Go to the login' }).click();
        await expect(page.getByLabel(english.user)).toBeFocused();
    });
});
