// The swipes-per-hour chart of GET /api/v1/records/hourly: bars in inline
// SVG built element by element (no markup parsed, no style attribute: the
// looks are classes of style.css), named as one image for screen readers by
// a summary in words, with the same counts as a table beside it.
import { el, svg } from './dom.js';
import { localize, t } from './i18n.js';
import { count, siteHour, siteTime } from './format.js';

const kWidth = 720;
const kHeight = 180;
const kLeft = 40; // room for the counts of the scale
const kBottom = 24; // room for the hours
const kTop = 8;

// A round top of the scale at or above the most swipes of an hour.
function scaleTop(most) {
    if (most <= 4)
        return 4;
    const step = 10 ** Math.floor(Math.log10(most));
    for (const factor of [1, 2, 2.5, 5, 10])
        if (factor * step >= most)
            return factor * step;
    return 10 * step;
}

// The bars of hours ([{hour, swipes}]) in a new <svg>, which summaryId's
// element names for screen readers.
function bars(hours, labelledBy) {
    const most = Math.max(0, ...hours.map((h) => h.swipes));
    const top = scaleTop(most);
    const plotWidth = kWidth - kLeft;
    const plotHeight = kHeight - kTop - kBottom;
    const slot = plotWidth / Math.max(1, hours.length);
    const y = (value) => kTop + plotHeight - (value / top) * plotHeight;
    const parts = [];
    for (const value of [0, top / 2, top]) {
        parts.push(svg('line', { class: 'chart-grid', x1: kLeft, x2: kWidth, y1: y(value), y2: y(value) }));
        parts.push(svg('text', { class: 'chart-scale', x: kLeft - 6, y: y(value) + 4, 'text-anchor': 'end' },
                       count(value)));
    }
    const labelEvery = Math.max(1, Math.ceil(hours.length / 12));
    hours.forEach((hour, i) => {
        const height = (hour.swipes / top) * plotHeight;
        // An hour with swipes shows at least a sliver, so that few swipes
        // beside many still show.
        const shown = hour.swipes > 0 ? Math.max(height, 1.5) : 0;
        const bar = svg('rect', {
            class: 'chart-bar',
            x: (kLeft + i * slot + slot * 0.15).toFixed(1),
            y: (kTop + plotHeight - shown).toFixed(1),
            width: (slot * 0.7).toFixed(1),
            height: shown.toFixed(1),
        }, svg('title', {}, t('chart.barTitle', { hour: siteTime(hour.hour), swipes: count(hour.swipes) })));
        parts.push(bar);
        if (i % labelEvery === 0)
            parts.push(svg('text', {
                class: 'chart-hour',
                x: (kLeft + i * slot + slot / 2).toFixed(1),
                y: kHeight - 6,
                'text-anchor': 'middle',
            }, siteHour(hour.hour)));
    });
    return svg('svg', {
        class: 'chart',
        viewBox: `0 0 ${kWidth} ${kHeight}`,
        role: 'img',
        'aria-labelledby': labelledBy,
    }, ...parts);
}

function summary(node, hours) {
    const total = hours.reduce((sum, h) => sum + h.swipes, 0);
    if (total === 0)
        return localize(node, 'chart.summaryNone');
    const busiest = hours.reduce((best, h) => (h.swipes > best.swipes ? h : best), hours[0]);
    return localize(node, 'chart.summary', {
        total: count(total),
        hour: siteTime(busiest.hour),
        swipes: count(busiest.swipes),
    });
}

function table(hours) {
    const rows = hours.map((h) => el('tr', {}, el('th', { scope: 'row' }, siteTime(h.hour)),
                                     el('td', { class: 'number' }, count(h.swipes))));
    return el('table', { class: 'list chart-table' },
              localize(el('caption', { class: 'visually-hidden' }), 'chart.tableCaption'),
              el('thead', {}, el('tr', {}, localize(el('th', { scope: 'col' }), 'chart.hour'),
                                 localize(el('th', { scope: 'col' }), 'chart.swipes'))),
              el('tbody', {}, ...rows));
}

// The chart's figure: its heading, the bars, their summary and the table,
// drawn again with each new answer by show(hours).
export function hourlyChart(id) {
    const caption = localize(el('figcaption', { id: id + '-caption', class: 'chart-caption' }), 'chart.caption');
    const words = el('p', { id: id + '-summary', class: 'chart-summary' });
    const picture = el('div', { class: 'chart-picture' });
    const holder = el('div', { class: 'chart-table-holder' });
    const details = el('details', { class: 'chart-details' },
                       localize(el('summary'), 'chart.showTable'), holder);
    const figure = el('figure', { id, class: 'chart-figure', 'aria-labelledby': caption.id }, caption,
                      picture, words, details);
    return {
        element: figure,
        show(hours) {
            summary(words, hours);
            picture.replaceChildren(bars(hours, `${caption.id} ${words.id}`));
            holder.replaceChildren(table(hours));
        },
        failed(key, args) {
            localize(words, key, args);
            picture.replaceChildren();
            holder.replaceChildren();
        },
    };
}
