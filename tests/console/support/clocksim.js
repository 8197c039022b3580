// clocksim's control socket (site.control, host:port on loopback): one
// command a line, each answered by data lines and then "ok" or "error WHY"
// (sim/README.md). Every exchange is bounded by a time-out of its own.
import net from 'node:net';
import { expect, site } from './console.js';

const kPatience = 10_000;

// The data lines of each command, in order; throws on an "error" answer, a
// closed socket or the time-out.
export function control(...commands) {
    const [host, port] = site.control.split(':');
    return new Promise((resolve, reject) => {
        const socket = net.connect({ host, port: Number(port) });
        const answers = [];
        let lines = [];
        let pending = '';
        const fail = (error) => {
            socket.destroy();
            reject(error);
        };
        const timer = setTimeout(() => fail(new Error(`clocksim did not answer ${commands.join('; ')}`)), kPatience);
        socket.setEncoding('utf8');
        socket.on('connect', () => socket.write(commands.map((c) => c + '\n').join('')));
        socket.on('data', (chunk) => {
            pending += chunk;
            let end;
            while ((end = pending.indexOf('\n')) >= 0) {
                const line = pending.slice(0, end).replace(/\r$/, '');
                pending = pending.slice(end + 1);
                if (line === 'ok' || line.startsWith('error')) {
                    if (line !== 'ok') {
                        clearTimeout(timer);
                        fail(new Error(`clocksim: ${commands[answers.length]}: ${line}`));
                        return;
                    }
                    answers.push(lines);
                    lines = [];
                    if (answers.length === commands.length) {
                        clearTimeout(timer);
                        socket.end();
                        resolve(answers);
                    }
                } else {
                    lines.push(line);
                }
            }
        });
        socket.on('error', (error) => {
            clearTimeout(timer);
            fail(error);
        });
        socket.on('close', () => {
            clearTimeout(timer);
            if (answers.length < commands.length)
                reject(new Error(`clocksim closed the control socket during ${commands.join('; ')}`));
        });
    });
}

// A swipe of card on each terminal given (device numbers, "01").
export async function swipe(card, ...terminals) {
    await control(...terminals.map((id) => `swipe ${id} ${card}`));
}

// Waits until the archive holds count swipes of card, as the API of the
// page's login gives them (clockd collects them from the terminals), and
// gives them, oldest first.
export async function collected(page, card, count) {
    let records = [];
    await expect.poll(async () => {
        const answer = await page.request.get('/api/v1/records?limit=1000&card=' + encodeURIComponent(card));
        records = answer.ok() ? (await answer.json()).records : [];
        return records.length;
    }, { message: `${count} swipes of card ${card} collected` }).toBe(count);
    return records;
}
