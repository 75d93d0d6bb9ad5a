/*
 * Carries sealed remote commands from key to parsed result. ControlSession::start draws the random
 * key and path id; issueNonce then hands out a nonce, and open takes a body sealed over it through
 * the refusal limit, base64url decoding, nonce lookup and decryption before parseCommand checks
 * the JSON. Nonces and refusals expire by the session's clock, swept by the calls that use them.
 * No lock is taken, so calls on one session must not overlap.
 */
#include "control.h"

#include "remote/options.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QStringList>
#include <algorithm>
#include <limits>

#include <sodium.h>
#include <time.h>

using namespace Qt::StringLiterals;

namespace web {

// The header spells these sizes as plain 32 and 24; libsodium reads and writes that many bytes
// through bare pointers, so a mismatch has to stop the build.
static_assert(crypto_secretbox_KEYBYTES == 32 && crypto_secretbox_NONCEBYTES == 24);

namespace {

// Seconds are widened to 64 bits before multiplying: 12 s and 345,678,901 ns give 12345. Setting
// the wall clock does not move this one, so it cannot expire a nonce early or late.
qint64 monotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

QByteArray base64url(const unsigned char* bytes, std::size_t length)
{
    // The macro counts the nul that sodium_bin2base64 writes: 24 bytes need 32 characters plus 1,
    // so 33 are allotted and 32 returned.
    QByteArray text(int(sodium_base64_ENCODED_LEN(length, sodium_base64_VARIANT_URLSAFE_NO_PADDING)),
                    Qt::Uninitialized);
    sodium_bin2base64(text.data(), std::size_t(text.size()), bytes, length,
                      sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    text.chop(1); // its nul
    return text;
}

// Strict base64url without padding into exactly `length` bytes: any other
// character, length or trailing bits is no text of those bytes.
bool fromBase64url(const char* text, std::size_t textLength, unsigned char* bytes, std::size_t length)
{
    std::size_t decoded = 0;
    // With no characters to ignore and no end pointer, libsodium fails unless the whole text is
    // consumed. A text that decodes to fewer bytes still succeeds there, which the comparison with
    // length catches.
    return sodium_base642bin(bytes, length, text, textLength, nullptr, &decoded, nullptr,
                             sodium_base64_VARIANT_URLSAFE_NO_PADDING)
               == 0
           && decoded == length;
}

const QStringList states{u"start"_s, u"valid"_s, u"validStop"_s, u"over"_s, u"overStop"_s};
// parseCommand accepts only the actions listed here, so a new enumerator needs an entry as well as
// a name in controlActionName.
constexpr ControlAction actions[] = {ControlAction::Toggle, ControlAction::Reset, ControlAction::Next,
                                     ControlAction::Previous, ControlAction::Message};

} // namespace

QString controlActionName(ControlAction action)
{
    switch (action) {
    case ControlAction::Toggle:
        return u"toggle"_s;
    case ControlAction::Reset:
        return u"reset"_s;
    case ControlAction::Next:
        return u"next"_s;
    case ControlAction::Previous:
        return u"previous"_s;
    case ControlAction::Message:
        return u"message"_s;
    }
    // A null string compares equal to a missing "do", so whatever is listed in actions needs a
    // case above.
    return {};
}

std::optional<ControlCommand> parseCommand(const QByteArray& plaintext)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(plaintext, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject command = document.object();
    // A missing or non-object "seen" becomes an empty object, which the size check below refuses.
    const QJsonObject seen = command.value(u"seen"_s).toObject();
    ControlCommand parsed;
    const QString name = command.value(u"do"_s).toString();
    const auto action = std::find_if(std::begin(actions), std::end(actions),
                                     [&](ControlAction a) { return controlActionName(a) == name; });
    if (action == std::end(actions))
        return std::nullopt;
    parsed.action = *action;
    // Nothing but what a command has: a page that sends more is not this one.
    const bool message = parsed.action == ControlAction::Message;
    // Counting keys rules out extras, while the lookups by name rule out missing ones: a reset
    // with a "text" has 3 keys where 2 are allowed.
    if (command.size() != (message ? 3 : 2) || seen.size() != 2)
        return std::nullopt;
    parsed.seenState = seen.value(u"state"_s).toString();
    if (!states.contains(parsed.seenState))
        return std::nullopt;
    // A missing, fractional or non-numeric talk yields the default, which lies below -1 and so
    // fails the range check; the upper bound keeps the cast to int exact.
    const qint64 talk = seen.value(u"talk"_s).toInteger(std::numeric_limits<qint64>::min());
    if (talk < -1 || talk > std::numeric_limits<int>::max())
        return std::nullopt;
    parsed.seenTalk = int(talk);
    if (message) {
        const QJsonValue text = command.value(u"text"_s);
        QString why;
        // The reason is dropped, as the caller learns only that there is no command. What is kept
        // is the text as sent, not speakerMessage's result.
        if (!text.isString() || !desktop::speakerMessage(text.toString(), &why))
            return std::nullopt;
        parsed.text = text.toString();
    }
    return parsed;
}

std::unique_ptr<ControlSession> ControlSession::start(const ControlLimits& limits, Clock clock)
{
    // sodium_init gives 1 when the library is already set up, so only a negative result is a
    // failure.
    if (sodium_init() < 0)
        return nullptr;
    std::unique_ptr<ControlSession> session(new ControlSession(limits, std::move(clock)));
    randombytes_buf(session->m_key.data(), session->m_key.size());
    unsigned char id[16];
    randombytes_buf(id, sizeof id);
    session->m_pathId = base64url(id, sizeof id);
    return session;
}

ControlSession::ControlSession(const ControlLimits& limits, Clock clock)
    : m_limits(limits), m_clock(clock ? std::move(clock) : Clock(monotonicMs))
{
}

ControlSession::~ControlSession()
{
    end();
}

QByteArray ControlSession::fragment() const
{
    return m_ended ? QByteArray() : base64url(m_key.data(), m_key.size());
}

void ControlSession::end()
{
    // Unlike a plain memset, sodium_memzero is not optimised away when the object is about to die.
    sodium_memzero(m_key.data(), m_key.size());
    m_ended = true;
    m_nonces.clear();
}

bool ControlSession::ended() const
{
    return sodium_is_zero(m_key.data(), m_key.size()) == 1;
}

void ControlSession::dropStale(qint64 now)
{
    // A nonce aged exactly nonceMs still counts: by default 10000 ms is kept, 10001 ms dropped.
    m_nonces.erase(std::remove_if(m_nonces.begin(), m_nonces.end(),
                                  [&](const Nonce& nonce) { return now - nonce.issued > m_limits.nonceMs; }),
                   m_nonces.end());
}

QByteArray ControlSession::issueNonce(const QByteArray& from)
{
    if (m_ended)
        return {};
    const qint64 now = m_clock();
    dropStale(now);
    const auto fromHere = [&](const Nonce& nonce) { return nonce.from == from; };
    // The address's own limit comes first: with 8 already from it, its oldest goes, and a full
    // table of 64 then has room without touching another address's nonce. Entries are appended in
    // time order, so the first match is the oldest.
    if (std::size_t(std::count_if(m_nonces.begin(), m_nonces.end(), fromHere)) >= m_limits.noncesPerAddress)
        m_nonces.erase(std::find_if(m_nonces.begin(), m_nonces.end(), fromHere));
    if (m_nonces.size() >= m_limits.nonces)
        m_nonces.erase(m_nonces.begin());
    Nonce& nonce = m_nonces.emplace_back(Nonce{{}, now, from});
    randombytes_buf(nonce.bytes.data(), nonce.bytes.size());
    return base64url(nonce.bytes.data(), nonce.bytes.size());
}

bool ControlSession::limited(const QByteArray& from, qint64 now)
{
    // The window runs from the first refusal and later ones do not extend it: by default, ten
    // refusals beginning at 5000 ms block the address until 65000 ms, when its entry is erased and
    // counting starts afresh.
    m_refusals.erase(std::remove_if(m_refusals.begin(), m_refusals.end(),
                                    [&](const Refusals& r) { return now - r.since >= m_limits.refusalMs; }),
                     m_refusals.end());
    const auto it = std::find_if(m_refusals.begin(), m_refusals.end(),
                                 [&](const Refusals& r) { return r.from == from; });
    return it != m_refusals.end() && it->count >= m_limits.refusals;
}

void ControlSession::refused(const QByteArray& from, qint64 now)
{
    // open has called limited with the same time, so an entry found here belongs to a window still
    // running.
    const auto it = std::find_if(m_refusals.begin(), m_refusals.end(),
                                 [&](const Refusals& r) { return r.from == from; });
    if (it != m_refusals.end()) {
        ++it->count;
        return;
    }
    if (m_refusals.size() >= m_limits.refusingAddresses)
        m_refusals.erase(std::min_element(m_refusals.begin(), m_refusals.end(),
                                          [](const Refusals& a, const Refusals& b) { return a.since < b.since; }));
    m_refusals.push_back({from, now, 1});
}

std::optional<ControlCommand> ControlSession::open(const QByteArray& body, const QByteArray& from)
{
    const qint64 now = m_clock();
    // A blocked address returns without passing through refuse, so its count does not grow, and
    // even a properly sealed command is turned away undecoded.
    if (m_ended || limited(from, now))
        return std::nullopt;
    const auto refuse = [&]() -> std::optional<ControlCommand> {
        refused(from, now);
        return std::nullopt;
    };
    const qsizetype dot = body.indexOf('.');
    const qsizetype boxChars = body.size() - dot - 1;
    std::array<unsigned char, crypto_secretbox_NONCEBYTES> given{};
    // The box's bytes from its length in base64url without padding (a
    // remainder of one character is no length at all).
    const std::size_t boxBytes = std::size_t(boxChars / 4 * 3 + std::max<qsizetype>(0, boxChars % 4 - 1));
    // The order matters: dot is known not to be negative before it serves as a length, and the
    // size is capped before box is allocated. 22 box characters give 15 + 1 = 16 bytes, a bare
    // authentication tag, and are refused; 23 give 17, one byte of plaintext.
    if (std::size_t(body.size()) > m_limits.commandBytes || dot < 0 || boxChars % 4 == 1
        || boxBytes <= crypto_secretbox_MACBYTES
        || !fromBase64url(body.constData(), std::size_t(dot), given.data(), given.size()))
        return refuse();
    std::vector<unsigned char> box(boxBytes);
    if (!fromBase64url(body.constData() + dot + 1, std::size_t(boxChars), box.data(), box.size()))
        return refuse();

    // Every outstanding nonce is compared whole, whichever matches.
    dropStale(now);
    std::size_t found = m_nonces.size();
    for (std::size_t i = 0; i < m_nonces.size(); ++i)
        if (sodium_memcmp(m_nonces[i].bytes.data(), given.data(), given.size()) == 0)
            found = i;
    if (found == m_nonces.size())
        return refuse();
    std::vector<unsigned char> plaintext(box.size() - crypto_secretbox_MACBYTES);
    // The tag is verified here, so a body that names an issued nonce but was sealed with another
    // key fails before the erase below and leaves that nonce usable.
    if (crypto_secretbox_open_easy(plaintext.data(), box.data(), box.size(), given.data(), m_key.data()) != 0)
        return refuse();
    // Spent before parsing: the same body sent again finds no nonce and is refused.
    m_nonces.erase(m_nonces.begin() + qsizetype(found));
    const std::optional<ControlCommand> command =
        parseCommand(QByteArray(reinterpret_cast<const char*>(plaintext.data()), qsizetype(plaintext.size())));
    if (!command)
        return refuse();
    return command;
}

} // namespace web
