// The view: the clock's state (clock.js) with the chair's message to the
// speaker above it, the digits as large as the window allows; in the
// language the talk's speaker reads, whose words the clock sends.
'use strict';

// Needs clock.js first.
const line = element('line');
// The chair's message to the speaker, above the heading while there is one.
const message = element('message');
// The page's own words, each named as the clock names it.
const worded = document.querySelectorAll('[data-word]');
const units = document.querySelectorAll('.unit > [data-word]');

let minuteDigits = -1;
let shownMessage = '';
let shownLanguage = '';

// The page's own words in the language of the talk, once it changes (the
// page came in it, as the clock had it then).
function showWords(state) {
    if (typeof state.language !== 'string' || state.language === shownLanguage)
        return false;
    shownLanguage = state.language;
    const words = state.words && typeof state.words === 'object' ? state.words : {};
    for (const item of worded)
        if (typeof words[item.dataset.word] === 'string')
            item.textContent = words[item.dataset.word];
    if (typeof words.title === 'string')
        document.title = words.title;
    if (typeof words.next === 'string')
        optionalPrefix.next = words.next;
    document.documentElement.lang = state.language;
    return true;
}

// A unit wider than its room, one character of its size, drawn smaller to
// keep to it: the digits then have the same room in every language.
function fitUnits() {
    for (const unit of units) {
        unit.style.fontSize = '';
        const wide = unit.getBoundingClientRect().width;
        const room = unit.parentElement.getBoundingClientRect().width;
        if (wide > room && wide > 0)
            unit.style.fontSize = Math.floor(100 * room / wide) + '%';
    }
}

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
    fitUnits();
    line.style.fontSize = '100px';
    const scale = Math.min(time.clientWidth / line.offsetWidth, time.clientHeight / line.offsetHeight);
    line.style.fontSize = Math.max(1, Math.floor(100 * scale * 0.97)) + 'px';
}

function show(state) {
    const newWords = showWords(state);
    showClock(state);
    const text = typeof state.message === 'string' ? state.message : '';
    const messageChanged = text !== shownMessage;
    if (messageChanged)
        showMessage(text);
    const wasShown = !document.body.classList.contains('waiting') && !document.body.classList.contains('lost');
    document.body.className = '';
    if (!wasShown || newWords || messageChanged || minutes.textContent.length !== minuteDigits) {
        minuteDigits = minutes.textContent.length;
        fitMessage();
        fit();
    }
}

window.addEventListener('resize', () => {
    fitMessage();
    fit();
});
message.addEventListener('animationend', () => message.classList.remove('flash'));
follow(show);
