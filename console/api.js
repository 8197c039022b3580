// The console's one way to the API of the server it came from: JSON in and
// out under /api/v1, the session's cookie sent along, and its CSRF token with
// every request that changes something. An answer of 401 ends the login the
// console knew of, so that the next page asks for a new one.

// No answer at all: the server is down, or the network between.
export class Unreachable extends Error {}

let csrfToken = null;
let onUnauthorized = () => {};

// The token sent as X-CSRF-Token with POST, PUT and DELETE (null: none).
export function useCsrf(token) {
    csrfToken = token;
}

// Called on an answer of 401 to a request made with a login.
export function whenUnauthorized(callback) {
    onUnauthorized = callback;
}

// The answer's status, its JSON body (null when it has none) and its headers.
// options.type sends the body as it is, with that Content-Type (a CSV file).
export async function send(method, path, body, options = {}) {
    const request = { method, credentials: 'same-origin', cache: 'no-store', headers: {} };
    if (options.type !== undefined) {
        request.headers['Content-Type'] = options.type;
        request.body = body;
    } else if (body !== undefined) {
        request.headers['Content-Type'] = 'application/json';
        request.body = JSON.stringify(body);
    }
    if (method !== 'GET' && method !== 'HEAD' && csrfToken)
        request.headers['X-CSRF-Token'] = csrfToken;
    let response;
    try {
        response = await fetch('/api/v1/' + path, request);
    } catch (error) {
        throw new Unreachable(String(error));
    }
    let data = null;
    if ((response.headers.get('Content-Type') ?? '').startsWith('application/json')) {
        try {
            data = await response.json();
        } catch {
            data = null; // a body cut short says no more than its status
        }
    }
    // A wrong password (the login's own 401) is not the end of a login.
    if (response.status === 401 && !(method === 'POST' && path === 'session'))
        onUnauthorized();
    return { status: response.status, data, headers: response.headers };
}

// A query string of the parameters that have a value: "?card=12&limit=100";
// an array's values each as the parameter again ("?terminal=A&terminal=B").
export function query(parameters) {
    const search = new URLSearchParams();
    for (const [name, value] of Object.entries(parameters))
        for (const one of [].concat(value))
            if (one !== undefined && one !== null && one !== '')
                search.append(name, String(one));
    const text = search.toString();
    return text ? '?' + text : '';
}
