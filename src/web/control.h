#pragma once
// The chair's control of the clock from a phone, as the server's thread
// sees it: a session's key and path, the freshness token it shows on the
// control's stream, and the commands that come sealed with that key.
// Nothing here touches the clock or the network; the server hands in what
// arrived.
//
// The key never crosses the network: the control address carries it after
// '#', which browsers do not send, and the page seals each command with it
// (NaCl's secretbox, XSalsa20-Poly1305, libsodium's here, tweetnacl's on the
// page) over a random nonce of its own, with the newest token it heard
// inside. A command acts only if its box opens, its token is fresh and its
// nonce has not opened a box before. Nothing that fails to open leaves a
// trace here: the only table kept is of the boxes that opened, which only
// the key's holder can make, so no one without the key can push the chair's
// commands out or count refusals against the chair.
#include <QByteArray>
#include <QString>
#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace web {

// What a control session allows; the README lists them.
struct ControlLimits {
    // The token on the control's stream is renewed once it is this old, and
    // each token is good for tokenMs from its issue. A page hears the stream
    // at least every heartbeat, so the token it seals is at most renewal and
    // a heartbeat old; the rest of tokenMs is for a slow link. A recorded
    // command is no use once its token is stale.
    qint64 tokenRenewalMs = 5'000;
    qint64 tokenMs = 15'000;
    // Commands that opened within the last tokenMs, remembered so that none
    // opens twice. Only the key's holder adds to them, a press at a time; a
    // command beyond this many is refused.
    std::size_t openedCommands = 1024;
    // A command's body, "<nonce>.<box>": a message of 60 characters, each
    // escaped in the JSON, seals to under 1.2 KiB of base64url.
    std::size_t commandBytes = 4096;
};

// What a command asks for: the bus action of the same name, or the message.
enum class ControlAction { Toggle, Reset, Next, Previous, Message };
// "toggle", "reset", "next", "previous", "message": the names in a command.
QString controlActionName(ControlAction action);

// A command that opened: what to do, and what the page saw when it was
// pressed, so that it acts only on the clock the chair saw.
struct ControlCommand {
    ControlAction action = ControlAction::Toggle;
    QString seenState; // start, valid, validStop, over or overStop
    int seenTalk = -1; // the programme's talk (from 0), or -1 without a programme
    QString text;      // the message's text; "" clears it (Message only)

    friend bool operator==(const ControlCommand& a, const ControlCommand& b)
    {
        return a.action == b.action && a.seenState == b.seenState && a.seenTalk == b.seenTalk
               && a.text == b.text;
    }
};

// What came of a command's body.
struct Opening {
    enum Kind {
        Refused, // it did not open, or opened before, or holds no command
        Stale,   // it opened and holds a command, but over a token no longer good
        Opened,
    } kind = Refused;
    ControlCommand command; // when Opened
};

class ControlSession {
public:
    // Milliseconds on a clock that only goes forward.
    using Clock = std::function<qint64()>;

    // A fresh key and path id from the system's random source; nullptr when
    // libsodium cannot start. clock: the monotonic one when none is given.
    static std::unique_ptr<ControlSession> start(const ControlLimits& limits = {}, Clock clock = {});
    // Ends the session (the key wiped).
    ~ControlSession();
    ControlSession(const ControlSession&) = delete;
    ControlSession& operator=(const ControlSession&) = delete;

    // The address's path segment: 16 random bytes as 22 characters of base64url.
    const QByteArray& pathId() const { return m_pathId; }
    // What follows '#' in the address: the key as 43 characters of
    // base64url; empty once ended.
    QByteArray fragment() const;

    // The key wiped, the tokens and opened nonces dropped: from now on nothing opens.
    void end();
    // Whether the key is wiped (every byte of it zero).
    bool ended() const;

    // The token for the control's stream now, as 22 characters of
    // base64url: a fresh one once the newest is due for renewal. Not a
    // secret: it only says when a command was sealed. Empty once ended.
    QByteArray token();
    // What a body "<nonce>.<box>" comes to: Opened, using its nonce up, only
    // for a box that opens with the key and holds a well-formed command over
    // a token still good, whose nonce has opened none before.
    Opening open(const QByteArray& body);

private:
    struct Token {
        QByteArray text;
        qint64 issued;
    };
    struct Used {
        std::array<unsigned char, 24> nonce;
        qint64 until;
    };

    ControlSession(const ControlLimits& limits, Clock clock);
    void dropStale(qint64 now);

    const ControlLimits m_limits;
    const Clock m_clock;
    std::array<unsigned char, 32> m_key{};
    QByteArray m_pathId;
    bool m_ended = false;
    std::vector<Token> m_tokens; // oldest first, each issued within tokenMs
    std::vector<Used> m_used;    // the nonces of boxes that opened, while their token is good
};

// The command in a box's plaintext (UTF-8 JSON), and the token it was
// sealed over, or nothing when it is not exactly one:
// {"do": ..., "seen": {"state": ..., "talk": ...}, "token": ..., "text": ...}.
std::optional<ControlCommand> parseCommand(const QByteArray& plaintext, QByteArray* token);

} // namespace web
