// The question before a command that changes a terminal: a modal <dialog>
// that says what will be done, with its cancel button focused (the command
// acts on a door or a clock, so a stray Enter must not carry it out), closed
// by Escape as by the cancel button, and the focus back where it was.
import { el } from './dom.js';
import { localize } from './i18n.js';

let made = 0;

// Resolves true once the command is confirmed, false when it is not.
// question: [key, args] of the text; confirm: the key of the confirm button's text.
export function confirmCommand({ heading, question, confirm }) {
    const id = 'confirm-' + ++made;
    const opener = document.activeElement;
    const no = localize(el('button', { type: 'button', class: 'secondary' }), 'confirm.cancel');
    const yes = localize(el('button', { type: 'button', class: 'primary' }), confirm);
    const dialog = el('dialog', { class: 'confirm', 'aria-labelledby': id + '-heading', 'aria-describedby': id + '-text' },
                      localize(el('h2', { id: id + '-heading' }), heading),
                      localize(el('p', { id: id + '-text' }), ...question),
                      el('div', { class: 'confirm-buttons' }, no, yes));
    document.body.append(dialog);
    return new Promise((resolve) => {
        let answer = false;
        no.addEventListener('click', () => dialog.close());
        yes.addEventListener('click', () => {
            answer = true;
            dialog.close();
        });
        dialog.addEventListener('close', () => {
            dialog.remove();
            if (opener instanceof HTMLElement && opener.isConnected)
                opener.focus();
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
