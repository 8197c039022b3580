// The console's start: its language and the switch, and the pages by their
// addresses. A new page is a module under pages/ and a route() line here.
import { bindSwitch, startLanguage } from './i18n.js';
import * as login from './pages/login.js';
import * as notFound from './pages/notfound.js';
import { fallback, route, start } from './router.js';

route('login', login);
fallback(notFound);

startLanguage();
bindSwitch(document.getElementById('language'));
start(document.getElementById('main'), 'login');
