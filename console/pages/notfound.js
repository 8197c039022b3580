// The page of an address no route takes: says so and leads to the login.
import { el } from '../dom.js';
import { localize } from '../i18n.js';

export const title = 'notFound.title';

export function render() {
    return el('section', { class: 'card', 'aria-labelledby': 'not-found-heading' },
              localize(el('h1', { id: 'not-found-heading', tabindex: '-1' }), 'notFound.heading'),
              localize(el('p'), 'notFound.text'),
              el('p', {}, localize(el('a', { href: '#/login' }), 'notFound.login')));
}
