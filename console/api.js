// The console's one way to the API of the server it came from: JSON in and
// out under /api/v1, the session's cookie sent along.

// No answer at all: the server is down, or the network between.
export class Unreachable extends Error {}

// The answer's status, its JSON body (null when it has none) and its headers.
export async function send(method, path, body) {
    const request = { method, credentials: 'same-origin', cache: 'no-store', headers: {} };
    if (body !== undefined) {
        request.headers['Content-Type'] = 'application/json';
        request.body = JSON.stringify(body);
    }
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
    return { status: response.status, data, headers: response.headers };
}
