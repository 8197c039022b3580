// What a page shows kept in the query of its address (#/records?card=1001),
// so that a reload, a link, the browser's way back and the login's way back
// show it again.
import { query } from './api.js';

// The parameters of the address's query.
export function addressQuery() {
    return new URLSearchParams(location.hash.split('?')[1] ?? '');
}

// The address of path with the parameters that have a value, as a new step
// of the browser's history; the page shown stays (no hashchange), while the
// way back to the step before shows that one again.
export function keepQuery(path, parameters) {
    const target = '#/' + path + query(parameters);
    if (location.hash !== target)
        history.pushState(null, '', target);
}
