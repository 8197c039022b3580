// Hash routes (#/login, #/terminals/01): the page of the address in <main>,
// its title in the window's, and the focus on the page's first field or its
// heading, so that a keyboard starts there and a screen reader says where it is.
// A page that needs a login (its `role`) is shown only to a login of that
// role or a higher one: without a login the address leads to the login page,
// which comes back to it.
import { query, Unreachable } from './api.js';
import { dismissQuestions } from './dialog.js';
import { el } from './dom.js';
import { localize, onLanguageChange, t } from './i18n.js';
import { allows, load } from './session.js';

const routes = [];
let fallbackPage = null;
let container = null;
let shown = null;
let leaving = []; // what the page shown asked to be done when it goes
let showing = 0; // the latest show(): an older one that ends late shows nothing
let loginPath = 'login';
let homePath = '';

// A page is a module with `title` (a text's key), `render(params, page)`,
// which gives the page's element (params holds the pattern's :name
// segments; page.onLeave(fn) has fn called when another page replaces it),
// and `role`, the least role it is for (none: shown to everyone).
export function route(pattern, page) {
    routes.push({ segments: pattern.split('/'), page });
}

// The page of an address no route takes.
export function fallback(page) {
    fallbackPage = page;
}

export function go(path) {
    location.hash = '#/' + path;
}

// The path of the address now ("terminals/01").
export function currentPath() {
    return pathOfAddress();
}

// The parameters after the page's path in the address ("terminals?state=offline").
export function currentQuery() {
    return new URLSearchParams(location.hash.split('?')[1] ?? '');
}

// Keeps what a page shows (a filter, a sort, a search) in the query of its
// address, the parameters with a value only, without showing the page again:
// a reload, a link and the login's way back then open it as it is now.
// newStep: a new step of the browser's history, so that the way back shows
// the one before again (a search made); else the step now is rewritten (a
// filter as it is typed).
export function keepQuery(parameters, { newStep = false } = {}) {
    const path = location.hash.replace(/^#\/?/, '').split('?')[0];
    const target = '#/' + path + query(parameters);
    if (!newStep)
        history.replaceState(history.state, '', target);
    else if (location.hash !== target)
        history.pushState(null, '', target);
}

// The address after a login: the page that sent the browser to the login,
// else home.
export function afterLogin(home) {
    const next = currentQuery().get('next');
    go(next && !next.startsWith(loginPath) ? next : home);
}

// The route and parameters of a path ("terminals/01"); null when none takes
// it. Each segment is decoded after the split, so that a name holding "/"
// (written "%2F") stays one segment.
function match(path) {
    const segments = path.split('?')[0].split('/').map(decodeSegment);
    for (const { segments: pattern, page } of routes) {
        if (pattern.length !== segments.length)
            continue;
        const params = {};
        const taken = pattern.every((part, i) => {
            if (part.startsWith(':')) {
                params[part.slice(1)] = segments[i];
                return segments[i] !== '' && segments[i] !== null;
            }
            return part === segments[i];
        });
        if (taken)
            return { page, params };
    }
    return null;
}

// null for a broken %-escape, which no route takes.
function decodeSegment(segment) {
    try {
        return decodeURIComponent(segment);
    } catch {
        return null;
    }
}

// The address after "#/", as it is written (its segments still encoded).
function pathOfAddress() {
    return location.hash.replace(/^#\/?/, '');
}

function retitle() {
    if (shown)
        document.title = t(shown.title) + ' – ' + t('app.name');
}

// A page made here: the role it needs is missing, or the server is away.
function notice(titleKey, textKey, args) {
    return {
        title: titleKey,
        render: () =>
            el('section', { class: 'card', 'aria-labelledby': 'notice-heading' },
               localize(el('h1', { id: 'notice-heading', tabindex: '-1' }), titleKey),
               localize(el('p'), textKey, args)),
    };
}

async function pageFor(found) {
    if (!found)
        return { page: fallbackPage, params: {} };
    if (!found.page.role)
        return found;
    let login;
    try {
        login = await load();
    } catch (failure) {
        if (!(failure instanceof Unreachable))
            throw failure;
        return { page: notice('shell.unreachableTitle', 'shell.unreachableText'), params: {} };
    }
    if (!login) {
        // The home page is where a login leads anyway.
        const wanted = pathOfAddress();
        history.replaceState(null, '', '#/' + loginPath + (wanted === homePath ? '' : '?next=' + encodeURIComponent(wanted)));
        return { page: match(loginPath).page, params: {} };
    }
    if (!allows(found.page.role))
        return {
            page: notice('shell.forbiddenTitle', 'shell.forbiddenText', { role: t('role.' + found.page.role) }),
            params: {},
        };
    return found;
}

async function show() {
    const mine = ++showing;
    const { page, params } = await pageFor(match(pathOfAddress()));
    if (mine !== showing)
        return;
    for (const done of leaving.splice(0))
        done();
    dismissQuestions();
    shown = page;
    const element = page.render(params, { onLeave: (done) => leaving.push(done) });
    container.replaceChildren(element);
    retitle();
    const first = element.querySelector('[autofocus]') ?? element.querySelector('h1');
    first?.focus();
}

// Shows the page of the address again (after a login or logout).
export function reshow() {
    return show();
}

// Shows the page of the address now and at each change of it; an address
// without a route (#/ or none) goes to home.
export function start(main, home, login) {
    container = main;
    loginPath = login;
    homePath = home;
    onLanguageChange(retitle);
    window.addEventListener('hashchange', show);
    if (pathOfAddress() === '')
        history.replaceState(null, '', '#/' + home);
    show();
}
