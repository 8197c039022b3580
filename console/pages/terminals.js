// The terminals of the site from GET /api/v1/terminals: every one with its
// state, offline first, filtered and sorted as the address says
// (#/terminals?state=offline&q=gate&sort=drift&dir=desc), and read again
// every 10 s. A row is built once per terminal and changed in place only
// where its terminal changed, and the rows are moved only when their order
// changed, so that a thousand of them stay fluent and neither the focus nor
// the scroll moves. Above them the swipes per hour of the last day.
import { send, Unreachable } from '../api.js';
import { hourlyChart } from '../chart.js';
import { el } from '../dom.js';
import { count, deviceNumber, drift, siteTime } from '../format.js';
import { clearText, localize } from '../i18n.js';
import { currentQuery, keepQuery } from '../router.js';

export const title = 'terminals.title';
export const role = 'viewer';

const kRefreshMs = 10_000;
const kChartEvery = 6; // refreshes of the list: the chart once a minute
// The states in the order of the state column, offline first.
const kStates = ['offline', 'unknown', 'online'];

const collator = new Intl.Collator(undefined, { sensitivity: 'base' });
const timeValue = (text) => (text ? Date.parse(text) : null);

// The columns: the text of each header and what its sort orders by (null
// sorts last either way).
const kColumns = [
    { key: 'terminal', label: 'terminals.col.terminal', value: (t) => t.terminal, text: true },
    { key: 'clock_id', label: 'term.terminal', value: (t) => t.clock_id },
    { key: 'state', label: 'terminals.state', value: (t) => kStates.indexOf(t.state) },
    { key: 'since', label: 'terminals.since', value: (t) => timeValue(t.since) },
    { key: 'last_swipe', label: 'terminals.lastSwipe', value: (t) => timeValue(t.last_swipe) },
    { key: 'records_held', label: 'terminals.recordsHeld', value: (t) => t.records_held, number: true },
    // By how far the clock is off, whichever way.
    {
        key: 'drift',
        label: 'terminals.drift',
        value: (t) => (t.clock_drift_s === null ? null : Math.abs(t.clock_drift_s)),
        number: true,
    },
    { key: 'version', label: 'term.version', value: (t) => t.version || null, text: true },
];
const kDefaultSort = 'state';

function compareValues(a, b, text) {
    if (a === null || a === undefined)
        return b === null || b === undefined ? 0 : 1;
    if (b === null || b === undefined)
        return -1;
    return text ? collator.compare(a, b) : a - b;
}

// The page's link of a terminal.
export function terminalHref(name) {
    return '#/terminals/' + encodeURIComponent(name);
}

function setText(node, text) {
    if (node.textContent !== text)
        node.textContent = text;
}

// One terminal's row, its cells made once and their texts set again only
// when the terminal's JSON changed.
class Row {
    constructor() {
        this.link = el('a');
        this.entry = el('span', { class: 'row-entry' });
        this.id = el('td');
        this.badge = el('span', { class: 'state' });
        this.error = el('span', { class: 'row-error' });
        this.since = el('td', { class: 'time' });
        this.lastSwipe = el('td', { class: 'time' });
        this.held = el('td', { class: 'number' });
        this.drift = el('td', { class: 'number' });
        this.version = el('td', { class: 'version' });
        this.element = el('tr', {}, el('th', { scope: 'row' }, this.link, this.entry), this.id,
                          el('td', {}, this.badge, this.error), this.since, this.lastSwipe, this.held, this.drift,
                          this.version);
        this.json = '';
    }

    update(terminal, json) {
        if (json === this.json)
            return;
        this.json = json;
        this.data = terminal;
        this.sortValues = Object.fromEntries(kColumns.map((c) => [c.key, c.value(terminal)]));
        this.haystack = [terminal.terminal, terminal.entry, terminal.version, terminal.last_error]
            .join('\n')
            .toLowerCase();
        // Only what shows differently is written: the times of a poll
        // change every row's JSON, and an untouched cell costs no layout.
        setText(this.link, terminal.terminal);
        const href = terminalHref(terminal.terminal);
        if (this.link.getAttribute('href') !== href)
            this.link.setAttribute('href', href);
        // The entry only where the name is not the entry itself.
        setText(this.entry, terminal.entry !== terminal.terminal ? terminal.entry : '');
        setText(this.id, deviceNumber(terminal.clock_id));
        if (this.badge.dataset.i18n !== 'terminals.state.' + terminal.state) {
            this.badge.className = 'state state-' + terminal.state;
            localize(this.badge, 'terminals.state.' + terminal.state);
        }
        setText(this.error, terminal.last_error ?? '');
        setText(this.since, siteTime(terminal.since));
        setText(this.lastSwipe, siteTime(terminal.last_swipe));
        setText(this.held, count(terminal.records_held));
        setText(this.drift, drift(terminal.clock_drift_s));
        setText(this.version, terminal.version || '—');
    }
}

function field(id, key, control) {
    return el('div', { class: 'field' }, localize(el('label', { for: id }), key), control);
}

export function render(params, page) {
    const asked = currentQuery();
    const view = {
        q: asked.get('q') ?? '',
        state: kStates.includes(asked.get('state')) ? asked.get('state') : '',
        sort: kColumns.some((c) => c.key === asked.get('sort')) ? asked.get('sort') : kDefaultSort,
        descending: asked.get('dir') === 'desc',
    };

    const filter = el('input', { id: 'terminals-filter', type: 'search', autocomplete: 'off', spellcheck: 'false' });
    filter.value = view.q;
    const stateSelect = el('select', { id: 'terminals-state' },
                           localize(el('option', { value: '' }), 'terminals.state.all'),
                           ...kStates.map((s) => localize(el('option', { value: s }), 'terminals.state.' + s)));
    stateSelect.value = view.state;
    const shownStatus = localize(el('p', { class: 'list-count', role: 'status' }), 'shell.loading');
    const problem = el('p', { class: 'error', role: 'alert' });
    const none = localize(el('p', { class: 'list-empty', hidden: true }), 'terminals.none');

    const headers = kColumns.map((column) => {
        const button = el('button', { type: 'button', class: 'sort' }, localize(el('span'), column.label),
                          el('span', { class: 'sort-mark', 'aria-hidden': 'true' }));
        button.addEventListener('click', () => {
            view.descending = view.sort === column.key ? !view.descending : false;
            view.sort = column.key;
            show();
        });
        return { column, th: el('th', { scope: 'col', class: column.number ? 'number' : null }, button) };
    });
    const body = el('tbody');
    const table = el('table', { class: 'list terminals', 'aria-labelledby': 'terminals-heading' },
                     el('thead', {}, el('tr', {}, ...headers.map((h) => h.th))), body);

    const rows = new Map(); // by terminal
    let displayed = [];
    let loaded = false;

    const order = (a, b) => {
        const column = kColumns.find((c) => c.key === view.sort);
        const first = compareValues(a.sortValues[view.sort], b.sortValues[view.sort], column.text);
        if (first !== 0)
            return view.descending ? -first : first;
        return compareValues(a.sortValues.state, b.sortValues.state) ||
               collator.compare(a.data.terminal, b.data.terminal);
    };

    // The rows the filter takes, in the sort's order, and the address that
    // says so.
    function show() {
        // The arrow beside the sorted header is the style's, from aria-sort.
        for (const { column, th } of headers) {
            if (column.key === view.sort)
                th.setAttribute('aria-sort', view.descending ? 'descending' : 'ascending');
            else
                th.removeAttribute('aria-sort');
        }
        keepQuery({
            state: view.state,
            q: view.q,
            sort: view.sort === kDefaultSort ? '' : view.sort,
            dir: view.descending ? 'desc' : '',
        });
        if (!loaded)
            return;
        const q = view.q.trim().toLowerCase();
        const shown = [];
        for (const row of rows.values())
            if ((!view.state || row.data.state === view.state) && (!q || row.haystack.includes(q)))
                shown.push(row);
        shown.sort(order);
        if (shown.length !== displayed.length || shown.some((row, i) => row !== displayed[i])) {
            // Moving a row takes the focus from a link in it: given back.
            const focused = document.activeElement;
            body.replaceChildren(...shown.map((row) => row.element));
            if (focused && focused !== document.activeElement && body.contains(focused))
                focused.focus({ preventScroll: true });
            displayed = shown;
        }
        localize(shownStatus, 'terminals.shown', { shown: count(shown.length), count: count(rows.size) });
        none.hidden = shown.length > 0;
    }

    filter.addEventListener('input', () => {
        view.q = filter.value;
        show();
    });
    stateSelect.addEventListener('change', () => {
        view.state = stateSelect.value;
        show();
    });

    function take(terminals) {
        const seen = new Set();
        for (const terminal of terminals) {
            seen.add(terminal.terminal);
            let row = rows.get(terminal.terminal);
            if (!row) {
                row = new Row();
                rows.set(terminal.terminal, row);
            }
            row.update(terminal, JSON.stringify(terminal));
        }
        for (const name of [...rows.keys()])
            if (!seen.has(name))
                rows.delete(name);
        loaded = true;
    }

    const chart = hourlyChart('terminals-chart');
    let stopped = false;
    let timer = null;
    let refreshes = 0;

    async function readChart() {
        try {
            const answer = await send('GET', 'records/hourly');
            if (stopped)
                return;
            if (answer.status === 200 && answer.data)
                chart.show(answer.data.hours);
            else
                chart.failed('shell.failed', { status: answer.status });
        } catch (failure) {
            if (!(failure instanceof Unreachable))
                throw failure;
            chart.failed('shell.unreachableText');
        }
    }

    async function refresh() {
        try {
            const answer = await send('GET', 'terminals');
            if (stopped)
                return;
            if (answer.status === 200 && answer.data) {
                take(answer.data.terminals);
                clearText(problem);
                show();
            } else {
                localize(problem, 'shell.failed', { status: answer.status });
            }
        } catch (failure) {
            if (!(failure instanceof Unreachable))
                throw failure;
            if (!stopped)
                localize(problem, 'shell.unreachableText');
        }
        if (!stopped) {
            if (++refreshes % kChartEvery === 0)
                readChart();
            timer = setTimeout(refresh, kRefreshMs);
        }
    }
    page.onLeave(() => {
        stopped = true;
        clearTimeout(timer);
    });
    refresh();
    readChart();
    show();

    return el('section', { class: 'wide', 'aria-labelledby': 'terminals-heading' },
              localize(el('h1', { id: 'terminals-heading', tabindex: '-1' }), 'terminals.heading'),
              chart.element,
              el('div', { class: 'list-tools' }, field('terminals-filter', 'terminals.filter', filter),
                 field('terminals-state', 'terminals.stateFilter', stateSelect), shownStatus),
              problem, table, none);
}
