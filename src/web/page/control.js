// The chair's page: follows the clock's control stream, offers the buttons
// the main window offers now, and sends each press sealed with the key in
// the address's fragment, which no request ever carries. Each press is
// sealed with tweetnacl's secretbox over a random nonce of its own, holds
// the newest token the stream brought (so that a recorded press is soon no
// use) and the state the page saw, so that the clock acts on it only while
// it is still in that state: a double tap or a retry acts once. Nothing is
// asked of the clock before a press, so nothing that others send the clock
// can make a press wait or fail.
'use strict';

// Needs clock.js first.
const confirmMs = 5000;
// What the page says when the clock gave no answer of its own.
const notSent = '送信できませんでした。もう一度押してください';

const toggle = element('toggle');
const reset = element('reset');
const asking = element('confirm');
const previous = element('previous');
const nextTalk = element('next-talk');
const shown = element('shown');
const shownReads = element('shown-reads');
// The fixed messages, as the clock lists them (its page's {{fixed}}).
const fixed = document.querySelectorAll('button.say');
const behind = element('behind');
const text = element('text');
const answer = element('answer');

// base64url without padding, as the clock writes it, both ways.
function toBase64url(bytes) {
    let binary = '';
    for (const byte of bytes)
        binary += String.fromCharCode(byte);
    return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

function fromBase64url(written) {
    if (typeof written !== 'string' || !/^[A-Za-z0-9_-]*$/.test(written))
        return null;
    try {
        return Uint8Array.from(atob(written.replace(/-/g, '+').replace(/_/g, '/')), (c) => c.charCodeAt(0));
    } catch (error) {
        return null;
    }
}

function keyOf(written) {
    const bytes = fromBase64url(written);
    return bytes && bytes.length === nacl.secretbox.keyLength ? bytes : null;
}

// The key, read from the address once, then kept for this tab alone (so
// that a reload still works) and taken out of the address bar and the
// history, where a borrowed phone or a tab synced elsewhere would show it.
// Where the tab can keep nothing, the address keeps it.
const key = (() => {
    const kept = 'key ' + location.pathname;
    const given = keyOf(location.hash.slice(1));
    try {
        if (!given)
            return keyOf(sessionStorage.getItem(kept) || '');
        sessionStorage.setItem(kept, location.hash.slice(1));
        history.replaceState(history.state, '', location.pathname + location.search);
    } catch (error) {
        // No storage for this tab: the key stays where it was.
    }
    return given;
})();

let last = null; // the newest state from the clock
let token = null; // the newest token it sent, which a command is sealed over
let confirmSeen = null; // what リセット was first pressed on, while it asks once more
let confirmTimer = 0;

function say(words) {
    answer.textContent = words;
}

function show(state) {
    last = state;
    if (typeof state.token === 'string')
        token = state.token;
    showClock(state);
    const offers = state.offers || {};
    toggle.hidden = typeof offers.toggle !== 'string';
    toggle.textContent = typeof offers.toggle === 'string' ? offers.toggle : '';
    if (offers.reset !== true)
        closeConfirm();
    reset.hidden = offers.reset !== true || !asking.hidden;
    previous.hidden = offers.previous !== true;
    nextTalk.hidden = offers.next !== true;
    const message = typeof state.message === 'string' ? state.message : '';
    shown.textContent = message === '' ? 'なし' : message;
    // What the speaker reads of each fixed message, where it is another text.
    const reads = state.speakerReads && typeof state.speakerReads === 'object' ? state.speakerReads : {};
    const readAs = (text) => (typeof reads[text] === 'string' && reads[text] !== text ? reads[text] : '');
    for (const button of fixed)
        button.querySelector('.reads').textContent = readAs(button.dataset.say);
    shownReads.textContent = readAs(message);
    shownReads.hidden = shownReads.textContent === '';
    // How far the room runs behind its programme, while the talk has a planned start.
    const words = typeof state.behindWords === 'string' ? state.behindWords : '';
    behind.textContent = words;
    behind.hidden = words === '';
    behind.className = !Number.isInteger(state.behind) || state.behind === 0 ? '' : state.behind > 0 ? 'late' : 'early';
    document.body.className = '';
}

// What the page shows now, as a command carries it.
function seenNow() {
    return { state: String(last.state), talk: Number.isInteger(last.talk) ? last.talk : -1 };
}

// One command sealed and sent, and the clock's answer said. A token that
// went stale on the way (a phone that slept, a slow link) comes back with
// a fresh one, over which the command is sealed once more.
async function send(action, seen, words) {
    say('');
    const command = { do: action, seen: seen, token: token };
    if (action === 'message')
        command.text = words;
    try {
        let result = null;
        for (let tries = 0; tries < 2 && !result; ++tries) {
            const nonce = nacl.randomBytes(nacl.secretbox.nonceLength);
            const box = nacl.secretbox(new TextEncoder().encode(JSON.stringify(command)), nonce, key);
            const reply = await fetch('command', {
                method: 'POST', cache: 'no-store', body: toBase64url(nonce) + '.' + toBase64url(box)
            });
            if (!reply.ok)
                throw new Error('refused');
            result = await reply.json();
            if (typeof result.token === 'string') {
                command.token = token = result.token;
                result = null;
            }
        }
        if (!result)
            throw new Error('stale');
        if (typeof result.refused === 'string')
            say(result.refused);
        else if (result.done !== true)
            throw new Error('no answer');
        else if (action === 'message')
            say(words === '' ? '表示を消しました' : '送信しました');
        return result.done === true;
    } catch (error) {
        say(notSent);
        return false;
    }
}

function press(action, words) {
    if (last && key && token)
        send(action, seenNow(), words);
}

function closeConfirm() {
    clearTimeout(confirmTimer);
    confirmSeen = null;
    asking.hidden = true;
    if (last && last.offers && last.offers.reset === true)
        reset.hidden = false;
}

// リセット asks once more, for a few seconds: a slip of the thumb must not end a talk.
reset.addEventListener('click', () => {
    if (!last)
        return;
    confirmSeen = seenNow();
    reset.hidden = true;
    asking.hidden = false;
    clearTimeout(confirmTimer);
    confirmTimer = setTimeout(closeConfirm, confirmMs);
});
element('reset-yes').addEventListener('click', () => {
    const seen = confirmSeen;
    closeConfirm();
    if (seen && key && token)
        send('reset', seen);
});
element('reset-no').addEventListener('click', closeConfirm);
toggle.addEventListener('click', () => press('toggle'));
nextTalk.addEventListener('click', () => press('next'));
previous.addEventListener('click', () => press('previous'));
for (const button of fixed)
    button.addEventListener('click', () => press('message', button.dataset.say));
element('own').addEventListener('submit', async (event) => {
    event.preventDefault();
    const words = text.value;
    if (words === '')
        return;
    if (last && key && token && (await send('message', seenNow(), words)) && text.value === words)
        text.value = '';
});
element('clear').addEventListener('click', () => press('message', ''));

if (key)
    follow(show);
else
    document.body.className = 'nokey';
