// The archive's swipes: a search by swipe time, card and terminal, its
// results a page at a time by the API's cursor (GET /api/v1/records), the
// search kept in the address, and the same swipes as the CSV of clockctl
// export (GET /api/v1/records.csv), downloaded with the session's cookie.
import { query, send } from '../api.js';
import { el } from '../dom.js';
import { siteTime } from '../format.js';
import { describe, field, limitChoice, markRefused, message, say, unreadable } from '../forms.js';
import { localize } from '../i18n.js';
import { Pager, readPage } from '../pager.js';
import { currentQuery, keepQuery } from '../router.js';

export const title = 'records.title';
export const role = 'viewer';

const kLimits = [20, 50, 100, 500, 1000];
const kDefaultLimit = 100;
const kFilters = ['from', 'to', 'card', 'terminal'];

// Amounts and balances come in tenths.
function tenths(value) {
    return typeof value === 'number' ? (value / 10).toFixed(1) : '';
}

function cell(text, className) {
    return el('td', className ? { class: className } : {}, text === null || text === undefined ? '' : String(text));
}

function row(record) {
    const time = record.swiped_at ? cell(siteTime(record.swiped_at))
                                  : el('td', {}, localize(el('span', { class: 'muted' }), 'records.noTime'));
    return el('tr', {}, time, cell(record.card), cell(record.clock_id, 'number'),
              el('td', {}, record.terminal, el('br'), el('span', { class: 'muted' }, record.entry)),
              cell(record.flag, 'number'), cell(record.trade_type, 'number'), cell(tenths(record.amount), 'number'),
              cell(tenths(record.balance), 'number'), cell(record.serial_no, 'number'));
}

function heading(key, numeric = false) {
    return localize(el('th', { scope: 'col', class: numeric ? 'number' : null }), key);
}

// The terminals a search can name, offered as the field is typed in.
function offerTerminals(list) {
    send('GET', 'terminals').then((answer) => {
        if (answer.status !== 200 || !answer.data)
            return;
        const known = answer.data.terminals.filter((t) => t.state !== 'unknown');
        list.replaceChildren(...known.map((t) => el('option', { value: t.terminal }, `${t.entry}`)));
    }, () => {}); // without the list the field takes any text all the same
}

export function render() {
    const controls = {
        from: el('input', { type: 'datetime-local', step: '1', name: 'from' }),
        to: el('input', { type: 'datetime-local', step: '1', name: 'to' }),
        card: el('input', { name: 'card', autocomplete: 'off', spellcheck: 'false' }),
        terminal: el('input', { name: 'terminal', autocomplete: 'off', spellcheck: 'false', list: 'records-terminals' }),
    };
    const asked = currentQuery();
    const limit = limitChoice(kLimits, kDefaultLimit, asked.get('limit'), 'records.perPage');
    const terminals = el('datalist', { id: 'records-terminals' });
    const submit = localize(el('button', { type: 'submit', class: 'primary' }), 'records.search');
    const problem = message('alert', 'records-problem');
    for (const control of Object.values(controls))
        describe(control, 'records-problem');
    const form = el('form', { class: 'filters', novalidate: true, 'aria-labelledby': 'records-heading' },
                    field('records-from', 'records.from', controls.from),
                    field('records-to', 'records.to', controls.to, 'records.toHint'),
                    field('records-card', 'term.card', controls.card),
                    field('records-terminal', 'records.terminal', controls.terminal, 'records.terminalHint'),
                    field('records-limit', 'records.limit', limit), el('div', { class: 'field actions' }, submit),
                    terminals);

    const status = message('status', 'records-status');
    const body = el('tbody');
    const table = el('table', { class: 'list records', hidden: true },
                     localize(el('caption', { class: 'visually-hidden' }), 'records.caption'),
                     el('thead', {}, el('tr', {}, heading('term.swipeTime'), heading('term.card'),
                                        heading('term.terminal', true), heading('records.terminal'),
                                        heading('term.flag', true), heading('term.type', true),
                                        heading('term.amount', true), heading('term.balance', true),
                                        heading('term.serial', true))),
                     body);
    const csv = localize(el('a', { class: 'button', download: 'records.csv', href: '#', hidden: true }),
                         'records.csv');

    // The search of the results shown (what the CSV takes), and its page size.
    let shown = {};
    let shownLimit = kDefaultLimit;

    const fetchPage = (cursor) => readPage('records', { ...shown, after: cursor, limit: shownLimit }, 'records');
    const showPage = (page, index) => {
        if (page.failed) {
            refused(page);
            return;
        }
        markRefused(controls, null);
        say(problem);
        body.replaceChildren(...page.items.map(row));
        table.hidden = page.items.length === 0;
        csv.hidden = false;
        if (page.items.length === 0)
            say(status, 'records.none');
        else
            say(status, 'records.shown', {
                page: index + 1,
                first: index * shownLimit + 1,
                last: index * shownLimit + page.items.length,
            });
    };
    const pager = new Pager(fetchPage, showPage, 'records.pages');

    // A refusal said at its field, in words.
    const refused = (page) => {
        say(status);
        body.replaceChildren();
        table.hidden = true;
        csv.hidden = true;
        if (page.unreachable) {
            say(problem, 'records.unreachable');
            return;
        }
        const { status: code, data } = page.answer;
        const name = data?.field;
        if (code === 400 && name in controls) {
            markRefused(controls, name);
            if (name === 'to' && data.error === 'not after from')
                say(problem, 'records.refused.range');
            else
                say(problem, 'records.refused.' + name, {}, data.error);
            controls[name].focus();
        } else if (code === 400 && name === 'after') {
            say(problem, 'records.cursorGone');
        } else {
            say(problem, 'shell.failed', { status: code });
        }
    };

    const search = () => {
        shown = {};
        for (const name of kFilters)
            shown[name] = controls[name].value.trim();
        shownLimit = Number(limit.value);
        csv.href = '/api/v1/records.csv' + query(shown);
        say(status, 'shell.loading');
        return pager.first();
    };

    form.addEventListener('submit', (event) => {
        event.preventDefault();
        const halfTyped = unreadable(controls);
        if (halfTyped) {
            markRefused(controls, halfTyped);
            say(problem, 'records.incomplete.' + halfTyped);
            controls[halfTyped].focus();
            return;
        }
        const parameters = {};
        for (const name of kFilters)
            parameters[name] = controls[name].value.trim();
        keepQuery({ ...parameters, limit: limit.value === String(kDefaultLimit) ? '' : limit.value }, { newStep: true });
        search();
    });

    // The search of the address: shown at once (none: the oldest swipes).
    for (const name of kFilters)
        controls[name].value = asked.get(name) ?? '';
    offerTerminals(terminals);
    search();

    return el('section', { class: 'wide', 'aria-labelledby': 'records-heading' },
              localize(el('h1', { id: 'records-heading', tabindex: '-1' }), 'records.heading'), form, problem,
              el('div', { class: 'results-bar' }, status, csv), el('div', { class: 'table-scroll', tabindex: '0', role: 'region', 'aria-labelledby': 'records-heading' }, table),
              pager.element);
}
