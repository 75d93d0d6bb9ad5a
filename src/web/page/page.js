// Follows the clock's stream: every message is the whole state, and one
// comes at least every second and a half, so three seconds of silence
// mean the clock is gone, whatever the connection claims.
'use strict';

const silenceMs = 3000;
const colours = ['white', 'green', 'yellow', 'red'];

const element = (id) => document.getElementById(id);
const heading = element('heading');
const time = element('time');
const line = element('line');
const minutes = element('minutes');
const seconds = element('seconds');
const fill = element('fill');
const bar = element('bar');
// The chair's message to the speaker, above the heading while there is one.
const message = element('message');
// Shown only when the clock sends them (a programme of talks): the talk's
// title under the heading, the next talk's above the bar.
const optional = { title: element('title'), next: element('next') };
const optionalPrefix = { title: '', next: '次: ' };

let source = null;
let silence = 0;
let minuteDigits = -1;
let shownMessage = '';

// The message as large as fits in four tenths of the window, and no larger
// than a tenth of its shorter side a character.
function fitMessage() {
    if (message.hidden)
        return;
    const most = 0.4 * document.documentElement.clientHeight;
    let size = Math.min(innerWidth, innerHeight) / 10;
    message.style.fontSize = size + 'px';
    while (message.offsetHeight > most && size > 8) {
        size *= 0.9;
        message.style.fontSize = size + 'px';
    }
}

// A new message flashes, to draw the eye (page.css), and then stays as it is.
function showMessage(text) {
    shownMessage = text;
    message.textContent = text;
    message.hidden = text === '';
    message.classList.remove('flash');
    if (text !== '') {
        void message.offsetWidth; // the animation starts afresh
        message.classList.add('flash');
    }
}

// The line of digits as large as the room between heading and bar allows.
function fit() {
    if (time.clientWidth === 0)
        return;
    line.style.fontSize = '100px';
    const scale = Math.min(time.clientWidth / line.offsetWidth, time.clientHeight / line.offsetHeight);
    line.style.fontSize = Math.max(1, Math.floor(100 * scale * 0.97)) + 'px';
}

function show(state) {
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
    const text = typeof state.message === 'string' ? state.message : '';
    const messageChanged = text !== shownMessage;
    if (messageChanged)
        showMessage(text);
    const wasShown = !document.body.classList.contains('waiting') && !document.body.classList.contains('lost');
    document.body.className = '';
    if (!wasShown || messageChanged || minutes.textContent.length !== minuteDigits) {
        minuteDigits = minutes.textContent.length;
        fitMessage();
        fit();
    }
}

function heard() {
    clearTimeout(silence);
    silence = setTimeout(lost, silenceMs);
}

// Nothing for three seconds: say so, and try again every three seconds.
function lost() {
    document.body.className = 'lost';
    connect();
    silence = setTimeout(lost, silenceMs);
}

function connect() {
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
}

window.addEventListener('resize', () => {
    fitMessage();
    fit();
});
message.addEventListener('animationend', () => message.classList.remove('flash'));
connect();
heard();
