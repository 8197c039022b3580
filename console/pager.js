// The pages of a list read by a cursor, one after the other: the cursor of
// each page shown so far kept, so that "previous" goes back over the same
// pages that "next" went through. Two buttons, and which page is shown. Only
// the last page asked for is shown: an answer that comes after a later
// question is dropped.
import { query, send, Unreachable } from './api.js';
import { el } from './dom.js';
import { localize } from './i18n.js';

// A page of a list of the API (GET path?parameters) as a Pager's fetch
// gives it: {next, items} (items: the answer's member of that name), or
// {failed: true} with the answer, or with unreachable when none came.
export async function readPage(path, parameters, member) {
    try {
        const answer = await send('GET', path + query(parameters));
        return answer.status === 200 && answer.data ? { next: answer.data.next, items: answer.data[member] }
                                                    : { failed: true, answer };
    } catch (failure) {
        if (!(failure instanceof Unreachable))
            throw failure;
        return { failed: true, unreachable: true };
    }
}

let made = 0; // pagers made, for their labels' ids

export class Pager {
    // fetch(cursor) reads the page from cursor (null: the first) and gives
    // {next, ...} (next: the following page's cursor, null when none
    // follows; cursor, when given: the one that reads this page again as it
    // is now) or {failed: true, ...}; show(page, index) shows what fetch
    // gave as page index (0: the first).
    constructor(fetch, show, labelKey = 'pager.label') {
        this.fetch = fetch;
        this.show = show;
        this.cursors = [];
        this.following = null;
        this.turns = 0;
        const id = 'pager-' + ++made;
        this.previousButton = localize(el('button', { type: 'button', disabled: true }), 'pager.previous');
        this.nextButton = localize(el('button', { type: 'button', disabled: true }), 'pager.next');
        this.where = el('span', { class: 'pager-where', tabindex: '-1' });
        this.previousButton.addEventListener('click', () => this.previous());
        this.nextButton.addEventListener('click', () => this.next());
        this.element = el('div', { class: 'pager', role: 'group', 'aria-labelledby': id, hidden: true },
                          localize(el('span', { id, class: 'visually-hidden' }), labelKey), this.previousButton,
                          this.where, this.nextButton);
    }

    // The first page (a new search): the pages before are forgotten.
    first() {
        return this.turn(null, 0, (next, again) => {
            this.cursors = [again ?? null];
            this.following = next;
        }, () => {
            this.cursors = [];
            this.following = null;
        });
    }

    next() {
        if (this.following === null)
            return Promise.resolve();
        const cursor = this.following;
        return this.turn(cursor, this.cursors.length, (next) => {
            this.cursors.push(cursor);
            this.following = next;
        });
    }

    previous() {
        if (this.cursors.length < 2)
            return Promise.resolve();
        return this.turn(this.cursors[this.cursors.length - 2], this.cursors.length - 2, (next) => {
            this.cursors.pop();
            this.following = next;
        });
    }

    async turn(cursor, index, taken, failed = () => {}) {
        const mine = ++this.turns;
        const page = await this.fetch(cursor);
        if (mine !== this.turns)
            return;
        if (page.failed)
            failed();
        else
            taken(page.next ?? null, page.cursor);
        this.show(page, index);
        this.update();
    }

    update() {
        const focused = document.activeElement;
        this.previousButton.disabled = this.cursors.length < 2;
        this.nextButton.disabled = this.following === null;
        this.element.hidden = this.cursors.length === 0 || (this.cursors.length === 1 && this.following === null);
        if (this.cursors.length)
            localize(this.where, 'pager.page', { page: this.cursors.length });
        // A button that went out under the keyboard's focus hands it on.
        if ((focused === this.previousButton || focused === this.nextButton) && focused.disabled) {
            const other = focused === this.nextButton ? this.previousButton : this.nextButton;
            (other.disabled || this.element.hidden ? this.where : other).focus();
        }
    }
}
