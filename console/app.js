// The console's start: its language and the switch, the navigation of a
// login, and the pages by their addresses. A new page is a module under
// pages/ (its texts under texts/) and a route() line here.
import { whenUnauthorized } from './api.js';
import { bindSwitch, startLanguage } from './i18n.js';
import { bindNavigation } from './nav.js';
import * as audit from './pages/audit.js';
import * as cards from './pages/cards.js';
import * as live from './pages/live.js';
import * as login from './pages/login.js';
import * as notFound from './pages/notfound.js';
import * as records from './pages/records.js';
import * as terminal from './pages/terminal.js';
import * as terminals from './pages/terminals.js';
import * as users from './pages/users.js';
import { currentPath, fallback, reshow, route, start } from './router.js';
import { current, forget } from './session.js';

route('login', login);
route('terminals', terminals);
route('terminals/:terminal', terminal);
route('live', live);
route('records', records);
route('cards', cards);
route('audit', audit);
route('users', users);
fallback(notFound);

// The server no longer knows the login (it timed out, or ended elsewhere):
// the page asks for a new one and comes back.
whenUnauthorized(() => {
    if (current() === null)
        return;
    forget();
    if (!currentPath().startsWith('login'))
        reshow();
});

startLanguage();
bindSwitch(document.getElementById('language'));
bindNavigation(document.getElementById('navigation'));
start(document.getElementById('main'), 'terminals', 'login');
