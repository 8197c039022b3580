// 实时读记录 for the whole site (#/live): the swipes as they come from the
// event stream GET /api/v1/events?kinds=live,swipe (Server-Sent Events, the
// session's cookie), newest on top, the last 500 kept. A live swipe is shown
// at once and marked stored when its swipe event comes (docs/events.md:
// same terminal, card and swipe time; either may come first). Paused, the
// page keeps what comes and says how many new swipes wait; they are shown on
// resume. The connection's state is said as it changes (the browser
// reconnects by itself, sending the last event's id); the stream is closed
// when the page is left.
import { send, Unreachable } from '../api.js';
import { el } from '../dom.js';
import { count, deviceNumber, siteTime } from '../format.js';
import { clearText, localize } from '../i18n.js';

export const title = 'live.title';
export const role = 'viewer';

export const kMostShown = 500;
const kStream = '/api/v1/events?kinds=live,swipe';

const pairOf = (event) => `${event.terminal}\n${event.card}\n${event.swiped_at}`;

// One swipe's row, made when its first event comes.
function swipeRow(event) {
    const kind = el('span', { class: 'kind' });
    const element = el('tr', {}, el('td', {}, siteTime(event.swiped_at)), el('td', {}, event.card ?? '—'),
                       el('td', {}, deviceNumber(event.clock_id)), el('td', {}, event.terminal),
                       el('td', {}, kind));
    const row = {
        element,
        pair: pairOf(event),
        mark(stored) {
            kind.className = 'kind ' + (stored ? 'kind-stored' : 'kind-live');
            localize(kind, stored ? 'live.stored' : 'live.live');
        },
    };
    row.mark(event.kind === 'swipe');
    return row;
}

export function render(params, page) {
    const connection = localize(el('p', { class: 'connection', role: 'status' }), 'live.connecting');
    const lost = el('p', { class: 'error', role: 'alert' });
    const reconnect = localize(el('button', { type: 'button', hidden: true }), 'live.reconnect');
    const pause = localize(el('button', { type: 'button', class: 'pause', 'aria-pressed': 'false' }), 'live.pause');
    const waiting = el('p', { class: 'waiting', role: 'status' });
    const body = el('tbody');
    const none = localize(el('p', { class: 'list-empty' }), 'live.none');
    const table = el('table', { class: 'list live', 'aria-labelledby': 'live-heading' },
                     el('thead', {}, el('tr', {}, ...['term.swipeTime', 'term.card', 'term.terminal', 'live.terminal',
                                                     'live.kind'].map((key) => localize(el('th', { scope: 'col' }), key)))),
                     body);

    const shown = []; // rows, newest first
    const byPair = new Map(); // rows shown by terminal, card and swipe time
    let paused = false;
    let held = []; // events that came while paused, oldest first
    let heldNew = 0; // of them, those that will be a row of their own
    const heldPairs = new Set();

    // An event whose pair is shown already (a repeat of it too) changes no
    // more than that row's mark.
    function take(event) {
        const known = byPair.get(pairOf(event));
        if (known) {
            // The other half of a pair: a live swipe's record has come, or
            // the live reading of a record that came first.
            if (event.kind === 'swipe')
                known.mark(true);
            return;
        }
        const row = swipeRow(event);
        byPair.set(row.pair, row);
        shown.unshift(row);
        body.prepend(row.element);
        while (shown.length > kMostShown) {
            const gone = shown.pop();
            gone.element.remove();
            byPair.delete(gone.pair);
        }
        none.hidden = true;
    }

    function arrived(message) {
        let event;
        try {
            event = JSON.parse(message.data);
        } catch {
            return; // not an event of the stream's form
        }
        if (paused) {
            const pair = pairOf(event);
            if (!byPair.has(pair) && !heldPairs.has(pair)) {
                heldPairs.add(pair);
                ++heldNew;
            }
            held.push(event);
            if (held.length > kMostShown * 2)
                held.shift();
            localize(waiting, 'live.waiting', { count: count(heldNew) });
            return;
        }
        take(event);
    }

    let source = null;
    let dropped = false; // the connection was lost once: its return is said

    function open() {
        source?.close();
        source = new EventSource(kStream);
        localize(connection, dropped ? 'live.reconnecting' : 'live.connecting');
        reconnect.hidden = true;
        clearText(lost);
        source.addEventListener('open', () => {
            localize(connection, dropped ? 'live.reconnected' : 'live.connected');
            clearText(lost);
        });
        source.addEventListener('error', () => {
            dropped = true;
            if (source.readyState === EventSource.CONNECTING) {
                localize(connection, 'live.reconnecting');
                return;
            }
            // Closed for good: the stream was refused (no login any more, or
            // no stream on this clockd). A lost login leads to the login.
            localize(connection, 'live.closed');
            localize(lost, 'live.lost');
            reconnect.hidden = false;
            send('GET', 'session').catch((failure) => {
                if (!(failure instanceof Unreachable))
                    throw failure;
            });
        });
        for (const kind of ['live', 'swipe'])
            source.addEventListener(kind, arrived);
    }

    pause.addEventListener('click', () => {
        paused = !paused;
        pause.setAttribute('aria-pressed', String(paused));
        localize(pause, paused ? 'live.resume' : 'live.pause');
        if (paused) {
            localize(waiting, 'live.waiting', { count: count(0) });
            return;
        }
        const events = held;
        held = [];
        heldNew = 0;
        heldPairs.clear();
        for (const event of events)
            take(event);
        clearText(waiting);
    });
    reconnect.addEventListener('click', open);
    page.onLeave(() => source?.close());
    open();

    return el('section', { class: 'wide', 'aria-labelledby': 'live-heading' },
              localize(el('h1', { id: 'live-heading', tabindex: '-1' }), 'live.heading'),
              localize(el('p', { class: 'hint' }), 'live.text', { most: count(kMostShown) }),
              el('div', { class: 'live-tools' }, pause, connection, reconnect), waiting, lost,
              table, none);
}
