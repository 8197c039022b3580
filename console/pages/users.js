// The console's users and the API's tokens, for admins: the users with their
// role, last login and lockout (GET /api/v1/users), one added with a password
// typed twice (POST), one removed after a question (DELETE
// /api/v1/users/{name}) or unlocked (POST .../unlock); the tokens (GET
// /api/v1/tokens), one made (POST: the token shown this once, to copy) or
// removed after a question (DELETE /api/v1/tokens/{name}).
import { send, Unreachable } from '../api.js';
import { confirmChange } from '../dialog.js';
import { el } from '../dom.js';
import { siteTime } from '../format.js';
import { choice, describe, field, markRefused, message, say } from '../forms.js';
import { localize } from '../i18n.js';
import { current } from '../session.js';

export const title = 'users.title';
export const role = 'admin';

const kRoles = ['viewer', 'operator', 'admin'];

// A button whose name says what it acts on ("Remove alice"), the name read
// but not shown beside the button's word.
function actionButton(key, name, className) {
    return el('button', { type: 'button', class: className ?? null }, localize(el('span'), key),
              el('span', { class: 'visually-hidden' }, ' ' + name));
}

function timeOrNever(time) {
    return time ? el('span', {}, siteTime(time)) : localize(el('span', { class: 'muted' }), 'users.never');
}

function column(key) {
    return localize(el('th', { scope: 'col' }), key);
}

// Sends a change; the answer, or null when no answer came (said in problem).
async function change(problem, method, path, body) {
    try {
        return await send(method, path, body);
    } catch (failure) {
        if (!(failure instanceof Unreachable))
            throw failure;
        say(problem, 'users.unreachable');
        return null;
    }
}

// A refusal of a form's request, said at the field it names.
function refused(problem, controls, answer, prefix) {
    const name = answer.data?.field;
    if ((answer.status === 400 || answer.status === 409) && name in controls) {
        markRefused(controls, name);
        say(problem, prefix + name, {}, answer.data.error);
        controls[name].focus();
        return;
    }
    say(problem, 'shell.failed', { status: answer.status });
}

function usersPart(section) {
    const heading = localize(el('h2', { id: 'users-list-heading', tabindex: '-1' }), 'users.listHeading');
    const status = message('status', 'users-status');
    const problem = message('alert', 'users-problem');
    const body = el('tbody');
    const table = el('table', { class: 'list' }, localize(el('caption', { class: 'visually-hidden' }), 'users.caption'),
                     el('thead', {}, el('tr', {}, column('users.name'), column('users.role'),
                                        column('users.created'), column('users.lastLogin'), column('users.lock'),
                                        localize(el('th', { scope: 'col' }), 'users.actions'))),
                     body);
    const me = current()?.user;

    const lockCell = (user) => {
        if (user.locked)
            return localize(el('td', { class: 'locked' }), 'users.lockedUntil', { until: siteTime(user.locked_until) });
        if (user.failed_logins > 0)
            return localize(el('td'), 'users.failures', { count: user.failed_logins });
        return el('td', {}, '—');
    };
    const row = (user) => {
        const actions = el('div', { class: 'row-actions' });
        if (user.locked || user.failed_logins > 0) {
            const unlock = actionButton('users.unlock', user.name);
            unlock.addEventListener('click', () => unlockUser(user.name));
            actions.append(unlock);
        }
        if (user.name === me) {
            actions.append(localize(el('span', { class: 'muted' }), 'users.you'));
        } else {
            const remove = actionButton('users.remove', user.name, 'danger-outline');
            remove.addEventListener('click', () => removeUser(user.name));
            actions.append(remove);
        }
        return el('tr', { 'data-user': user.name }, el('td', {}, user.name),
                  localize(el('td'), 'role.' + user.role), el('td', {}, siteTime(user.created_at)),
                  el('td', {}, timeOrNever(user.last_login)), lockCell(user), el('td', {}, actions));
    };

    const load = async () => {
        const answer = await change(problem, 'GET', 'users');
        if (!answer)
            return;
        if (answer.status !== 200 || !answer.data) {
            say(problem, 'shell.failed', { status: answer.status });
            return;
        }
        body.replaceChildren(...answer.data.users.map(row));
    };
    const done = async (key, name) => {
        await load();
        say(problem);
        say(status, key, { name });
    };

    async function unlockUser(name) {
        const answer = await change(problem, 'POST', 'users/' + encodeURIComponent(name) + '/unlock');
        if (!answer)
            return;
        if (answer.status !== 200) {
            say(problem, answer.status === 404 ? 'users.gone' : 'shell.failed', { status: answer.status, name });
            await load();
            return;
        }
        await done('users.unlocked', name);
        // The button went with the lockout: the focus goes to the row's next one.
        body.querySelector(`tr[data-user="${CSS.escape(name)}"] button`)?.focus();
    }

    async function removeUser(name) {
        const sure = await confirmChange({
            heading: 'users.removeHeading',
            text: 'users.removeText',
            args: { name },
            confirm: 'users.removeYes',
            danger: true,
        });
        if (!sure)
            return;
        const answer = await change(problem, 'DELETE', 'users/' + encodeURIComponent(name));
        if (!answer)
            return;
        if (answer.status !== 204) {
            say(problem, answer.status === 404 ? 'users.gone' : answer.status === 409 ? 'users.notSelf'
                                                                                       : 'shell.failed',
                { status: answer.status, name });
            await load();
            return;
        }
        // The row and its button went: the focus goes to the list.
        await done('users.removed', name);
        heading.focus();
    }

    // Adding a user.
    const controls = {
        name: el('input', { name: 'name', autocomplete: 'off', autocapitalize: 'none', spellcheck: 'false',
                            required: true }),
        role: choice(kRoles, (r) => 'role.' + r, 'viewer'),
        password: el('input', { type: 'password', name: 'password', autocomplete: 'new-password', required: true }),
        again: el('input', { type: 'password', name: 'again', autocomplete: 'new-password', required: true }),
    };
    const addProblem = message('alert', 'users-add-problem');
    for (const control of Object.values(controls))
        describe(control, 'users-add-problem');
    const form = el('form', { class: 'filters pairs', novalidate: true, 'aria-labelledby': 'users-add-heading' },
                    field('users-new-name', 'users.name', controls.name, 'users.nameHint'),
                    field('users-new-role', 'users.role', controls.role),
                    field('users-new-password', 'users.password', controls.password, 'users.passwordHint'),
                    field('users-new-again', 'users.again', controls.again),
                    el('div', { class: 'field actions' },
                       localize(el('button', { type: 'submit', class: 'primary' }), 'users.add')));
    form.addEventListener('submit', async (event) => {
        event.preventDefault();
        const missing = ['name', 'password', 'again'].find((n) => controls[n].value === '');
        if (missing) {
            markRefused(controls, missing);
            say(addProblem, 'users.missing.' + missing);
            controls[missing].focus();
            return;
        }
        if (controls.password.value !== controls.again.value) {
            markRefused(controls, 'again');
            say(addProblem, 'users.notSame');
            controls.again.value = '';
            controls.again.focus();
            return;
        }
        const name = controls.name.value;
        const answer = await change(addProblem, 'POST', 'users',
                                    { name, role: controls.role.value, password: controls.password.value });
        if (!answer)
            return;
        if (answer.status !== 201) {
            refused(addProblem, controls, answer, 'users.refused.');
            return;
        }
        markRefused(controls, null);
        say(addProblem);
        form.reset();
        await done('users.added', name);
        controls.name.focus();
    });

    load();
    return [
        el('section', { 'aria-labelledby': 'users-list-heading' },
           heading, status, problem,
           el('div', { class: 'table-scroll' }, table)),
        el('section', { 'aria-labelledby': 'users-add-heading' },
           localize(el('h2', { id: 'users-add-heading' }), 'users.addHeading'), form, addProblem),
    ];
}

function tokensPart(section) {
    const heading = localize(el('h2', { id: 'tokens-heading', tabindex: '-1' }), 'tokens.heading');
    const status = message('status', 'tokens-status');
    const problem = message('alert', 'tokens-problem');
    const body = el('tbody');
    const table = el('table', { class: 'list' }, localize(el('caption', { class: 'visually-hidden' }), 'tokens.caption'),
                     el('thead', {}, el('tr', {}, column('tokens.name'), column('users.role'),
                                        column('users.created'), column('tokens.lastUsed'),
                                        column('users.actions'))),
                     body);
    const none = localize(el('p', { hidden: true }), 'tokens.none');
    const row = (token) => {
        const remove = actionButton('tokens.remove', token.name, 'danger-outline');
        remove.addEventListener('click', () => removeToken(token.name));
        return el('tr', {}, el('td', {}, token.name), localize(el('td'), 'role.' + token.role),
                  el('td', {}, siteTime(token.created_at)), el('td', {}, timeOrNever(token.last_used)),
                  el('td', {}, el('div', { class: 'row-actions' }, remove)));
    };
    const load = async () => {
        const answer = await change(problem, 'GET', 'tokens');
        if (!answer)
            return;
        if (answer.status !== 200 || !answer.data) {
            say(problem, 'shell.failed', { status: answer.status });
            return;
        }
        body.replaceChildren(...answer.data.tokens.map(row));
        table.hidden = answer.data.tokens.length === 0;
        none.hidden = !table.hidden;
    };

    async function removeToken(name) {
        const sure = await confirmChange({
            heading: 'tokens.removeHeading',
            text: 'tokens.removeText',
            args: { name },
            confirm: 'tokens.removeYes',
            danger: true,
        });
        if (!sure)
            return;
        const answer = await change(problem, 'DELETE', 'tokens/' + encodeURIComponent(name));
        if (!answer)
            return;
        say(problem);
        if (answer.status !== 204)
            say(problem, answer.status === 404 ? 'tokens.gone' : 'shell.failed', { status: answer.status, name });
        else
            say(status, 'tokens.removed', { name });
        await load();
        heading.focus();
    }

    // The new token, shown once with a way to copy it.
    const secret = el('input', { readonly: true, spellcheck: 'false', class: 'secret' });
    const copy = localize(el('button', { type: 'button' }), 'tokens.copy');
    const copied = message('status', 'tokens-copied');
    const fresh = el('div', { class: 'fresh-token', hidden: true, role: 'group', 'aria-labelledby': 'tokens-fresh-heading' },
                     localize(el('h3', { id: 'tokens-fresh-heading' }), 'tokens.freshHeading'),
                     localize(el('p', { id: 'tokens-fresh-hint' }), 'tokens.freshHint'),
                     el('div', { class: 'secret-line' }, field('tokens-secret', 'tokens.secret', secret), copy),
                     copied);
    describe(secret, 'tokens-fresh-hint');
    copy.addEventListener('click', async () => {
        secret.select();
        try {
            await navigator.clipboard.writeText(secret.value);
            say(copied, 'tokens.copied');
        } catch {
            // A browser that lets no page write the clipboard: the text is
            // selected for the keys.
            secret.focus();
            say(copied, 'tokens.copyByKeys');
        }
    });

    const controls = {
        name: el('input', { name: 'name', autocomplete: 'off', autocapitalize: 'none', spellcheck: 'false',
                            required: true }),
        role: choice(kRoles, (r) => 'role.' + r, 'viewer'),
    };
    const addProblem = message('alert', 'tokens-add-problem');
    for (const control of Object.values(controls))
        describe(control, 'tokens-add-problem');
    const form = el('form', { class: 'filters pairs', novalidate: true, 'aria-labelledby': 'tokens-add-heading' },
                    field('tokens-new-name', 'tokens.name', controls.name, 'users.nameHint'),
                    field('tokens-new-role', 'users.role', controls.role),
                    el('div', { class: 'field actions' },
                       localize(el('button', { type: 'submit', class: 'primary' }), 'tokens.add')));
    form.addEventListener('submit', async (event) => {
        event.preventDefault();
        if (controls.name.value === '') {
            markRefused(controls, 'name');
            say(addProblem, 'tokens.missingName');
            controls.name.focus();
            return;
        }
        const name = controls.name.value;
        const answer = await change(addProblem, 'POST', 'tokens', { name, role: controls.role.value });
        if (!answer)
            return;
        if (answer.status !== 201 || !answer.data) {
            refused(addProblem, controls, answer, 'tokens.refused.');
            return;
        }
        markRefused(controls, null);
        say(addProblem);
        form.reset();
        secret.value = answer.data.secret;
        say(copied);
        fresh.hidden = false;
        say(status, 'tokens.added', { name });
        await load();
        secret.focus();
        secret.select();
    });

    load();
    return el('section', { 'aria-labelledby': 'tokens-heading' }, heading,
              localize(el('p', { class: 'intro' }), 'tokens.intro'), status, problem,
              el('div', { class: 'table-scroll' }, table), none,
              el('section', { 'aria-labelledby': 'tokens-add-heading' },
                 localize(el('h3', { id: 'tokens-add-heading' }), 'tokens.addHeading'), form, addProblem, fresh));
}

export function render() {
    const section = el('section', { class: 'wide', 'aria-labelledby': 'users-heading' },
                       localize(el('h1', { id: 'users-heading', tabindex: '-1' }), 'users.heading'));
    section.append(...usersPart(section), tokensPart(section));
    return section;
}
