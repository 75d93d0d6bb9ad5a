#pragma once
// The chair's control of the clock from a phone, as the server's thread
// sees it: a session's key and path, the nonces it has issued, and the
// commands that come sealed with that key. Nothing here touches the clock
// or the network; the server hands in what arrived and who sent it.
//
// The key never crosses the network: the control address carries it after
// '#', which browsers do not send, and the page seals each command with it
// (NaCl's secretbox, XSalsa20-Poly1305, libsodium's here, tweetnacl's on the
// page) over a nonce the server issued for that one command. A command that
// is not exactly what the key's holder sealed, over a nonce that is
// outstanding and fresh, is refused, and every refusal is the same.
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
    // Nonces outstanding at once: a page asks for one for each press, so
    // this holds a few presses of several phones; beyond, the oldest goes.
    std::size_t nonces = 64;
    // Of them, from any one address; beyond, that address's oldest goes,
    // so that one address cannot push out another's.
    std::size_t noncesPerAddress = 8;
    // How long a nonce is good for after it was issued: a press takes a
    // round trip or two, a recorded command is no use after it.
    qint64 nonceMs = 10'000;
    // Refused commands from one address within refusalMs of its first;
    // beyond, that address's commands are refused unopened until then.
    // A forged box opens with a chance of 2^-106 a try: this keeps a guesser
    // to a few hundred tries a hour of each address's, and the server's work
    // on them to a look at a table.
    int refusals = 10;
    qint64 refusalMs = 60'000;
    // Addresses whose refusals are remembered at once; beyond, the one whose
    // count began longest ago is forgotten.
    std::size_t refusingAddresses = 1024;
    // A command's body, "<nonce>.<box>": a message of 60 characters, each
    // escaped in the JSON, seals to under 1.1 KiB of base64url.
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

    // The key wiped, the nonces dropped: from now on nothing opens.
    void end();
    // Whether the key is wiped (every byte of it zero).
    bool ended() const;

    // A fresh nonce for a command from `from` (the peer's address, as bytes),
    // as 32 characters of base64url; empty once ended.
    QByteArray issueNonce(const QByteArray& from);
    // The command in a body "<nonce>.<box>" from `from`: only a box that
    // opens with the key, over a nonce issued and still fresh, and holds a
    // well-formed command, gives one, and uses its nonce up. Everything else
    // gives nothing, changes nothing but the address's count of refusals,
    // and uses up no nonce that is still good.
    std::optional<ControlCommand> open(const QByteArray& body, const QByteArray& from);

private:
    struct Nonce {
        std::array<unsigned char, 24> bytes;
        qint64 issued;
        QByteArray from;
    };
    struct Refusals {
        QByteArray from;
        qint64 since;
        int count;
    };

    ControlSession(const ControlLimits& limits, Clock clock);
    void dropStale(qint64 now);
    bool limited(const QByteArray& from, qint64 now);
    void refused(const QByteArray& from, qint64 now);

    const ControlLimits m_limits;
    const Clock m_clock;
    std::array<unsigned char, 32> m_key{};
    QByteArray m_pathId;
    bool m_ended = false;
    std::vector<Nonce> m_nonces; // oldest first
    std::vector<Refusals> m_refusals;
};

// The command in a box's plaintext (UTF-8 JSON), or nothing when it is not
// exactly one: {"do": ..., "seen": {"state": ..., "talk": ...}, "text": ...}.
std::optional<ControlCommand> parseCommand(const QByteArray& plaintext);

} // namespace web
