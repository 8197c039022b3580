// clocksim's control socket (site.control, one command a line, each answer
// ending in "ok" or "error ..."; sim/README.md), as the cases use it to make
// the emulated terminals do what a person at one would: swipe a card.
import net from 'node:net';
import { site } from './console.js';

// The answer to the lines sent (each ending in a newline), up to the last
// "ok" or "error"; a connection that fails or stays silent for 10 s fails.
export function control(lines) {
    const [host, port] = site.control.split(':');
    const wanted = lines.split('\n').filter((line) => line !== '').length;
    return new Promise((resolve, reject) => {
        const socket = net.createConnection({ host, port: Number(port) });
        let answer = '';
        socket.setTimeout(10_000, () => socket.destroy(new Error(`clocksim did not answer ${lines.trim()}`)));
        socket.on('connect', () => socket.write(lines + 'quit\n'));
        socket.on('data', (data) => {
            answer += data;
            const ends = answer.split('\n').filter((line) => line === 'ok' || line.startsWith('error')).length;
            if (ends >= wanted) {
                socket.end();
                resolve(answer);
            }
        });
        socket.on('error', reject);
        socket.on('close', () => resolve(answer));
    });
}

// A swipe of card on the terminal of device number id ("01"); throws when
// the emulator refuses it.
export async function swipe(id, card) {
    const answer = await control(`swipe ${id} ${card}\n`);
    if (!answer.startsWith('ok'))
        throw new Error(`clocksim refused the swipe of ${card} on ${id}: ${answer}`);
}
