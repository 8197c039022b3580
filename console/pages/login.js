// The login page: a user name and a password sent to POST /api/v1/session,
// and any refusal said in words the user can act on, not as a status code.
import { send, Unreachable } from '../api.js';
import { el } from '../dom.js';
import { clearText, localize } from '../i18n.js';
import { afterLogin } from '../router.js';
import { loggedIn } from '../session.js';

export const title = 'login.title';

// Where a login leads.
const kAfterLogin = 'terminals';

// The text for an answer that is no login: its key and arguments.
function refusal(status) {
    if (status === 401)
        return ['login.wrong'];
    // No route for the API at all: a clockd of before the console's API
    // (404 from its router, 405 where its files' route takes every path).
    if (status === 404 || status === 405)
        return ['login.noApi'];
    if (status === 429)
        return ['login.tooMany'];
    return ['login.unexpected', { status }];
}

function field(id, key, input) {
    return el('div', { class: 'field' }, localize(el('label', { for: id }), key), input);
}

export function render() {
    const user = el('input', {
        id: 'login-user',
        name: 'user',
        autocomplete: 'username',
        autocapitalize: 'none',
        spellcheck: 'false',
        required: true,
        autofocus: true,
        'aria-describedby': 'login-error',
    });
    const password = el('input', {
        id: 'login-password',
        name: 'password',
        type: 'password',
        autocomplete: 'current-password',
        required: true,
        'aria-describedby': 'login-error',
    });
    // Present from the start, so that a screen reader says each new text.
    const error = el('p', { id: 'login-error', class: 'error', role: 'alert' });
    const submit = localize(el('button', { type: 'submit', class: 'primary' }), 'login.submit');
    const form = el('form', { class: 'login', novalidate: true }, field('login-user', 'login.user', user),
                    field('login-password', 'login.password', password), error, submit);
    let busy = false;

    const say = (key, args) => localize(error, key, args);
    const quiet = () => clearText(error);
    const mark = (input, wrong) => input.setAttribute('aria-invalid', wrong ? 'true' : 'false');

    form.addEventListener('submit', async (event) => {
        event.preventDefault();
        if (busy)
            return;
        const missing = [user, password].filter((input) => input.value === '');
        mark(user, missing.includes(user));
        mark(password, missing.includes(password));
        if (missing.length) {
            say('login.missing');
            missing[0].focus();
            return;
        }
        busy = true;
        submit.setAttribute('aria-disabled', 'true');
        localize(submit, 'login.busy');
        quiet();
        try {
            const answer = await send('POST', 'session', { user: user.value, password: password.value });
            if (answer.status >= 200 && answer.status < 300 && answer.data) {
                loggedIn(answer.data);
                afterLogin(kAfterLogin);
                return;
            }
            const [key, args] = refusal(answer.status);
            say(key, args);
            if (answer.status === 401) {
                password.value = '';
                mark(password, true);
                password.focus();
            }
        } catch (failure) {
            if (!(failure instanceof Unreachable))
                throw failure;
            say('login.unreachable');
        } finally {
            busy = false;
            submit.removeAttribute('aria-disabled');
            localize(submit, 'login.submit');
        }
    });

    return el('section', { class: 'card', 'aria-labelledby': 'login-heading' },
              localize(el('h1', { id: 'login-heading', tabindex: '-1' }), 'login.heading'), form);
}
