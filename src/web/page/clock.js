// What the view and the chair's page share: the clock's state shown in the
// heading, the digits, their colour, the bar and the programme's titles, and
// the stream followed. Every message is the whole state, and one comes at
// least every second and a half, so three seconds of silence mean the clock
// is gone, whatever the connection claims.
'use strict';

const silenceMs = 3000;
const colours = ['white', 'green', 'yellow', 'red'];

const element = (id) => document.getElementById(id);
const heading = element('heading');
const time = element('time');
const minutes = element('minutes');
const seconds = element('seconds');
const fill = element('fill');
const bar = element('bar');
// Shown only when the clock sends them (a programme of talks): the talk's
// title under the heading, the next talk's above the bar.
const optional = { title: element('title'), next: element('next') };
const optionalPrefix = { title: '', next: '次: ' };

// The clock's own fields, always as text.
function showClock(state) {
    heading.textContent = typeof state.heading === 'string' ? state.heading : '';
    const parts = String(state.display || '').split(':');
    minutes.textContent = parts[0] || '';
    seconds.textContent = parts[1] || '';
    time.className = 'c-' + (colours.indexOf(state.colour) >= 0 ? state.colour : 'white');
    const progress = Math.max(0, Math.min(100, Number(state.progress) || 0));
    fill.style.width = progress + '%';
    bar.setAttribute('aria-valuenow', String(progress));
    for (const field of Object.keys(optional)) {
        const text = typeof state[field] === 'string' ? state[field] : '';
        optional[field].textContent = text === '' ? '' : optionalPrefix[field] + text;
        optional[field].hidden = text === '';
    }
}

// Follows the stream at 'events' beside the page, giving show each state;
// after three seconds of silence says so, and tries again every three.
function follow(show) {
    let source = null;
    let silence = 0;
    const heard = () => {
        clearTimeout(silence);
        silence = setTimeout(lost, silenceMs);
    };
    const connect = () => {
        if (source)
            source.close();
        source = new EventSource('events');
        source.onmessage = (event) => {
            let state;
            try {
                state = JSON.parse(event.data);
            } catch (error) {
                return;
            }
            show(state);
            heard();
        };
    };
    const lost = () => {
        document.body.className = 'lost';
        connect();
        silence = setTimeout(lost, silenceMs);
    };
    connect();
    heard();
}
