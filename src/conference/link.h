#pragma once
// One client of the conference's broker, on a thread of its own that alone
// calls libmosquitto. Whoever owns it hands it what to publish (a copy, the
// newest per topic) and hears on that thread what comes; it never waits for
// the network. While the broker is away the link tries again after 1, 2,
// then every 4 seconds, and each time it is back it publishes again the
// retained messages its owner published last.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace conference {

struct Mosquitto;

// Where the broker is, and how the link proves it has the key.
struct BrokerAddress {
    QStringList hosts; // tried in turn, one a try
    quint16 port = 8883;
    // TLS-PSK, the conference's own broker: one identity and the key in hex.
    QByteArray pskIdentity;
    QByteArray pskKey;
    // TLS, a broker of the organisers' own: its CA, a user and password.
    QString caFile;
    QByteArray user;
    QByteArray password;
};

struct Message {
    QByteArray topic;
    QByteArray payload;
    bool retain = false;
    int qos = 0;
};

class Link {
public:
    struct Settings {
        BrokerAddress broker;
        QByteArray clientId;
        // Published by the broker when the link is lost without a goodbye.
        std::optional<Message> will;
        QList<QByteArray> subscriptions; // at QoS 1
        // Published at every connection, before anything else.
        QList<Message> greeting;
        // Published on the way out, in place of the will.
        QList<Message> goodbye;
        // Before each connection as clientId, the retained message on this
        // topic is read by a client of another id, and held() tells from it
        // whether clientId is someone else's now (joinedBefore: whether this
        // link was connected as it before): if so the link stops for good,
        // without taking it from them.
        QByteArray claimTopic;
        std::function<bool(const QByteArray& retained, bool joinedBefore)> held;
        int keepAliveSeconds = 5;
        // While up and publishing nothing, what it published last is sent
        // again this often (0: never), so that the broker hears it alive
        // and its subscribers see it current; pings are then not needed.
        int heartbeatSeconds = 0;
        // Waits between tries while the broker is away; the last repeats.
        QList<int> retrySeconds{1, 2, 4};
    };
    // Told on the link's thread.
    struct Events {
        // The link is up, or down and why (in English), once per change.
        std::function<void(bool up, const QString& why)> changed;
        std::function<void(const QByteArray& topic, const QByteArray& payload)> received;
        // The claim failed: clientId is another's, and the link has stopped.
        std::function<void()> heldByAnother;
    };

    // A link that starts trying at once; nullptr and why when libmosquitto
    // cannot be had. library: the system's when none is given.
    static std::unique_ptr<Link> start(Settings settings, Events events, QString* why,
                                       const Mosquitto* library = nullptr);
    // Says goodbye if it is up (waiting at most goodbyeMs for the broker to
    // take it), then ends the thread.
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // From any thread. A retained message is published while up, and the
    // newest of each topic again at each return (an empty payload clears
    // the topic); any other is published once while up, and not at all
    // while the broker is away.
    void publish(const Message& message);

    static constexpr int goodbyeMs = 1000;

private:
    class Loop;
    Link() = default;
    std::unique_ptr<Loop> m_loop;
};

} // namespace conference
