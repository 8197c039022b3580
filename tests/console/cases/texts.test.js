// The console's texts (console/i18n.js) as the browser loads them: every key
// in both languages, each with the same {names} to fill in.
import { expect, test } from '../support/console.js';

test('every text is in Chinese and English, with the same names to fill in', async ({ page }) => {
    await page.goto('/');
    const problems = await page.evaluate(async () => {
        const { texts } = await import('/i18n.js');
        const names = (text) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort().join(',');
        const found = [];
        const [first, ...others] = Object.keys(texts);
        for (const other of others) {
            for (const key of Object.keys(texts[first]))
                if (!(key in texts[other]))
                    found.push(`${key}: missing in ${other}`);
                else if (names(texts[first][key]) !== names(texts[other][key]))
                    found.push(`${key}: {${names(texts[first][key])}} in ${first}, {${names(texts[other][key])}} in ${other}`);
            for (const key of Object.keys(texts[other]))
                if (!(key in texts[first]))
                    found.push(`${key}: missing in ${first}`);
        }
        return found;
    });
    expect(problems).toEqual([]);
});
