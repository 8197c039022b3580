// The question before a change that cannot be taken back (a terminal's
// command, a push of cards, a user or token removed): a modal <dialog> with
// a heading, what the change does, the change's button and Cancel. The
// focus starts on Cancel (a stray Enter must not carry the change out),
// stays inside while it is open, and goes back where it was; Escape answers
// as Cancel does, and so does leaving the page (the router dismisses every
// question still open).
import { el } from './dom.js';
import { localize } from './i18n.js';

let asked = 0; // dialogs made, for their ids

// Resolves true for the change, false otherwise. heading, text and confirm
// are texts' keys (args fills in text); danger marks a change that destroys.
export function confirmChange({ heading, text, args, confirm, danger = false }) {
    const id = 'confirm-' + ++asked;
    const before = document.activeElement;
    const yes = localize(el('button', { type: 'button', class: danger ? 'danger' : 'primary' }), confirm);
    const no = localize(el('button', { type: 'button' }), 'dialog.cancel');
    const dialog = el('dialog', { class: 'confirm', 'aria-labelledby': id + '-heading', 'aria-describedby': id + '-text' },
                      localize(el('h2', { id: id + '-heading' }), heading),
                      localize(el('p', { id: id + '-text' }), text, args),
                      el('div', { class: 'dialog-actions' }, no, yes));
    document.body.append(dialog);
    return new Promise((resolve) => {
        let answer = false;
        no.addEventListener('click', () => dialog.close());
        yes.addEventListener('click', () => {
            answer = true;
            dialog.close();
        });
        // Escape, Cancel, the change's button and a dismissal all end here.
        dialog.addEventListener('close', () => {
            dialog.remove();
            if (before instanceof HTMLElement && before.isConnected)
                before.focus();
            resolve(answer);
        });
        dialog.showModal();
        no.focus();
    });
}

// Every question still open is answered no (its page is being left).
export function dismissQuestions() {
    for (const dialog of document.querySelectorAll('dialog.confirm'))
        dialog.close();
}
