// The console's texts in Chinese and English, and the language they are shown
// in: the one last chosen with the switch on the page, else the browser's.
// An element shows a text by its key (data-i18n), so a change of language
// rewrites the texts where they stand and leaves what was typed alone.

import shellTexts from './texts/shell.js';
import auditTexts from './texts/audit.js';
import cardsTexts from './texts/cards.js';
import formsTexts from './texts/forms.js';
import liveTexts from './texts/live.js';
import recordsTexts from './texts/records.js';
import terminalTexts from './texts/terminal.js';
import terminalsTexts from './texts/terminals.js';
import usersTexts from './texts/users.js';

const kChosenKey = 'clocktool.console.language';

// The texts of the login and of no page, and each page's own module
// (texts/): one import and one name in the list below a page.
const baseTexts = {
    'zh-CN': {
        'app.name': 'clockd 站点控制台',
        'language.other': 'English',
        'language.otherCode': 'en',

        // The window's words, for the pages that show terminals and records.
        'term.terminal': '机号',
        'term.card': '卡号',
        'term.swipeTime': '刷卡时间',
        'term.flag': '标识',
        'term.recharges': '充次',
        'term.amount': '消费额',
        'term.balance': '余额',
        'term.version': '版本号',
        'term.serial': '流水号',
        'term.type': '类型',

        'login.title': '登录',
        'login.heading': '登录站点控制台',
        'login.user': '用户名',
        'login.password': '密码',
        'login.submit': '登录',
        'login.busy': '正在登录…',
        'login.missing': '请输入用户名和密码。',
        'login.wrong': '用户名或密码不对。',
        'login.noApi': '这台服务器的 clockd 没有控制台的接口，无法登录：请把 clockd 升级到与控制台相同的版本。',
        'login.tooMany': '失败的登录太多，暂时锁定：请稍后再试。',
        'login.unexpected': '服务器的回答出乎意料（HTTP {status}），没有登录。',
        'login.unreachable': '连不上服务器：请检查网络，再试一次。',

        'notFound.title': '没有这个页面',
        'notFound.heading': '没有这个页面',
        'notFound.text': '地址里的页面不存在。',
        'notFound.login': '去登录',
    },
    en: {
        'app.name': 'clockd site console',
        'language.other': '中文',
        'language.otherCode': 'zh-CN',

        'term.terminal': 'Device no.',
        'term.card': 'Card no.',
        'term.swipeTime': 'Swipe time',
        'term.flag': 'Flag',
        'term.recharges': 'Recharges',
        'term.amount': 'Amount',
        'term.balance': 'Balance',
        'term.version': 'Version',
        'term.serial': 'Serial no.',
        'term.type': 'Type',

        'login.title': 'Log in',
        'login.heading': 'Log in to the site console',
        'login.user': 'User name',
        'login.password': 'Password',
        'login.submit': 'Log in',
        'login.busy': 'Logging in…',
        'login.missing': 'Enter your user name and password.',
        'login.wrong': 'Wrong user name or password.',
        'login.noApi':
            "This server's clockd has no console API, so nobody can log in: upgrade clockd to the console's version.",
        'login.tooMany': 'Too many failed logins: locked for a while. Try again later.',
        'login.unexpected': 'The server gave an unexpected answer (HTTP {status}); you are not logged in.',
        'login.unreachable': 'The server cannot be reached: check the network and try again.',

        'notFound.title': 'No such page',
        'notFound.heading': 'No such page',
        'notFound.text': 'The page in the address does not exist.',
        'notFound.login': 'Go to the login',
    },
};

// Exported for the check that both languages hold every key.
export const texts = merged([baseTexts, shellTexts, terminalsTexts, terminalTexts, liveTexts, formsTexts, recordsTexts,
                              cardsTexts, auditTexts, usersTexts]);

// One table of every key by language; a key given twice is a mistake that
// would show one page another's text.
function merged(modules) {
    const all = {};
    for (const module of modules)
        for (const [lang, table] of Object.entries(module)) {
            all[lang] ??= {};
            for (const [key, text] of Object.entries(table)) {
                if (key in all[lang])
                    throw new Error(`the text ${key} is given twice`);
                all[lang][key] = text;
            }
        }
    return all;
}

const languages = Object.keys(texts);

// The language for a choice kept from the switch (or null) and the browser's
// languages in its order of preference: the first Chinese or English one,
// Chinese of any region or script as the Chinese texts; English otherwise.
function chooseLanguage(chosen, browserLanguages) {
    if (languages.includes(chosen))
        return chosen;
    for (const tag of browserLanguages) {
        const primary = String(tag).toLowerCase().split('-')[0];
        if (primary === 'zh')
            return 'zh-CN';
        if (primary === 'en')
            return 'en';
    }
    return 'en';
}

let current = 'en';
const listeners = [];

export function language() {
    return current;
}

// The text of a key in the current language, {name} replaced by args.name.
export function t(key, args = {}) {
    const text = texts[current][key] ?? texts.en[key] ?? key;
    return text.replace(/\{(\w+)\}/g, (whole, name) => (name in args ? String(args[name]) : whole));
}

// Makes node show the text of key (now and after every change of language).
export function localize(node, key, args) {
    node.dataset.i18n = key;
    if (args)
        node.dataset.i18nArgs = JSON.stringify(args);
    else
        delete node.dataset.i18nArgs;
    node.textContent = t(key, args);
    return node;
}

// Makes node show no text (and none after a change of language): a message
// that no longer holds.
export function clearText(node) {
    delete node.dataset.i18n;
    delete node.dataset.i18nArgs;
    node.textContent = '';
    return node;
}

// Every text under root in the current language.
export function translate(root) {
    for (const node of root.querySelectorAll('[data-i18n]'))
        node.textContent = t(node.dataset.i18n, node.dataset.i18nArgs ? JSON.parse(node.dataset.i18nArgs) : {});
}

// Called after each change of language (the router retitles the window).
export function onLanguageChange(listener) {
    listeners.push(listener);
}

function storage() {
    try {
        return window.localStorage;
    } catch {
        return null; // storage refused by the browser's settings: the choice lasts for the page only
    }
}

// Shows the document in lang; remembered for the next visits when chosen on
// the page.
export function setLanguage(lang, remember = false) {
    current = languages.includes(lang) ? lang : 'en';
    if (remember)
        storage()?.setItem(kChosenKey, current);
    document.documentElement.lang = current;
    translate(document);
    for (const listener of listeners)
        listener(current);
}

export function startLanguage() {
    const browser = navigator.languages?.length ? navigator.languages : [navigator.language];
    setLanguage(chooseLanguage(storage()?.getItem(kChosenKey) ?? null, browser));
}

// The switch: a button naming the other language in that language.
export function bindSwitch(button) {
    const show = () => {
        button.textContent = t('language.other');
        button.lang = t('language.otherCode');
    };
    button.addEventListener('click', () => setLanguage(current === 'en' ? 'zh-CN' : 'en', true));
    onLanguageChange(show);
    show();
}
