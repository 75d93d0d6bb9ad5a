/*
 * Issues a control session's key and short-lived tokens, and turns a request body back into a
 * command that may act once. start() sets libsodium up before it draws random bytes, so a session
 * comes from there. token() and open() both drop what has gone stale, then work on the same two
 * lists: the tokens issued and the nonces used. open() checks size and encoding first, then the
 * seal, then the JSON, then the token and the nonce. No lock is taken here, so calls on one
 * session must not overlap.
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

// The header spells these sizes out as 32 and 24 for its arrays; were libsodium's larger, it would
// read past their ends.
static_assert(crypto_secretbox_KEYBYTES == 32 && crypto_secretbox_NONCEBYTES == 24);

namespace {

qint64 monotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

QByteArray base64url(const unsigned char* bytes, std::size_t length)
{
    // The length macro counts a terminating nul: 16 bytes need 22 characters and the nul, 23 in
    // all.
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
    // With no end pointer given, libsodium fails on text it cannot use up. It still accepts a
    // shorter text, so the decoded count has to match too.
    return sodium_base642bin(bytes, length, text, textLength, nullptr, &decoded, nullptr,
                             sodium_base64_VARIANT_URLSAFE_NO_PADDING)
               == 0
           && decoded == length;
}

const QStringList states{u"start"_s, u"valid"_s, u"validStop"_s, u"over"_s, u"overStop"_s};
// parseCommand() looks names up through this list, so an action added to the enum but not here is
// refused.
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
    return {};
}

std::optional<ControlCommand> parseCommand(const QByteArray& plaintext, QByteArray* token)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(plaintext, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject command = document.object();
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
    const QJsonValue sealedOver = command.value(u"token"_s);
    // The count and the lookups together shut out extra members: do, seen and token make 3, text
    // makes 4, and a missing one fails its own check. An absent seen reads as an empty object and
    // fails on its size.
    if (command.size() != (message ? 4 : 3) || seen.size() != 2 || !sealedOver.isString())
        return std::nullopt;
    parsed.seenState = seen.value(u"state"_s).toString();
    if (!states.contains(parsed.seenState))
        return std::nullopt;
    // A talk that is missing, fractional or not a number becomes the lowest qint64 and so falls
    // below -1; the upper bound keeps the cast to int exact.
    const qint64 talk = seen.value(u"talk"_s).toInteger(std::numeric_limits<qint64>::min());
    if (talk < -1 || talk > std::numeric_limits<int>::max())
        return std::nullopt;
    parsed.seenTalk = int(talk);
    if (message) {
        const QJsonValue text = command.value(u"text"_s);
        QString why;
        if (!text.isString() || !desktop::speakerMessage(text.toString(), &why))
            return std::nullopt;
        parsed.text = text.toString();
    }
    *token = sealedOver.toString().toLatin1();
    return parsed;
}

std::unique_ptr<ControlSession> ControlSession::start(const ControlLimits& limits, Clock clock)
{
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
    // A plain fill of memory about to be freed could be optimised away; sodium_memzero is not.
    sodium_memzero(m_key.data(), m_key.size());
    m_ended = true;
    m_tokens.clear();
    m_used.clear();
}

bool ControlSession::ended() const
{
    return sodium_is_zero(m_key.data(), m_key.size()) == 1;
}

// Both tests let go at the same instant. With the default 15,000 ms, a token issued at 10,000 and
// a nonce used with it are both kept at 25,000 and gone at 25,001. A nonce dropped before its
// token would let a copy of the command open again.
void ControlSession::dropStale(qint64 now)
{
    m_tokens.erase(std::remove_if(m_tokens.begin(), m_tokens.end(),
                                  [&](const Token& token) { return now - token.issued > m_limits.tokenMs; }),
                   m_tokens.end());
    m_used.erase(std::remove_if(m_used.begin(), m_used.end(), [&](const Used& used) { return now > used.until; }),
                 m_used.end());
}

QByteArray ControlSession::token()
{
    if (m_ended)
        return {};
    const qint64 now = m_clock();
    dropStale(now);
    // By default a token issued at 0 is handed out up to 4,999 and replaced by a call at 5,000 or
    // later. The old one stays in the list, so a command sealed over it still opens until it goes
    // stale.
    if (m_tokens.empty() || now - m_tokens.back().issued >= m_limits.tokenRenewalMs) {
        unsigned char bytes[16];
        randombytes_buf(bytes, sizeof bytes);
        m_tokens.push_back({base64url(bytes, sizeof bytes), now});
    }
    return m_tokens.back().text;
}

Opening ControlSession::open(const QByteArray& body)
{
    if (m_ended)
        return {};
    const qsizetype dot = body.indexOf('.');
    const qsizetype boxChars = body.size() - dot - 1;
    std::array<unsigned char, crypto_secretbox_NONCEBYTES> nonce{};
    // The box's bytes from its length in base64url without padding (a
    // remainder of one character is no length at all).
    const std::size_t boxBytes = std::size_t(boxChars / 4 * 3 + std::max<qsizetype>(0, boxChars % 4 - 1));
    // A box of 86 characters counts 86 / 4 * 3 + 1 = 64 bytes, 48 of them plaintext after the
    // 16-byte MAC. Checking this before the buffers are made bounds their size and keeps the
    // subtraction below above zero.
    if (std::size_t(body.size()) > m_limits.commandBytes || dot < 0 || boxChars % 4 == 1
        || boxBytes <= crypto_secretbox_MACBYTES
        || !fromBase64url(body.constData(), std::size_t(dot), nonce.data(), nonce.size()))
        return {};
    std::vector<unsigned char> box(boxBytes);
    if (!fromBase64url(body.constData() + dot + 1, std::size_t(boxChars), box.data(), box.size()))
        return {};
    std::vector<unsigned char> plaintext(box.size() - crypto_secretbox_MACBYTES);
    if (crypto_secretbox_open_easy(plaintext.data(), box.data(), box.size(), nonce.data(), m_key.data()) != 0)
        return {};

    // From here on the key's holder sealed it: a command, or a copy of one.
    QByteArray sealedOver;
    const std::optional<ControlCommand> command =
        parseCommand(QByteArray(reinterpret_cast<const char*>(plaintext.data()), qsizetype(plaintext.size())),
                     &sealedOver);
    if (!command)
        return {};
    const qint64 now = m_clock();
    dropStale(now);
    const auto token = std::find_if(m_tokens.begin(), m_tokens.end(),
                                    [&](const Token& t) { return t.text == sealedOver; });
    // A copy sent after its nonce was forgotten ends here, since its token went at the same time.
    if (token == m_tokens.end())
        return {Opening::Stale, {}};
    // Nonces cross in the clear: compared as they are, no secret in them.
    if (std::any_of(m_used.begin(), m_used.end(), [&](const Used& used) { return used.nonce == nonce; })
        || m_used.size() >= m_limits.openedCommands)
        return {};
    // Counted from the token's issue, not from now, to match dropStale(). A full list refuses the
    // command above; making room by forgetting a nonce would let its box open twice.
    m_used.push_back({nonce, token->issued + m_limits.tokenMs});
    return {Opening::Opened, *command};
}

} // namespace web
