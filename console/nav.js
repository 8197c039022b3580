// The navigation bar of a login: the pages its role may open (the one shown
// marked as current), who is logged in, and the logout, which ends the
// session on the server before the console forgets it.
import { send, Unreachable } from './api.js';
import { el } from './dom.js';
import { localize } from './i18n.js';
import { currentPath, go } from './router.js';
import { allows, current, forget, onSessionChange } from './session.js';

// The pages of the bar, each with the least role that may open it.
const kPages = [
    { path: 'terminals', key: 'nav.terminals', role: 'viewer' },
    { path: 'live', key: 'nav.live', role: 'viewer' },
    { path: 'records', key: 'nav.records', role: 'viewer' },
    { path: 'cards', key: 'nav.cards', role: 'operator' },
    { path: 'audit', key: 'nav.audit', role: 'admin' },
    { path: 'users', key: 'nav.users', role: 'admin' },
];

function markCurrent(list) {
    const path = currentPath().split('?')[0];
    for (const link of list.querySelectorAll('a')) {
        const mine = path === link.dataset.path || path.startsWith(link.dataset.path + '/');
        if (mine)
            link.setAttribute('aria-current', 'page');
        else
            link.removeAttribute('aria-current');
    }
}

async function logOut() {
    try {
        await send('DELETE', 'session');
    } catch (failure) {
        if (!(failure instanceof Unreachable))
            throw failure;
        // The server's session then ends with its idle time-out; this
        // browser forgets it now all the same.
    }
    forget();
    go('login');
}

// Fills holder with the bar of the login now, and again at each change of it.
export function bindNavigation(holder) {
    const draw = (login) => {
        if (!login) {
            holder.replaceChildren();
            holder.hidden = true;
            return;
        }
        const list = el('ul', { class: 'nav-pages' },
                        ...kPages.filter((p) => allows(p.role)).map((p) =>
                            el('li', {}, localize(el('a', { href: '#/' + p.path, 'data-path': p.path }), p.key))));
        // The name as it was given, never a text to translate.
        const who = el('span', { class: 'who' }, el('span', { class: 'who-user', title: login.user }, login.user), ' · ',
                       localize(el('span', { class: 'who-role' }), 'role.' + login.role));
        const logout = localize(el('button', { type: 'button', class: 'logout' }), 'nav.logout');
        logout.addEventListener('click', logOut);
        holder.replaceChildren(list, el('span', { class: 'nav-login' }, who, logout));
        holder.hidden = false;
        markCurrent(list);
    };
    window.addEventListener('hashchange', () => markCurrent(holder));
    onSessionChange(draw);
    draw(current());
}
