// Users of the site the cases run against, made as an administrator makes
// them: `clockd user add NAME --role ROLE --config FILE`, the password on
// standard input. Each password is random and made here, so no case knows
// another's and none is ever a built-in one.
import { execFile } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { site } from './console.js';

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

// A new user of role with a random password; names are made unique by the
// case's own prefix and a random suffix, so that parallel cases never meet.
export async function addUser(prefix, role) {
    const name = `${prefix}-${randomBytes(4).toString('hex')}`;
    const password = randomBytes(18).toString('base64url');
    await run(['user', 'add', name, '--role', role], password + '\n');
    return { name, password, role };
}

export async function removeUser(name) {
    await run(['user', 'remove', name]);
}

// Logs in through the login page and waits for the page it leads to.
export async function logInAs(page, user, texts = { user: 'User name', password: 'Password', submit: 'Log in' }) {
    await page.getByLabel(texts.user).fill(user.name);
    await page.getByLabel(texts.password).fill(user.password);
    await page.getByRole('button', { name: texts.submit }).click();
    await page.waitForURL((url) => !url.hash.startsWith('#/login'));
}
