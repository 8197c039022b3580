// Users of the site the cases run against, made as an administrator makes
// them: `clockd user add NAME --role ROLE --config FILE`, the password on
// standard input. Each password is random and made here, so no case knows
// another's and none is ever a built-in one; each is kept in the file the
// test run's last check reads (no log line or audit row may hold it).
import { execFile } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { keepSecret, site } from './console.js';

function run(args, input) {
    return new Promise((resolve, reject) => {
        const child = execFile(site.clockd, [...args, '--config', site.config], { timeout: 30_000 },
                               (error, stdout, stderr) => {
                                   if (error)
                                       reject(new Error(`clockd ${args.join(' ')}: ${error.message}\n${stderr}`));
                                   else
                                       resolve(stdout);
                               });
        child.stdin.end(input);
    });
}

// A name no other case uses: the case's own prefix and a random suffix.
export function uniqueName(prefix) {
    return `${prefix}-${randomBytes(4).toString('hex')}`;
}

// A new random password, kept as a secret.
export function newPassword() {
    const password = randomBytes(18).toString('base64url');
    keepSecret(password);
    return password;
}

// A new user of role with a random password; names are made unique, so that
// parallel cases never meet.
export async function addUser(prefix, role) {
    const name = uniqueName(prefix);
    const password = newPassword();
    await run(['user', 'add', name, '--role', role], password + '\n');
    return { name, password, role };
}

export async function removeUser(name) {
    await run(['user', 'remove', name]);
}

// The names of the site's users, as `clockd user list` shows them.
export async function userNames() {
    const listed = await run(['user', 'list']);
    return listed.split('\n').slice(1).map((line) => line.split(/\s+/)[0]).filter((name) => name);
}

// Logs in through the login page and waits for the page it leads to. The
// session's cookie is kept as a secret.
export async function logInAs(page, user, texts = { user: 'User name', password: 'Password', submit: 'Log in' }) {
    await page.getByLabel(texts.user).fill(user.name);
    await page.getByLabel(texts.password).fill(user.password);
    await page.getByRole('button', { name: texts.submit }).click();
    await page.waitForURL((url) => !url.hash.startsWith('#/login'));
    for (const cookie of await page.context().cookies())
        if (cookie.name === 'clockd_session')
            keepSecret(cookie.value);
}
