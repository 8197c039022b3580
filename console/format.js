// Values of the API as every page shows them. Times stay in the site's time
// (clockd's, as the API writes them, offset dropped: every time of one site
// is of the site's zone): a swipe time is a terminal's clock reading, which
// the browser's own zone would only shift.
import { language, t } from './i18n.js';

// "2027-01-03T08:15:02+08:00" as "2027-01-03 08:15:02"; null as a dash.
export function siteTime(text) {
    if (!text)
        return '—';
    return String(text).slice(0, 19).replace('T', ' ');
}

// The hour of such a time: "08".
export function siteHour(text) {
    return String(text).slice(11, 13);
}

// A whole number with the grouping of the page's language; null as a dash.
export function count(value) {
    if (value === null || value === undefined)
        return '—';
    return Number(value).toLocaleString(language());
}

// A clock's drift in seconds to a tenth, its sign always shown: "+1.5 s"
// (finer is the poll's own noise).
export function drift(seconds) {
    if (seconds === null || seconds === undefined)
        return '—';
    const tenths = Math.round(seconds * 10) / 10;
    const sign = tenths > 0 ? '+' : tenths < 0 ? '−' : '±';
    const value = Math.abs(tenths).toLocaleString(language(), { minimumFractionDigits: 1, maximumFractionDigits: 1 });
    return t('format.seconds', { value: sign + value });
}

// A device number as the device list writes it: two hexadecimal digits.
export function deviceNumber(id) {
    if (id === null || id === undefined)
        return '—';
    return Number(id).toString(16).toUpperCase().padStart(2, '0');
}
