// What a login may not do, asked by the console's own page with its session
// (fetch, as the pages ask): every operation of the API's description
// (GET /api/v1/openapi.json) whose x-role is above the login's role is
// refused 403, and every change without the session's CSRF token is refused
// 403, changing nothing. The tables are made from the description the server
// gives, so that an operation added to it is asked here at once.
import { addUser, logInAs, newPassword, removeUser, uniqueName, userNames } from '../support/accounts.js';
import { askFromPage, csrfOf, expect, test } from '../support/console.js';

test.use({ locale: 'en-US' });

const kRank = { viewer: 1, operator: 2, admin: 3 };

// Every operation the description lists: method, path, x-role and the body it
// takes (the first content type it names, and its example if it has one).
async function describedOperations(page) {
    const described = await askFromPage(page, 'GET', '/api/v1/openapi.json');
    expect(described.status, 'GET /api/v1/openapi.json').toBe(200);
    const operations = [];
    for (const [path, item] of Object.entries(described.data.paths))
        for (const [method, operation] of Object.entries(item)) {
            if (typeof operation !== 'object' || !operation.responses)
                continue;
            const [type, content] = Object.entries(operation.requestBody?.content ?? {})[0] ?? [];
            operations.push({ method: method.toUpperCase(), path, role: operation['x-role'], type,
                              example: content?.example });
        }
    return operations;
}

// A request of the operation as a case of this file sends it: {terminal} a
// terminal of the site, any other name in the path one that no case uses; a
// JSON body its example with every name made unique and every password new
// (kept as a secret: a refusal must log none), else an empty object.
function requestOf(operation, terminal, madeNames) {
    const path = operation.path.replace(/\{(\w+)\}/g, (_, name) => {
        if (name === 'terminal')
            return encodeURIComponent(terminal);
        const made = uniqueName('nobody');
        madeNames.push(made);
        return made;
    });
    if (!operation.type)
        return { path };
    if (operation.type !== 'application/json') {
        const body = typeof operation.example === 'string' ? operation.example : '';
        return { path, type: operation.type, body };
    }
    const body = { ...(operation.example ?? {}) };
    for (const key of Object.keys(body)) {
        if (key === 'password')
            body[key] = newPassword();
        else if (key === 'name' || key === 'user') {
            body[key] = uniqueName('nobody');
            madeNames.push(body[key]);
        }
    }
    return { path, type: 'application/json', body: JSON.stringify(body) };
}

function said(operation, answer) {
    return `${operation.method} ${operation.path}: ${answer.status} ${JSON.stringify(answer.data)}`;
}

async function aTerminal(page) {
    const terminals = await askFromPage(page, 'GET', '/api/v1/terminals');
    expect(terminals.status).toBe(200);
    expect(terminals.data.terminals.length, 'the site has terminals').toBeGreaterThan(0);
    return terminals.data.terminals[0].terminal;
}

// Roles below the highest: each has operations above it.
for (const role of ['viewer', 'operator']) {
    test(`a login as ${role} is refused every operation above the role with 403`, async ({ page }) => {
        const user = await addUser(`roles-${role}`, role);
        try {
            await page.goto('/');
            await logInAs(page, user);
            const csrf = await csrfOf(page);
            const terminal = await aTerminal(page);
            const described = await describedOperations(page);
            const above = described.filter((o) => o.role && kRank[o.role] > kRank[role]);
            expect(above.length, `operations above ${role}`).toBeGreaterThan(0);
            const madeNames = [];
            const wrong = [];
            for (const operation of above) {
                const request = requestOf(operation, terminal, madeNames);
                const answer = await askFromPage(page, operation.method, request.path, { ...request, csrf });
                const expected = `this needs the ${operation.role} role`;
                if (answer.status !== 403 || answer.data?.error !== expected)
                    wrong.push(said(operation, answer));
            }
            expect(wrong, `answers other than 403 "this needs the ROLE role"`).toEqual([]);
            // Still logged in, and no user of the refused requests was made.
            expect((await askFromPage(page, 'GET', '/api/v1/session')).status).toBe(200);
            const names = await userNames();
            expect(madeNames.filter((n) => names.includes(n))).toEqual([]);
        } finally {
            await removeUser(user.name);
        }
    });
}

test('a change without the session\'s CSRF token is refused with 403 and changes nothing', async ({ page }) => {
    // An admin may make every change: a refusal here is the token's.
    const user = await addUser('roles-csrf', 'admin');
    try {
        await page.goto('/');
        await logInAs(page, user);
        const terminal = await aTerminal(page);
        const described = await describedOperations(page);
        const changes = described.filter((o) => o.role && !['GET', 'HEAD'].includes(o.method));
        expect(changes.map((o) => `${o.method} ${o.path}`)).toContain('POST /api/v1/users');
        const madeNames = [];
        const wrong = [];
        for (const operation of changes) {
            const request = requestOf(operation, terminal, madeNames);
            const answer = await askFromPage(page, operation.method, request.path, request);
            if (answer.status !== 403 || answer.data?.error !== 'the X-CSRF-Token header is missing or wrong')
                wrong.push(said(operation, answer));
        }
        expect(wrong, 'answers other than 403 for the missing CSRF token').toEqual([]);
        // The logout among them ended nothing; no user was made.
        expect((await askFromPage(page, 'GET', '/api/v1/session')).status).toBe(200);
        const names = await userNames();
        expect(names).toContain(user.name);
        expect(madeNames.filter((n) => names.includes(n))).toEqual([]);
    } finally {
        await removeUser(user.name);
    }
});
