// Hash routes (#/login, #/terminals/01): the page of the address in <main>,
// its title in the window's, and the focus on the page's first field or its
// heading, so that a keyboard starts there and a screen reader says where it is.
import { onLanguageChange, t } from './i18n.js';

const routes = [];
let fallbackPage = null;
let container = null;
let shown = null;

// A page is a module with `title` (a text's key) and `render(params)`, which
// gives the page's element; params holds the pattern's :name segments.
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

// The route and parameters of a path ("terminals/01"); null when none takes it.
function match(path) {
    const segments = path.split('/');
    for (const { segments: pattern, page } of routes) {
        if (pattern.length !== segments.length)
            continue;
        const params = {};
        const taken = pattern.every((part, i) => {
            if (part.startsWith(':')) {
                params[part.slice(1)] = segments[i];
                return segments[i] !== '';
            }
            return part === segments[i];
        });
        if (taken)
            return { page, params };
    }
    return null;
}

function pathOfAddress() {
    const raw = location.hash.replace(/^#\/?/, '');
    try {
        return decodeURIComponent(raw);
    } catch {
        return raw; // a broken %-escape: no route takes it
    }
}

function retitle() {
    if (shown)
        document.title = t(shown.title) + ' – ' + t('app.name');
}

function show() {
    const found = match(pathOfAddress());
    shown = found ? found.page : fallbackPage;
    const element = shown.render(found ? found.params : {});
    container.replaceChildren(element);
    retitle();
    const first = element.querySelector('[autofocus]') ?? element.querySelector('h1');
    first?.focus();
}

// Shows the page of the address now and at each change of it; an address
// without a route (#/ or none) goes to home.
export function start(main, home) {
    container = main;
    onLanguageChange(retitle);
    window.addEventListener('hashchange', show);
    if (pathOfAddress() === '')
        history.replaceState(null, '', '#/' + home);
    show();
}
