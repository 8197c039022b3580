// What the pages' forms share: a field with its label and a hint read with
// it, a choice of fixed values, and the refusal of a field (by the API's 400
// naming it, or by the browser) marked at that field.
import { el } from './dom.js';
import { localize } from './i18n.js';

// A labelled control; hintKey adds a text that describes it.
export function field(id, key, control, hintKey) {
    control.id = id;
    const parts = [localize(el('label', { for: id }), key), control];
    if (hintKey) {
        parts.push(localize(el('span', { id: id + '-hint', class: 'hint' }), hintKey));
        describe(control, id + '-hint');
    }
    return el('div', { class: 'field' }, ...parts);
}

// Adds an element's id to what describes the control.
export function describe(control, id) {
    const ids = (control.getAttribute('aria-describedby') ?? '').split(' ').filter(Boolean);
    if (!ids.includes(id))
        control.setAttribute('aria-describedby', [...ids, id].join(' '));
}

// A <select> of values, each shown by the text textOf(value) gives: a key,
// or [key, args].
export function choice(values, textOf, chosen) {
    return el('select', {}, ...values.map((value) => {
        const [key, args] = [].concat(textOf(value));
        return localize(el('option', { value: String(value), selected: String(value) === String(chosen) }), key,
                        args);
    }));
}

// The choice of a page's size among limits, the one of the address's query
// (asked, a text) taken also when the choice has it not, up to the largest.
export function limitChoice(limits, chosen, asked, key) {
    const select = choice(limits, (count) => [key, { count }], chosen);
    const wanted = Number(asked);
    if (asked && Number.isInteger(wanted) && wanted >= 1 && wanted <= limits.at(-1)) {
        if (!limits.includes(wanted))
            select.append(localize(el('option', { value: String(wanted) }), key, { count: wanted }));
        select.value = String(wanted);
    }
    return select;
}

// Marks the control of name (one of controls, by name) refused, the others
// not; null: none.
export function markRefused(controls, name) {
    for (const [key, control] of Object.entries(controls)) {
        if (key === name)
            control.setAttribute('aria-invalid', 'true');
        else
            control.removeAttribute('aria-invalid');
    }
}

// The first of the controls whose typed text the browser could not take as
// its type's value (a time typed halfway): its value reads as empty, which
// must not pass as "no filter". Its name, or null.
export function unreadable(controls) {
    for (const [name, control] of Object.entries(controls))
        if (control.validity?.badInput)
            return name;
    return null;
}

// An element for what a page says about its last action (role status or
// alert, present from the start so that each new text is read out).
export function message(role, id) {
    return el('p', { id, role, class: role === 'alert' ? 'error' : 'status' });
}

// The API's reasons for a refusal (its "error" texts) that have texts of
// their own here: each a pattern and the key of its text, the pattern's
// groups given as its args by name.
const kReasons = [
    [/^longer than (?<bytes>\d+) bytes$/, 'reason.longer'],
    [/^empty$/, 'reason.empty'],
    [/^no UTF-8 text, or it holds a control character$/, 'reason.badText'],
    [/^not a whole number from (?<least>\d+) to (?<most>\d+)$/, 'reason.notNumber'],
    [/^not a time such as /, 'reason.notTime'],
    [/^a name is 1 to 64 letters/, 'reason.name'],
    [/^there is a (user|token) of this name already$/, 'reason.taken'],
    [/^the password is shorter than (?<least>\d+) characters$/, 'reason.passwordShort'],
    [/^the password is longer than (?<most>\d+) bytes$/, 'reason.passwordLong'],
    [/^the password is the user's name$/, 'reason.passwordName'],
    [/^the password holds a control character/, 'reason.passwordControl'],
];

// An element saying the API's reason: in the page's words when they are
// known, else as the API said it.
function reason(error) {
    for (const [pattern, key] of kReasons) {
        const found = pattern.exec(error);
        if (found)
            return localize(el('span'), key, found.groups);
    }
    return el('span', { lang: 'en' }, error);
}

// Says key in node, and after it the API's reason (error) when given;
// say(node) alone empties it.
export function say(node, key, args, error) {
    delete node.dataset.i18n;
    delete node.dataset.i18nArgs;
    if (!key) {
        node.replaceChildren();
        return;
    }
    const parts = [localize(el('span'), key, args)];
    if (error)
        parts.push(' ', reason(error));
    node.replaceChildren(...parts);
}
