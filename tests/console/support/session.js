// Requests of a case made as the browser's login makes them: the page's own
// cookies, and for a change the session's CSRF token.
export async function csrfOf(page) {
    const answer = await page.request.get('/api/v1/session');
    return (await answer.json()).csrf;
}

// A change (POST, DELETE) of the page's login; its answer.
export async function changeAs(page, method, path, data) {
    return page.request.fetch('/api/v1/' + path, {
        method,
        headers: { 'X-CSRF-Token': await csrfOf(page) },
        ...(data === undefined ? {} : { data }),
    });
}
