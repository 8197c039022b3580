// One terminal (#/terminals/HX1234ABCD): its status row from
// GET /api/v1/terminals/{terminal}, read again every 10 s, and for an
// operator the window's commands on it: 设时间 (this machine's time or one
// given), 控制电锁 (a lock and its state) and 记录读取 now, each asked once
// more in a dialog and its outcome said in words. A viewer sees no command.
import { send, Unreachable } from '../api.js';
import { confirmChange } from '../dialog.js';
import { el } from '../dom.js';
import { count, deviceNumber, drift, siteTime } from '../format.js';
import { clearText, localize, t } from '../i18n.js';
import { allows } from '../session.js';

export const title = 'terminal.title';
export const role = 'viewer';

const kRefreshMs = 10_000;
// The lock's states as the window's 控制电锁 lists them, by their number.
const kLockModes = [0, 1, 2];

// The members of the status row, each with its label, as the page lists them.
const kStatus = [
    ['term.terminal', (s) => deviceNumber(s.clock_id)],
    ['terminal.entry', (s) => s.entry],
    ['terminals.state', null], // the badge, below
    ['terminals.since', (s) => siteTime(s.since)],
    ['terminal.lastSeen', (s) => siteTime(s.last_seen)],
    ['terminals.lastSwipe', (s) => siteTime(s.last_swipe)],
    ['terminals.recordsHeld', (s) => count(s.records_held)],
    ['terminals.drift', (s) => drift(s.clock_drift_s)],
    ['term.version', (s) => s.version || '—'],
    ['terminal.lastError', (s) => s.last_error || '—'],
    ['terminal.updatedAt', (s) => siteTime(s.updated_at)],
    ['terminal.collector', (s) => s.collector || '—'],
];

// The offset of the site's time ("+08:00"), as the status row's times carry
// it; the browser's own when the row has none yet.
function siteOffset(status) {
    for (const time of [status?.updated_at, status?.last_seen, status?.since]) {
        const found = /([+-]\d{2}:\d{2}|Z)$/.exec(time ?? '');
        if (found)
            return found[1] === 'Z' ? '+00:00' : found[1];
    }
    const minutes = -new Date().getTimezoneOffset();
    const whole = Math.abs(minutes);
    return (minutes < 0 ? '-' : '+') + String(Math.floor(whole / 60)).padStart(2, '0') + ':' +
           String(whole % 60).padStart(2, '0');
}

// The site's time now as a datetime-local field takes it.
function siteNow(offset) {
    const sign = offset.startsWith('-') ? -1 : 1;
    const minutes = sign * (Number(offset.slice(1, 3)) * 60 + Number(offset.slice(4, 6)));
    return new Date(Date.now() + minutes * 60_000).toISOString().slice(0, 19);
}

// What an answer that is no success says, as a text's key and arguments.
function refusal(answer) {
    const detail = answer.data?.error ?? '';
    switch (answer.status) {
    case 400: return ['command.badRequest', { detail }];
    case 403: return ['command.forbidden'];
    case 404: return ['command.noTerminal'];
    case 409: return ['command.busy'];
    case 422: return ['command.refused', { detail }];
    case 502: return ['command.silent'];
    case 503: return ['command.unavailable', { detail }];
    case 504: return ['command.timeout', { detail }];
    default: return ['command.unexpected', { status: answer.status }];
    }
}

// A command's form: its fields, its button, and the two places its outcome
// is said (status for a success, alert for a failure), present from the
// start. ask() gives the question and the request, or null when a field is
// wrong (it said so).
function commandForm({ id, heading, fields, button, ask, done, changed }) {
    const submit = localize(el('button', { type: 'submit', class: 'primary' }), button);
    const result = el('p', { id: id + '-result', class: 'result', role: 'status' });
    const failure = el('p', { id: id + '-failure', class: 'error', role: 'alert' });
    const form = el('form', { class: 'command', 'aria-labelledby': id + '-heading', novalidate: true },
                    localize(el('h3', { id: id + '-heading' }), heading), ...fields, el('div', { class: 'command-buttons' }, submit),
                    result, failure);
    let busy = false;
    form.addEventListener('submit', async (event) => {
        event.preventDefault();
        if (busy)
            return;
        clearText(result);
        clearText(failure);
        const command = ask((key, args) => localize(failure, key, args));
        if (!command || !(await confirmChange(command.question)))
            return;
        busy = true;
        submit.setAttribute('aria-disabled', 'true');
        localize(result, 'command.running');
        try {
            const answer = await send('POST', command.path, command.body);
            clearText(result);
            if (answer.status === 200 && answer.data) {
                const [key, args, failed] = done(answer.data);
                localize(failed ? failure : result, key, args);
                changed();
            } else {
                localize(failure, ...refusal(answer));
            }
        } catch (failure_) {
            if (!(failure_ instanceof Unreachable))
                throw failure_;
            clearText(result);
            localize(failure, 'shell.unreachableText');
        } finally {
            busy = false;
            submit.removeAttribute('aria-disabled');
        }
    });
    return form;
}

function choice(name, value, key, checked) {
    const id = `${name}-${value}`;
    return el('div', { class: 'choice' },
              el('input', { type: 'radio', id, name, value, checked }),
              localize(el('label', { for: id }), key));
}

// The commands' section; status() is the row shown last, whenStatus(fn)
// has fn called at each new one.
function commands(name, path, status, whenStatus, changed) {
    const offsetNote = el('span', { class: 'hint', id: 'time-offset' });
    const given = el('input', { id: 'time-given', type: 'datetime-local', step: '1', 'aria-describedby': 'time-offset' });
    const timeChoices = el('fieldset', { class: 'choices' }, localize(el('legend'), 'command.timeWhich'),
                           choice('time-source', 'server', 'command.timeServer', true),
                           choice('time-source', 'given', 'command.timeGiven', false));
    const givenField = el('div', { class: 'field' }, localize(el('label', { for: 'time-given' }), 'command.timeField'),
                          given, offsetNote);
    const showOffset = () => {
        const offset = siteOffset(status());
        localize(offsetNote, 'command.timeOffset', { offset });
        if (!given.value)
            given.value = siteNow(offset);
    };
    const timeForm = commandForm({
        id: 'command-time',
        heading: 'command.time',
        fields: [timeChoices, givenField],
        button: 'command.timeButton',
        ask(say) {
            const source = timeForm.querySelector('input[name="time-source"]:checked').value;
            if (source === 'server')
                return {
                    path: path + '/time',
                    body: {},
                    question: { heading: 'command.time', text: 'command.timeServerQuestion', args: { name }, confirm: 'command.timeButton' },
                };
            if (!given.value) {
                given.setAttribute('aria-invalid', 'true');
                say('command.timeMissing');
                given.focus();
                return null;
            }
            given.setAttribute('aria-invalid', 'false');
            // A field of whole minutes gives no seconds.
            const time = (given.value.length === 16 ? given.value + ':00' : given.value) + siteOffset(status());
            return {
                path: path + '/time',
                body: { time },
                question: { heading: 'command.time', text: 'command.timeGivenQuestion', args: { name, time: siteTime(time) }, confirm: 'command.timeButton' },
            };
        },
        done: (data) => ['command.timeDone', { time: siteTime(data.time) }],
        changed,
    });
    whenStatus(showOffset);
    showOffset();
    // A time typed is a time to set.
    given.addEventListener('input', () => {
        timeForm.querySelector('input[name="time-source"][value="given"]').checked = true;
    });

    const lockNumber = el('input', { id: 'lock-number', class: 'short', inputmode: 'numeric', maxlength: '2', autocomplete: 'off' });
    lockNumber.value = '01';
    const modes = el('fieldset', { class: 'choices' }, localize(el('legend'), 'command.lockMode'),
                     ...kLockModes.map((mode) => choice('lock-mode', mode, 'command.lockMode' + mode, mode === 0)));
    const lockForm = commandForm({
        id: 'command-lock',
        heading: 'command.lock',
        fields: [el('div', { class: 'field' }, localize(el('label', { for: 'lock-number' }), 'command.lockNumber'), lockNumber), modes],
        button: 'command.lockButton',
        ask(say) {
            const typed = lockNumber.value.trim();
            if (!/^\d{1,2}$/.test(typed)) {
                lockNumber.setAttribute('aria-invalid', 'true');
                say('command.lockNumberWrong');
                lockNumber.focus();
                return null;
            }
            lockNumber.setAttribute('aria-invalid', 'false');
            const lock = typed.padStart(2, '0');
            const mode = Number(lockForm.querySelector('input[name="lock-mode"]:checked').value);
            return {
                path: path + '/lock',
                body: { lock, mode },
                question: {
                    heading: 'command.lock',
                    text: 'command.lockQuestion',
                    args: { name, lock, mode: t('command.lockMode' + mode) },
                    confirm: 'command.lockButton',
                },
            };
        },
        done: (data) => ['command.lockDone', { lock: data.lock, mode: t('command.lockMode' + data.mode) }],
        changed,
    });

    const collectForm = commandForm({
        id: 'command-collect',
        heading: 'command.collect',
        fields: [localize(el('p', { class: 'hint' }), 'command.collectText')],
        button: 'command.collectButton',
        ask: () => ({
            path: path + '/collect',
            body: {},
            question: { heading: 'command.collect', text: 'command.collectQuestion', args: { name }, confirm: 'command.collectButton' },
        }),
        done: (data) => [
            data.complete ? 'command.collectDone' : 'command.collectPartly',
            { taken: count(data.taken), stored: count(data.stored_new), held: count(data.records_held), error: data.error },
            !data.complete,
        ],
        changed,
    });

    return el('section', { class: 'commands', 'aria-labelledby': 'commands-heading' },
              localize(el('h2', { id: 'commands-heading' }), 'command.heading'), timeForm, lockForm, collectForm);
}

export function render(params, page) {
    const name = params.terminal;
    const path = 'terminals/' + encodeURIComponent(name);
    const problem = el('p', { class: 'error', role: 'alert' });
    const loading = localize(el('p', { role: 'status' }), 'shell.loading');
    const badge = el('span', { class: 'state' });
    const values = kStatus.map(([label, value]) => ({ value, cell: value ? el('dd') : el('dd', {}, badge), label }));
    const list = el('dl', { class: 'status-list', hidden: true },
                    ...values.flatMap(({ label, cell }) => [localize(el('dt'), label), cell]));
    let status = null;
    let stopped = false;
    let timer = null;
    const statusListeners = [];

    function showStatus(row) {
        status = row;
        for (const listener of statusListeners)
            listener(row);
        for (const { value, cell } of values)
            if (value)
                cell.textContent = value(row);
        badge.className = 'state state-' + row.state;
        localize(badge, 'terminals.state.' + row.state);
        list.hidden = false;
    }

    async function refresh() {
        clearTimeout(timer);
        try {
            const answer = await send('GET', path);
            if (stopped)
                return;
            clearText(loading);
            if (answer.status === 200 && answer.data) {
                showStatus(answer.data);
                clearText(problem);
            } else if (answer.status === 404) {
                localize(problem, 'terminal.none', { name });
                list.hidden = true;
            } else {
                localize(problem, 'shell.failed', { status: answer.status });
            }
        } catch (failure) {
            if (!(failure instanceof Unreachable))
                throw failure;
            if (!stopped)
                localize(problem, 'shell.unreachableText');
        }
        if (!stopped)
            timer = setTimeout(refresh, kRefreshMs);
    }
    page.onLeave(() => {
        stopped = true;
        clearTimeout(timer);
    });
    refresh();

    return el('section', { class: 'wide', 'aria-labelledby': 'terminal-heading' },
              el('p', { class: 'back' }, localize(el('a', { href: '#/terminals' }), 'terminal.back')),
              localize(el('h1', { id: 'terminal-heading', tabindex: '-1' }), 'terminal.heading', { name }),
              loading, problem, list,
              allows('operator')
                  ? commands(name, path, () => status, (listener) => statusListeners.push(listener), refresh)
                  : '');
}
