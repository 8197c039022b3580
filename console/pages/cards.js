// The terminals' card lists: a CSV file of one kind (the kinds of clockctl
// cards) compared with what the terminals hold (POST /api/v1/cards/diff),
// the job followed terminal by terminal (GET /api/v1/jobs/{id}) and its
// difference shown for each, then the same file pushed to the same
// terminals (POST /api/v1/cards/push) after a question, followed the same
// way. What is pushed is what was compared: the file as it was read then.
import { query, send, Unreachable } from '../api.js';
import { confirmChange } from '../dialog.js';
import { el } from '../dom.js';
import { choice, describe, field, markRefused, message, say } from '../forms.js';
import { localize, t } from '../i18n.js';

export const title = 'cards.title';
export const role = 'operator';

// The kinds and their CSV headers, as clockctl cards --kind takes them.
const kKinds = [
    ['door', 'card,pwd6,pwd4,right2,readers'],
    ['attendance', 'card,name'],
    ['black', 'card'],
    ['super', 'nn,pwd8,pwd8,readers'],
    ['door-range', 'first,last'],
    ['attendance-range', 'first,last'],
    ['black-range', 'first,last'],
];

// A job is looked at twice a second, for twenty minutes at most.
const kPollMs = 500;
const kMostPolls = 2400;

function columnsOf(kind) {
    return kKinds.find(([name]) => name === kind)[1];
}

function text(key, args) {
    return localize(el('span'), key, args);
}

// A small table of entries under its caption, which says whether it holds
// them all ("the first 100 of 250").
function entries(captionKey, shown, count, headings, rows) {
    return el('table', { class: 'list entries' },
              el('caption', {}, text(captionKey), ' ',
                 text(shown < count ? 'cards.firstOf' : 'cards.all', { shown, count })),
              el('thead', {}, el('tr', {}, ...headings.map((key) => localize(el('th', { scope: 'col' }), key)))),
              el('tbody', {}, ...rows.map((cells) => el('tr', {}, ...cells.map((c) => el('td', {}, c))))));
}

// Where an entry is in the file: "line 7" of the API in the page's words.
function where(text) {
    const line = /^line (\d+)$/.exec(text);
    return line ? localize(el('span'), 'cards.line', { line: line[1] }) : text;
}

function diffResult(result) {
    const parts = [];
    if (result.agrees)
        parts.push(localize(el('p', { class: 'agrees' }), 'cards.agrees'));
    else
        parts.push(localize(el('p'), typeof result.more !== 'number' ? 'cards.differsUncounted'
                                     : result.more ? 'cards.differs' : 'cards.differsNoMore',
                            { added: result.missing_count, changed: result.different_count, removed: result.more }));
    if (result.error)
        parts.push(localize(el('p', { class: 'error' }), 'cards.incomplete', { error: result.error }));
    if (result.missing.length)
        parts.push(entries('cards.toAdd', result.missing.length, result.missing_count, ['cards.where', 'cards.key'],
                           result.missing.map((m) => [where(m.where), m.key])));
    if (result.different.length)
        parts.push(entries('cards.toChange', result.different.length, result.different_count,
                           ['cards.where', 'cards.key', 'cards.inFile', 'cards.onTerminal'],
                           result.different.map((d) => [where(d.where), d.key, d.file, d.terminal])));
    return parts;
}

function pushResult(result) {
    const parts = [];
    if ('registered' in result)
        parts.push(localize(el('p'), (result.emptied ? 'cards.replaced' : 'cards.notEmptied') +
                                         (typeof result.count === 'number' ? 'Counted' : ''),
                            { registered: result.registered, entries: result.entries, count: result.count }));
    else
        parts.push(el('p', {}, text('cards.pushed', {
            added: result.added ?? 0,
            changed: result.changed ?? 0,
            unchanged: result.unchanged ?? 0,
            failed: result.failed_count,
        })));
    if (result.stopped_at !== undefined)
        parts.push(el('p', { class: 'error' },
                      text(result.stopped_at ? 'cards.stoppedAt' : 'cards.stoppedFirst',
                           { at: result.stopped_at, count: result.not_done ?? 0 })));
    if (result.failed.length)
        parts.push(entries('cards.refusedEntries', result.failed.length, result.failed_count,
                           ['cards.where', 'cards.key', 'cards.result'],
                           result.failed.map((f) => [where(f.where), f.key, String(f.result)])));
    return parts;
}

// One terminal of a job: its state, why it failed, and its result.
function terminalPart(job, terminal) {
    const head = el('h3', {}, terminal.entry.split(',')[0], ' · ', terminal.terminal, ' ',
                    localize(el('span', { class: 'job-state job-state-' + terminal.state }), 'cards.state.' + terminal.state));
    const parts = [head, el('p', { class: 'muted' }, terminal.entry)];
    if (terminal.error)
        parts.push(el('p', { class: 'error' }, terminal.error));
    if (terminal.result)
        parts.push(...(job.action === 'diff' ? diffResult(terminal.result) : pushResult(terminal.result)));
    return parts;
}

export function render(params, page) {
    const file = el('input', { type: 'file', name: 'file', accept: '.csv,text/csv' });
    const kind = choice(kKinds.map(([name]) => name), (name) => 'cards.kind.' + name, 'door');
    const header = el('span', { id: 'cards-kind-header', class: 'hint' });
    describe(kind, 'cards-kind-header');
    const showHeader = () => localize(header, 'cards.header', { columns: columnsOf(kind.value) });
    showHeader();
    const replace = el('input', { type: 'checkbox', id: 'cards-replace', name: 'replace' });
    const checks = el('div', { class: 'checks' });
    const terminalsStatus = localize(el('p', { class: 'muted' }), 'shell.loading');
    const terminals = el('fieldset', { class: 'terminals' }, localize(el('legend'), 'cards.terminals'),
                         localize(el('p', { class: 'hint', id: 'cards-terminals-hint' }), 'cards.terminalsHint'),
                         terminalsStatus, checks);
    terminals.setAttribute('aria-describedby', 'cards-terminals-hint');
    const compare = localize(el('button', { type: 'submit', class: 'primary' }), 'cards.compare');
    const push = localize(el('button', { type: 'button', disabled: true, 'aria-describedby': 'cards-push-hint' }),
                          'cards.push');
    const pushHint = localize(el('span', { id: 'cards-push-hint', class: 'hint' }), 'cards.pushHint');
    const problem = message('alert', 'cards-problem');
    const controls = { body: file, kind, allow_empty: replace };
    describe(file, 'cards-problem');
    const form = el('form', { class: 'cards-form', novalidate: true, 'aria-labelledby': 'cards-heading' },
                    el('div', { class: 'cards-fields' }, field('cards-file', 'cards.file', file, 'cards.fileHint'),
                       el('div', { class: 'field' }, localize(el('label', { for: 'cards-kind' }), 'cards.kind'),
                          kind, header)),
                    terminals,
                    el('div', { class: 'check' }, replace,
                       localize(el('label', { for: 'cards-replace' }), 'cards.replace')),
                    el('div', { class: 'actions' }, compare, push, pushHint));
    kind.id = 'cards-kind';

    const jobHeading = el('h2', { id: 'cards-job-heading', tabindex: '-1' });
    const jobStatus = message('status', 'cards-job-status');
    const progress = el('progress', { max: '1', value: '0', 'aria-labelledby': 'cards-job-status' });
    const jobTerminals = el('ul', { class: 'job-terminals' });
    const jobPart = el('section', { class: 'job', 'aria-labelledby': 'cards-job-heading', hidden: true }, jobHeading,
                       jobStatus, progress, jobTerminals);
    const section = el('section', { class: 'wide', 'aria-labelledby': 'cards-heading' },
                       localize(el('h1', { id: 'cards-heading', tabindex: '-1' }), 'cards.heading'),
                       localize(el('p', { class: 'intro' }), 'cards.intro'), form, problem, jobPart);

    // The terminals to choose from: those of the device list.
    send('GET', 'terminals').then((answer) => {
        if (answer.status !== 200 || !answer.data) {
            localize(terminalsStatus, 'shell.failed', { status: answer.status });
            return;
        }
        const listed = answer.data.terminals.filter((one) => one.listed);
        checks.replaceChildren(...listed.map((one, i) => {
            const id = 'cards-terminal-' + i;
            return el('div', { class: 'check' }, el('input', { type: 'checkbox', id, value: one.terminal }),
                      el('label', { for: id }, one.entry.split(',')[0], ' · ', one.terminal));
        }));
        terminalsStatus.hidden = true;
        checks.addEventListener('change', allowPush);
    }, () => localize(terminalsStatus, 'shell.unreachableText'));

    const chosenTerminals = () => [...checks.querySelectorAll('input:checked')].map((box) => box.value);

    // The selection last compared, with the file's text as it was read; a
    // push takes exactly that.
    let compared = null;
    let running = false;
    let stopped = false;
    page.onLeave(() => {
        stopped = true;
    });

    const sameSelection = () => compared !== null && compared.file === file.files[0] &&
                                compared.kind === kind.value &&
                                compared.terminals.join('\n') === chosenTerminals().join('\n');
    function allowPush() {
        push.disabled = running || !sameSelection();
        pushHint.hidden = !push.disabled || running;
    }
    for (const control of [file, kind])
        control.addEventListener('change', allowPush);
    kind.addEventListener('change', showHeader);

    // A refusal said in words, at the control it names.
    const refused = (answer) => {
        const name = answer.data?.field;
        const wrongTerminal = name === 'terminal' && (answer.status === 400 || answer.status === 404);
        markRefused(controls, name);
        terminals.classList.toggle('refused', wrongTerminal);
        if (answer.status === 400 && name in controls) {
            say(problem, 'cards.refused.' + name, {}, name === 'allow_empty' ? undefined : answer.data.error);
            controls[name].focus();
        } else if (wrongTerminal) {
            say(problem, answer.status === 404 ? 'cards.noTerminal' : 'cards.refused.terminal', {},
                answer.status === 404 ? undefined : answer.data.error);
            (checks.querySelector('input') ?? compare).focus();
        } else if (answer.status === 413) {
            markRefused(controls, 'body');
            say(problem, 'cards.tooLarge');
            file.focus();
        } else if (answer.status === 503) {
            say(problem, 'cards.busy', {}, answer.data?.error);
        } else {
            say(problem, 'shell.failed', { status: answer.status });
        }
    };

    // Shows the job's state as it is now.
    const parts = new Map(); // entry → [its <li>, the state it shows]
    const showJob = (job) => {
        jobPart.hidden = false;
        localize(jobHeading, job.action === 'diff' ? 'cards.diffHeading' : 'cards.pushHeading');
        const { terminals: count, finished, failed } = job.progress;
        progress.max = Math.max(count, 1);
        progress.value = finished;
        say(jobStatus, job.state === 'running' ? 'cards.running' : 'cards.ended.' + job.state,
            { finished, count, failed });
        jobTerminals.replaceChildren(...job.terminals.map((terminal) => {
            const seen = parts.get(terminal.entry);
            const shown = terminal.state + (terminal.result ? '+' : '');
            if (seen && seen[1] === shown)
                return seen[0];
            const item = el('li', { class: 'job-terminal' }, ...terminalPart(job, terminal));
            parts.set(terminal.entry, [item, shown]);
            return item;
        }));
    };

    // Follows a job until it ends (or the page goes); the job's last state.
    const follow = async (job) => {
        for (let polls = 0; job.state === 'running' && polls < kMostPolls; ++polls) {
            await new Promise((resolve) => setTimeout(resolve, kPollMs));
            if (stopped)
                return null;
            const answer = await send('GET', 'jobs/' + encodeURIComponent(job.id));
            if (stopped)
                return null;
            if (answer.status !== 200 || !answer.data) {
                say(problem, answer.status === 404 ? 'cards.jobGone' : 'shell.failed', { status: answer.status });
                return null;
            }
            job = answer.data;
            showJob(job);
        }
        if (job.state === 'running')
            say(problem, 'cards.stillRunning');
        return job;
    };

    // Starts a job (diff or push) of the text and follows it.
    const run = async (action, selection, extra = {}) => {
        running = true;
        allowPush();
        compare.setAttribute('aria-disabled', 'true');
        say(problem);
        markRefused(controls, null);
        terminals.classList.remove('refused');
        try {
            const answer = await send('POST', 'cards/' + action +
                                                  query({ kind: selection.kind, terminal: selection.terminals, ...extra }),
                                      selection.text, { type: 'text/csv' });
            if (stopped)
                return null;
            if (answer.status !== 202 || !answer.data) {
                refused(answer);
                return null;
            }
            parts.clear();
            showJob(answer.data);
            jobHeading.focus();
            return await follow(answer.data);
        } catch (failure) {
            if (!(failure instanceof Unreachable))
                throw failure;
            say(problem, 'cards.unreachable');
            return null;
        } finally {
            running = false;
            compare.removeAttribute('aria-disabled');
            allowPush();
        }
    };

    form.addEventListener('submit', async (event) => {
        event.preventDefault();
        if (running)
            return;
        compared = null;
        allowPush();
        const chosen = file.files[0];
        if (!chosen) {
            markRefused(controls, 'body');
            say(problem, 'cards.noFile');
            file.focus();
            return;
        }
        const selection = { file: chosen, kind: kind.value, terminals: chosenTerminals(), text: await chosen.text() };
        const job = await run('diff', selection);
        if (job && job.state !== 'running')
            compared = { ...selection, entries: job.entries };
        allowPush();
    });

    push.addEventListener('click', async () => {
        if (running || !sameSelection())
            return;
        const selection = compared;
        const count = selection.terminals.length;
        // Said once, in the language of the moment: the question lasts only as long as it is open.
        const args = {
            entries: selection.entries,
            kind: t('cards.kind.' + selection.kind),
            terminals: count ? t('cards.someTerminals', { count }) : t('cards.allTerminals'),
        };
        const sure = await confirmChange({
            heading: 'cards.confirmHeading',
            text: replace.checked ? 'cards.confirmReplace' : 'cards.confirmPush',
            args,
            confirm: 'cards.confirmYes',
            danger: replace.checked,
        });
        if (!sure)
            return;
        await run('push', selection, replace.checked ? { replace: 'true' } : {});
    });

    return section;
}
