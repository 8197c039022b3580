// The terminals: every one of the site with its state, as
// GET /api/v1/terminals gives them.
import { send } from '../api.js';
import { el } from '../dom.js';
import { localize } from '../i18n.js';

export const title = 'terminals.title';
export const role = 'viewer';

function row(terminal) {
    return el('tr', {}, el('td', {}, terminal.terminal), el('td', {}, terminal.entry),
              el('td', {}, localize(el('span'), 'terminals.state.' + terminal.state)));
}

export function render() {
    const status = localize(el('p', { role: 'status' }), 'shell.loading');
    const body = el('tbody');
    const table = el('table', { class: 'list' },
                     el('thead', {}, el('tr', {}, localize(el('th', { scope: 'col' }), 'term.terminal'),
                                        localize(el('th', { scope: 'col' }), 'terminals.entry'),
                                        localize(el('th', { scope: 'col' }), 'terminals.state'))),
                     body);
    send('GET', 'terminals').then((answer) => {
        if (answer.status !== 200) {
            localize(status, 'shell.failed', { status: answer.status });
            return;
        }
        body.replaceChildren(...answer.data.terminals.map(row));
        localize(status, 'terminals.count', { count: answer.data.terminals.length });
    });
    return el('section', { 'aria-labelledby': 'terminals-heading' },
              localize(el('h1', { id: 'terminals-heading', tabindex: '-1' }), 'terminals.heading'), status, table);
}
