// Who is logged in: the user, the role and the session's CSRF token, as
// GET /api/v1/session says (also after a reload of the page), kept until the
// logout or an answer of 401. The pages ask it what the role allows.
import { send, useCsrf } from './api.js';

const kRank = { viewer: 1, operator: 2, admin: 3 };

let known = null; // {user, role, csrf}, or null when nobody is logged in
let asked = false; // the server was asked since the page loaded
const listeners = [];

function tell() {
    for (const listener of listeners)
        listener(known);
}

// Called with the login (or null) at each change of it.
export function onSessionChange(listener) {
    listeners.push(listener);
}

export function current() {
    return known;
}

// The login after a POST /api/v1/session that was taken.
export function loggedIn(session) {
    known = { user: session.user, role: session.role, csrf: session.csrf ?? null };
    asked = true;
    useCsrf(known.csrf);
    tell();
}

// Nobody is logged in any more (a logout, or the server said 401).
export function forget() {
    const had = known !== null;
    known = null;
    asked = true;
    useCsrf(null);
    if (had)
        tell();
}

// The login, asked of the server the first time; null when there is none.
// Throws Unreachable when the server does not answer.
export async function load() {
    if (asked)
        return known;
    const answer = await send('GET', 'session');
    asked = true;
    if (answer.status === 200 && answer.data)
        loggedIn(answer.data);
    else
        forget();
    return known;
}

// The role of the login is at least role ('viewer', 'operator', 'admin').
export function allows(role) {
    return known !== null && (kRank[known.role] ?? 0) >= (kRank[role] ?? Infinity);
}
