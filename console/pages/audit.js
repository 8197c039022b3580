// The audit trail (GET /api/v1/audit): every login and every change, newest
// first, a page at a time back by the API's cursor, within a time range; who,
// from which address, when, what with which parameters, and how it went. The
// range and page size kept in the address.
import { el } from '../dom.js';
import { siteTime } from '../format.js';
import { describe, field, limitChoice, markRefused, message, say, unreadable } from '../forms.js';
import { localize } from '../i18n.js';
import { Pager, readPage } from '../pager.js';
import { currentQuery, keepQuery } from '../router.js';

export const title = 'audit.title';
export const role = 'admin';

const kLimits = [50, 100, 500, 1000];
const kDefaultLimit = 100;

// "name=bob, role=viewer", "terminal=[HX1, HX2]": the parameters as they
// were given.
function parametersText(parameters) {
    if (typeof parameters === 'string')
        return parameters;
    const text = (value) => (Array.isArray(value) ? `[${value.map(text).join(', ')}]`
                             : typeof value === 'string' ? value : JSON.stringify(value));
    return Object.entries(parameters).map(([name, value]) => `${name}=${text(value)}`).join(', ');
}

// "ok", "refused: ...", "failed: ...": the word marked, the rest as written.
function outcome(text) {
    if (text === 'ok')
        return localize(el('td', { class: 'outcome outcome-ok' }), 'audit.ok');
    return el('td', { class: 'outcome outcome-' + (text.startsWith('refused') ? 'refused' : 'failed'), lang: 'en' },
              text);
}

function row(entry) {
    return el('tr', {}, el('td', { class: 'nowrap' }, siteTime(entry.at)), el('td', {}, entry.actor),
              el('td', { class: 'nowrap' }, entry.address || '—'), el('td', { class: 'nowrap' }, el('code', {}, entry.action)),
              el('td', { class: 'parameters' }, parametersText(entry.parameters)), outcome(entry.outcome));
}

export function render() {
    const controls = {
        from: el('input', { type: 'datetime-local', step: '1', name: 'from' }),
        to: el('input', { type: 'datetime-local', step: '1', name: 'to' }),
    };
    const asked = currentQuery();
    const limit = limitChoice(kLimits, kDefaultLimit, asked.get('limit'), 'audit.perPage');
    const problem = message('alert', 'audit-problem');
    for (const control of Object.values(controls))
        describe(control, 'audit-problem');
    const form = el('form', { class: 'filters', novalidate: true, 'aria-labelledby': 'audit-heading' },
                    field('audit-from', 'audit.from', controls.from),
                    field('audit-to', 'audit.to', controls.to, 'audit.toHint'),
                    field('audit-limit', 'audit.limit', limit),
                    el('div', { class: 'field actions' },
                       localize(el('button', { type: 'submit', class: 'primary' }), 'audit.show')));
    const status = message('status', 'audit-status');
    const body = el('tbody');
    const column = (key) => localize(el('th', { scope: 'col' }), key);
    const table = el('table', { class: 'list audit', hidden: true },
                     localize(el('caption', { class: 'visually-hidden' }), 'audit.caption'),
                     el('thead', {}, el('tr', {}, column('audit.at'), column('audit.actor'), column('audit.address'),
                                        column('audit.action'), column('audit.parameters'), column('audit.outcome'))),
                     body);

    let shown = {};
    let shownLimit = kDefaultLimit;
    // The first page, read again, is the one first shown, not the entries
    // written since: a new look is a new "Show".
    const fetchPage = async (cursor) => {
        const page = await readPage('audit', { ...shown, before: cursor, limit: shownLimit }, 'entries');
        if (!page.failed && cursor === null && page.items.length)
            page.cursor = page.items[0].id + 1;
        return page;
    };
    const showPage = (page, index) => {
        if (page.failed) {
            say(status);
            body.replaceChildren();
            table.hidden = true;
            const name = page.answer?.data?.field;
            if (page.unreachable) {
                say(problem, 'audit.unreachable');
            } else if (page.answer.status === 400 && name in controls) {
                markRefused(controls, name);
                say(problem, 'audit.refused.' + name, {}, page.answer.data.error);
                controls[name].focus();
            } else {
                say(problem, 'shell.failed', { status: page.answer.status });
            }
            return;
        }
        markRefused(controls, null);
        say(problem);
        body.replaceChildren(...page.items.map(row));
        table.hidden = page.items.length === 0;
        if (page.items.length === 0)
            say(status, 'audit.none');
        else
            say(status, 'audit.shown', {
                page: index + 1,
                first: index * shownLimit + 1,
                last: index * shownLimit + page.items.length,
            });
    };
    const pager = new Pager(fetchPage, showPage, 'audit.pages');

    const show = () => {
        shown = { from: controls.from.value, to: controls.to.value };
        shownLimit = Number(limit.value);
        say(status, 'shell.loading');
        return pager.first();
    };

    form.addEventListener('submit', (event) => {
        event.preventDefault();
        const halfTyped = unreadable(controls);
        if (halfTyped) {
            markRefused(controls, halfTyped);
            say(problem, 'audit.incomplete.' + halfTyped);
            controls[halfTyped].focus();
            return;
        }
        keepQuery({
            from: controls.from.value,
            to: controls.to.value,
            limit: limit.value === String(kDefaultLimit) ? '' : limit.value,
        }, { newStep: true });
        show();
    });

    controls.from.value = asked.get('from') ?? '';
    controls.to.value = asked.get('to') ?? '';
    show();

    return el('section', { class: 'wide', 'aria-labelledby': 'audit-heading' },
              localize(el('h1', { id: 'audit-heading', tabindex: '-1' }), 'audit.heading'), form, problem,
              el('div', { class: 'results-bar' }, status),
              el('div', { class: 'table-scroll', tabindex: '0', role: 'region', 'aria-labelledby': 'audit-heading' },
                 table),
              pager.element);
}
