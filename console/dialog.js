// The question before a change that cannot be taken back: a modal <dialog>
// with a heading, what the change does, the change's button and Cancel
// (Escape too). The focus starts on Cancel, stays inside while it is open,
// and goes back where it was. Resolves to true for the change.
import { el } from './dom.js';
import { localize } from './i18n.js';

let asked = 0; // dialogs made, for their ids

// within: the page's element, so that the dialog goes with the page.
export function confirmChange(within, { heading, text, args, confirm, danger = false }) {
    return new Promise((resolve) => {
        const id = 'confirm-' + ++asked;
        const before = document.activeElement;
        const yes = localize(el('button', { type: 'button', class: danger ? 'danger' : 'primary' }), confirm);
        const no = localize(el('button', { type: 'button' }), 'dialog.cancel');
        const dialog = el('dialog', { class: 'confirm', 'aria-labelledby': id + '-heading',
                                      'aria-describedby': id + '-text' },
                          localize(el('h2', { id: id + '-heading' }), heading),
                          localize(el('p', { id: id + '-text' }), text, args),
                          el('div', { class: 'dialog-actions' }, no, yes));
        const close = (answer) => {
            dialog.close();
            dialog.remove();
            if (before?.isConnected)
                before.focus();
            resolve(answer);
        };
        yes.addEventListener('click', () => close(true));
        no.addEventListener('click', () => close(false));
        dialog.addEventListener('cancel', (event) => {
            event.preventDefault();
            close(false);
        });
        within.append(dialog);
        dialog.showModal();
        no.focus();
    });
}
