/*
 * Keeps one MQTT client connected to the conference's broker, from a single thread that sleeps in
 * poll. A try goes through a plain TCP knock, then a probe under a throwaway id where a claim
 * topic is set, then the join under the real id; a failed step goes to failed(), which frees the
 * client and plans a try at the next host. Other threads reach the loop only through the queues
 * under the mutex, two atomics and the event descriptor that wakes it. The libmosquitto callbacks
 * run inside the loop's own calls and leave refusals and losses as notes, acted on once the
 * library has returned.
 */
#include "link.h"

#include "mosquittolib.h"

#include <QMap>
#include <QSet>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace conference {

namespace {

// Milliseconds on the monotonic clock, so that no wait or timeout jumps when the wall clock is
// set. Only differences between readings mean anything: 12 s and 345'678'901 ns give 12345.
qint64 nowMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

QByteArray randomHex(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    if (::getrandom(raw.data(), std::size_t(raw.size()), 0) != raw.size())
        raw.fill('\0');
    return raw.toHex();
}

// How long a connection may take to be answered, and how long a probe
// waits for the retained message once it has subscribed (a broker sends
// those right after its answer).
constexpr qint64 connectMs = 10'000;
constexpr qint64 probeGraceMs = 500;
// While it publishes, the link leaves the pings to the broker's side: its
// own publishing keeps it alive there, and unacknowledged data this old
// tells the system that the broker has gone.
constexpr unsigned goneMs = 10'000;
// Without a heartbeat, a link that published less than this long ago counts as publishing, and
// run() leaves loop_misc() alone.
constexpr qint64 publishingMs = 2'000;

} // namespace

// The thread and libmosquitto both hold this object's bare address, so it must never move; Link
// keeps it behind a unique_ptr.
class Link::Loop {
public:
    // The function table is kept by reference and must outlive the loop.
    Loop(Settings settings, Events events, const Mosquitto& mqtt)
        : m_settings(std::move(settings)), m_events(std::move(events)), m_mqtt(mqtt)
    {
    }

    // The flag is raised before the wake, so that the thread finds it set when it comes out of
    // poll. The join may block for as long as goodbye() waits. After a start() that failed there
    // is no thread to end.
    ~Loop()
    {
        if (m_thread.joinable()) {
            m_stopping = true;
            wake();
            m_thread.join();
        }
        // Closed only after the join, since the thread reads and polls it to the last.
        if (m_wakeFd >= 0)
            ::close(m_wakeFd);
    }

    bool start(QString* why)
    {
        // Non-blocking, or the loop in run() that empties it would hang once nothing is left to
        // read.
        m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (m_wakeFd < 0) {
            *why = u"no event descriptor: "_s + QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        // The descriptor must exist by now, as run() reads it at once.
        m_thread = std::thread([this] { run(); });
        // Fifteen characters at most, as the system keeps them.
        pthread_setname_np(m_thread.native_handle(), "kelna-link");
        return true;
    }

    // Queues a copy and returns, without a call to libmosquitto. Ten messages to one retained
    // topic between two rounds of the loop leave one entry, and only the tenth is sent.
    void publish(const Message& message)
    {
        {
            // failed() lowers m_up and empties m_once under this same lock, so no unretained
            // message can slip in after the clearing and go out stale at the next connection.
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (message.retain) {
                m_latest.insert(message.topic, message);
                m_dirty.insert(message.topic);
            } else if (m_up) {
                m_once.append(message);
            }
        }
        // While the broker is away a retained one waits in the latest,
        // unwoken; any other is not sent.
        if (m_up)
            wake();
    }

private:
    // One connection to the broker: a probe's, or the link's own.
    struct Client {
        ::mosquitto* handle = nullptr;
        // Decides what the callbacks do: a probe subscribes to the claim topic alone, and what it
        // reads is kept for decideProbe() instead of going to the owner.
        bool probe = false;
        bool tcpUp = false; // its socket connected, so that only reads matter now
        bool answered = false;
        qint64 startedAt = 0;
        // A probe's: what it read, and when it subscribed.
        qint64 subscribedAt = -1;
        // Unset until a message on the claim topic has come.
        std::optional<QByteArray> retained;
    };
    // The usual way leads from Waiting through Knocking, Probing where there is a claim topic, and
    // Joining to Up; failed() leads back to Waiting. Nothing leads out of Held: the thread then
    // sleeps in poll until it is told to stop.
    enum class Phase { Waiting, Knocking, Probing, Joining, Up, Held };

    // Adds one to the descriptor's counter, which makes it readable and ends the poll. Several
    // wakes before the loop looks merge into one.
    void wake()
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
    }

    static Loop& of(void* self) { return *static_cast<Loop*>(self); }

    // A fresh client of the given id, with the key, the will and the callbacks.
    ::mosquitto* newClient(const QByteArray& id, bool withWill)
    {
        ::mosquitto* handle = m_mqtt.create(id.constData(), true, this);
        if (!handle)
            return nullptr;
        const BrokerAddress& broker = m_settings.broker;
        m_mqtt.int_option(handle, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        int rc = MOSQ_ERR_SUCCESS;
        // The key goes before the CA: with a pskKey set, caFile is not looked at.
        if (!broker.pskKey.isEmpty())
            rc = m_mqtt.tls_psk_set(handle, broker.pskKey.constData(), broker.pskIdentity.constData(), nullptr);
        else if (!broker.caFile.isEmpty())
            rc = m_mqtt.tls_set(handle, broker.caFile.toLocal8Bit().constData(), nullptr, nullptr, nullptr, nullptr);
        if (rc == MOSQ_ERR_SUCCESS && !broker.user.isEmpty())
            rc = m_mqtt.username_pw_set(handle, broker.user.constData(), broker.password.constData());
        // The will travels in the connection request, so it has to be set before connecting. A
        // probe carries none, or one that broke off would have the broker publish it for a link
        // that never joined.
        if (rc == MOSQ_ERR_SUCCESS && withWill && m_settings.will) {
            const Message& will = *m_settings.will;
            rc = m_mqtt.will_set(handle, will.topic.constData(), int(will.payload.size()), will.payload.constData(),
                                 will.qos, will.retain);
        }
        // Destroyed here because the handle is not in m_client yet, where drop() would find it.
        if (rc != MOSQ_ERR_SUCCESS) {
            m_mqtt.destroy(handle);
            return nullptr;
        }
        m_mqtt.connect_callback_set(handle, &Loop::onConnect);
        m_mqtt.disconnect_callback_set(handle, &Loop::onDisconnect);
        m_mqtt.message_callback_set(handle, &Loop::onMessage);
        m_mqtt.subscribe_callback_set(handle, &Loop::onSubscribe);
        m_mqtt.publish_callback_set(handle, &Loop::onPublish);
        return handle;
    }

    // Destroying sends no goodbye, so the broker publishes the will unless disconnect() went out
    // first. It must not be called from a libmosquitto callback, which would lose its client while
    // still running. The blank Client also starts the next try with tcpUp false and nothing read.
    void drop(Client& client)
    {
        if (client.handle)
            m_mqtt.destroy(client.handle);
        client = Client{};
    }

    // m_hostTurn only grows, and the remainder picks the host: of three hosts, turn 4 takes the
    // second.
    QByteArray host() const
    {
        const QStringList& hosts = m_settings.broker.hosts;
        return hosts.isEmpty() ? QByteArray("127.0.0.1") : hosts.at(m_hostTurn % hosts.size()).toUtf8();
    }

    // A try at the next host begins with a plain connection, which tells
    // whether anything listens there at all: a TLS client costs a
    // millisecond and more of keys to make, which a broker away would have
    // every try spend.
    void knock()
    {
        // Set first, so that failed() further down can put it back to Waiting.
        m_phase = Phase::Knocking;
        // Taken before the name lookup, which blocks, so that its time counts towards connectMs.
        m_knockedAt = nowMs();
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo* found = nullptr;
        const int resolved = ::getaddrinfo(host().constData(), QByteArray::number(m_settings.broker.port).constData(),
                                           &hints, &found);
        if (resolved != 0 || !found) {
            failed(QString::fromLocal8Bit(::gai_strerror(resolved)));
            return;
        }
        // Only the first address found is knocked at. The socket does not block: connect()
        // normally returns EINPROGRESS, and run() waits for it to become writable.
        m_knock = ::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const bool started = m_knock >= 0
                             && (::connect(m_knock, found->ai_addr, found->ai_addrlen) == 0 || errno == EINPROGRESS);
        // Saved at once, as freeing the addresses or closing the socket may change errno.
        const int error = errno;
        ::freeaddrinfo(found);
        if (!started) {
            closeKnock();
            failed(QString::fromLocal8Bit(std::strerror(error)));
        }
    }

    void closeKnock()
    {
        if (m_knock >= 0)
            ::close(m_knock);
        m_knock = -1;
    }

    // The knock answered: someone listens, and the try goes on; or not.
    void knocked(bool claims)
    {
        // A socket becomes writable when its connect ends, well or badly; SO_ERROR tells which,
        // with 0 for connected.
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(m_knock, SOL_SOCKET, SO_ERROR, &error, &length);
        // Closed either way, for libmosquitto opens a connection of its own.
        closeKnock();
        if (error != 0)
            failed(QString::fromLocal8Bit(std::strerror(error)));
        else
            attempt(claims);
    }

    // A try at the host, as a probe first where the id is claimed.
    void attempt(bool probe)
    {
        const QByteArray host = this->host();
        // A broker drops the older of two connections with the same id. The probe's random id lets
        // it look without pushing out whoever holds clientId.
        const QByteArray id = probe ? "kelna-probe-" + randomHex(8) : m_settings.clientId;
        m_client.handle = newClient(id, !probe);
        m_client.probe = probe;
        m_client.startedAt = nowMs();
        m_phase = probe ? Phase::Probing : Phase::Joining;
        if (!m_client.handle) {
            failed(u"the connection to the broker cannot be set up (its key or CA file)"_s);
            return;
        }
        // Cleared so that reason() does not report an error left over from an earlier call.
        errno = 0;
        const int rc = m_mqtt.connect_async(m_client.handle, host.constData(), m_settings.broker.port,
                                            m_settings.keepAliveSeconds);
        if (rc != MOSQ_ERR_SUCCESS) {
            failed(reason(rc));
            return;
        }
        // connect_async() has opened the socket but not waited for it to connect. The option
        // belongs to the socket, so every connection needs it anew.
        const int fd = m_mqtt.socket(m_client.handle);
        if (fd >= 0)
            ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &goneMs, sizeof goneMs);
    }

    QString where() const
    {
        const QStringList& hosts = m_settings.broker.hosts;
        const QString host = hosts.isEmpty() ? u"127.0.0.1"_s : hosts.at(m_hostTurn % hosts.size());
        // An IPv6 address gets brackets to keep it apart from the port: ::1 and 8883 give
        // [::1]:8883.
        return (host.contains(u':') ? u'[' + host + u']' : host) + u':' + QString::number(m_settings.broker.port);
    }

    // For MOSQ_ERR_ERRNO the cause is in errno, so this has to be called before anything else can
    // change it. An errno of 0 reads as an input/output error.
    QString reason(int rc) const
    {
        if (rc == MOSQ_ERR_ERRNO)
            return QString::fromLocal8Bit(std::strerror(errno ? errno : EIO));
        if (rc == MOSQ_ERR_TLS)
            return u"the broker did not take the conference's key (TLS)"_s;
        return QString::fromUtf8(m_mqtt.strerror(rc));
    }

    // This try came to nothing: the next after a growing wait.
    void failed(const QString& why)
    {
        drop(m_client);
        const QList<int>& waits = m_settings.retrySeconds;
        // With waits of 1, 2 and 4, the first failure waits 1 s, the second 2 s, and the third and
        // all later ones 4 s. An empty list waits 4 s.
        const int wait = waits.isEmpty() ? 4 : waits.at(std::min<int>(m_tries, int(waits.size()) - 1));
        ++m_tries;
        ++m_hostTurn;
        m_phase = Phase::Waiting;
        m_nextTry = nowMs() + wait * 1000;
        bool wasUp = false;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            // Tells whether a working connection was lost or only a try failed, which decides
            // below whether the owner hears of it.
            wasUp = m_up.exchange(false);
            m_once.clear();
        }
        // One report for each outage: further failures are silent until joined() lowers
        // m_toldDown. The owner is told outside the lock, so that it may call publish() from
        // there.
        if (wasUp || !m_toldDown) {
            m_toldDown = true;
            if (m_events.changed)
                m_events.changed(false, u"the conference's broker at %1: "_s.arg(where()) + why);
        }
    }

    static void onConnect(::mosquitto* handle, void* self, int rc)
    {
        Loop& loop = of(self);
        Client& client = loop.m_client;
        if (handle != client.handle)
            return;
        client.answered = true;
        // The client cannot be freed inside its own callback, so the refusal is only noted and
        // run() passes it to failed().
        if (rc != 0) {
            loop.m_refusal = u"refused: "_s + QString::fromUtf8(loop.m_mqtt.connack_string(rc));
            return;
        }
        // A broker answers a new subscription with the topic's retained message, which is all a
        // probe is after.
        if (client.probe) {
            loop.m_mqtt.subscribe(handle, nullptr, loop.m_settings.claimTopic.constData(), 0);
            return;
        }
        loop.joined();
    }

    static void onDisconnect(::mosquitto* handle, void* self, int rc)
    {
        Loop& loop = of(self);
        // With rc 0 it is the disconnect the link itself asked for, which is no loss.
        if (handle != loop.m_client.handle || rc == 0)
            return;
        loop.m_lost = loop.reason(rc);
    }

    static void onSubscribe(::mosquitto* handle, void* self, int, int, const int*)
    {
        Loop& loop = of(self);
        // The grace runs from the broker's answer, so a slow connection does not use it up.
        if (handle == loop.m_client.handle && loop.m_client.probe)
            loop.m_client.subscribedAt = nowMs();
    }

    static void onMessage(::mosquitto* handle, void* self, const mosquitto_message* message)
    {
        Loop& loop = of(self);
        if (handle != loop.m_client.handle || !message || !message->topic)
            return;
        const QByteArray topic(message->topic);
        // Both are copied, as libmosquitto frees the message after the callback. The payload goes
        // by its length, since it may hold zero bytes.
        const QByteArray payload(static_cast<const char*>(message->payload), message->payloadlen);
        if (loop.m_client.probe) {
            if (topic == loop.m_settings.claimTopic)
                loop.m_client.retained = payload;
            return;
        }
        if (loop.m_events.received)
            loop.m_events.received(topic, payload);
    }

    // Comes once a QoS 0 message is written out, or once the broker has acknowledged one of QoS 1.
    // Ids that are not a goodbye's are not in the set, and removing them does nothing.
    static void onPublish(::mosquitto* handle, void* self, int mid)
    {
        Loop& loop = of(self);
        if (handle == loop.m_client.handle)
            loop.m_goodbyeMids.remove(mid);
    }

    // Connected as its own id: subscribed, greeted, and all it has
    // published once more.
    void joined()
    {
        // Each connection is a new client with a clean session, so the broker remembers no
        // subscriptions from the one before.
        for (const QByteArray& topic : m_settings.subscriptions)
            m_mqtt.subscribe(m_client.handle, nullptr, topic.constData(), 1);
        for (const Message& message : m_settings.greeting)
            send(message);
        sendAll();
        m_phase = Phase::Up;
        // Never lowered again: probes after a later outage pass it to held().
        m_joinedBefore = true;
        m_tries = 0;
        m_toldDown = false;
        {
            // A retained message published after sendAll() but before this wakes nobody. It is
            // marked dirty, though, and run() sends the news at the top of its next round, before
            // it sleeps.
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_up = true;
        }
        if (m_events.changed)
            m_events.changed(true, {});
    }

    int send(const Message& message)
    {
        int mid = 0;
        m_mqtt.publish(m_client.handle, &mid, message.topic.constData(), int(message.payload.size()),
                       message.payload.constData(), message.qos, message.retain);
        // The heartbeat and the pings both count from here.
        m_lastPublish = nowMs();
        return mid;
    }

    // All the owner has published to keep, the newest of each topic.
    void sendAll()
    {
        QList<Message> all;
        {
            // Copied under the lock and sent outside it, so that a thread in publish() never waits
            // for libmosquitto. The marks go in the same step: the copy holds those messages, and
            // a later one marks its topic again.
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_dirty.clear();
            all = m_latest.values();
        }
        for (const Message& message : std::as_const(all))
            send(message);
    }

    // What the owner published since, while up.
    void sendNews()
    {
        QList<Message> news;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            for (const QByteArray& topic : std::as_const(m_dirty))
                news << m_latest.value(topic);
            m_dirty.clear();
            // Retained messages go first, then the others in the order they were published; the
            // order between the two kinds is not kept.
            news += std::exchange(m_once, {});
        }
        for (const Message& message : std::as_const(news))
            send(message);
    }

    // A probe that has read what it came for (or waited for it long
    // enough) says whether the id is another's; then the link joins.
    void decideProbe(qint64 now)
    {
        const bool read = m_client.retained.has_value();
        // A message read decides at once. Subscribed at 2000 with nothing read, it waits until
        // 2500 and then takes the topic for empty. Not yet subscribed, it goes on waiting until
        // run() gives up after connectMs.
        if (!read && (m_client.subscribedAt < 0 || now < m_client.subscribedAt + probeGraceMs))
            return;
        // Asked before drop(), which wipes what was read. Without a message or a held() the id
        // counts as free.
        const bool held = read && m_settings.held && m_settings.held(*m_client.retained, m_joinedBefore);
        m_mqtt.disconnect(m_client.handle);
        m_mqtt.loop_write(m_client.handle, 1);
        drop(m_client);
        if (held) {
            m_phase = Phase::Held;
            if (m_events.heldByAnother)
                m_events.heldByAnother();
            return;
        }
        // Goes to the host just probed, since m_hostTurn has not moved.
        attempt(false);
    }

    // Says goodbye and waits a little for the broker to take it.
    void goodbye()
    {
        if (m_phase != Phase::Up || !m_client.handle)
            return;
        // The owner's last messages go before the goodbye, so that the goodbye has the final word.
        sendNews();
        for (const Message& message : m_settings.goodbye)
            m_goodbyeMids.insert(send(message));
        const qint64 until = nowMs() + goodbyeMs;
        while (!m_goodbyeMids.isEmpty() && m_client.handle && nowMs() < until) {
            pollfd watched{m_mqtt.socket(m_client.handle), POLLIN, 0};
            if (m_mqtt.want_write(m_client.handle))
                watched.events |= POLLOUT;
            // Waits only for what is left of goodbyeMs: 0 means the time is up, a negative result
            // an error, and both end the wait.
            if (::poll(&watched, 1, int(until - nowMs())) <= 0)
                break;
            if (m_mqtt.loop_read(m_client.handle, 1) != MOSQ_ERR_SUCCESS)
                break;
            if (m_mqtt.loop_write(m_client.handle, 1) != MOSQ_ERR_SUCCESS)
                break;
        }
        // A proper disconnect makes the broker discard the will; loop_write() pushes it out before
        // the client is freed.
        m_mqtt.disconnect(m_client.handle);
        m_mqtt.loop_write(m_client.handle, 1);
        drop(m_client);
    }

    void run()
    {
        // Signals are the owner's thread's to take.
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);

        const bool claims = !m_settings.claimTopic.isEmpty();
        const qint64 heartbeat = qint64(m_settings.heartbeatSeconds) * 1000;
        m_nextTry = nowMs();
        for (;;) {
            std::uint64_t wakes = 0;
            // Emptied before the flag and the queues are looked at: a wake that comes later stays
            // in the descriptor and ends the next poll, so none is lost.
            while (::read(m_wakeFd, &wakes, sizeof wakes) > 0) {
            }
            if (m_stopping)
                break;
            qint64 now = nowMs();
            if (m_phase == Phase::Waiting && now >= m_nextTry)
                knock();
            if (m_phase == Phase::Up)
                sendNews();
            if (m_phase == Phase::Up && heartbeat > 0 && now - m_lastPublish >= heartbeat) {
                sendAll();
                // With nothing to send yet, the next beat all the same.
                m_lastPublish = now;
            }

            // Stays at -1, without end, where no deadline applies, as in Held. The deadlines below
            // are kept from going under 0, because poll takes a negative time as for ever: a try
            // due at 5000 gives 0 at 5200.
            qint64 timeout = -1;
            pollfd watched[2] = {{m_wakeFd, POLLIN, 0}, {-1, 0, 0}};
            if (m_phase == Phase::Knocking) {
                watched[1].fd = m_knock;
                watched[1].events = POLLOUT;
            } else if (m_client.handle) {
                watched[1].fd = m_mqtt.socket(m_client.handle);
                watched[1].events = POLLIN;
                // Writability is asked for only until the socket has connected, or when the
                // library has something to write. A connected socket is nearly always writable,
                // and poll would return at once every time.
                if (!m_client.tcpUp || m_mqtt.want_write(m_client.handle))
                    watched[1].events |= POLLOUT;
            }
            if (m_phase == Phase::Waiting)
                timeout = std::max<qint64>(0, m_nextTry - now);
            else if (m_phase == Phase::Knocking)
                timeout = std::max<qint64>(0, m_knockedAt + connectMs - now);
            else if (m_phase == Phase::Probing || m_phase == Phase::Joining)
                timeout = std::max<qint64>(0, std::min(m_client.startedAt + connectMs,
                                                       m_client.subscribedAt >= 0 ? m_client.subscribedAt + probeGraceMs
                                                                                  : m_client.startedAt + connectMs)
                                                  - now);
            else if (m_phase == Phase::Up && heartbeat > 0)
                timeout = std::max<qint64>(0, m_lastPublish + heartbeat - now);
            else if (m_phase == Phase::Up)
                // Publishing, it is woken by what it publishes; standing, it
                // looks once a second whether a ping is due.
                timeout = now - m_lastPublish < publishingMs ? m_lastPublish + publishingMs - now : 1000;
            if (::poll(watched, watched[1].fd >= 0 ? 2 : 1, int(timeout)) < 0 && errno != EINTR)
                break;
            // Read again, as poll may have slept for long and the deadlines below are measured
            // against it.
            now = nowMs();

            // Ends in continue in any case: knocked() may have made a client meanwhile, while
            // watched[1] still describes the closed knock.
            if (m_phase == Phase::Knocking) {
                if (watched[1].revents)
                    knocked(claims);
                else if (now >= m_knockedAt + connectMs) {
                    closeKnock();
                    failed(u"no answer within %1 s"_s.arg(connectMs / 1000));
                }
                continue;
            }
            if (m_client.handle && watched[1].revents) {
                // The first event on the client's socket tells how its connect went, as with the
                // knock.
                if (!m_client.tcpUp) {
                    int error = 0;
                    socklen_t length = sizeof error;
                    ::getsockopt(watched[1].fd, SOL_SOCKET, SO_ERROR, &error, &length);
                    if (error != 0 || (watched[1].revents & (POLLERR | POLLHUP))) {
                        errno = error ? error : ECONNREFUSED;
                        failed(QString::fromLocal8Bit(std::strerror(errno)));
                        continue;
                    }
                    m_client.tcpUp = true;
                }
                // Reading runs the callbacks; writing afterwards sends what they queued in the
                // same round.
                int rc = m_mqtt.loop_read(m_client.handle, 1);
                if (rc == MOSQ_ERR_SUCCESS && m_client.handle)
                    rc = m_mqtt.loop_write(m_client.handle, 1);
                // What onDisconnect() noted comes first; the return code serves only where it
                // noted nothing.
                if (rc != MOSQ_ERR_SUCCESS && m_lost.isEmpty())
                    m_lost = reason(rc);
            }
            if (m_client.handle && !m_refusal.isEmpty()) {
                const QString refusal = std::exchange(m_refusal, QString());
                failed(refusal);
                continue;
            }
            if (m_client.handle && !m_lost.isEmpty()) {
                // Emptied as it is read, so that it is not held against the next client.
                const QString lost = std::exchange(m_lost, QString());
                failed(lost);
                continue;
            }
            if (m_phase == Phase::Probing)
                decideProbe(now);
            // Probe and join have connectMs each, since attempt() sets startedAt anew.
            if ((m_phase == Phase::Probing || m_phase == Phase::Joining) && m_client.handle
                && now >= m_client.startedAt + connectMs)
                failed(u"no answer within %1 s"_s.arg(connectMs / 1000));
            // loop_misc() sends the pings that are due and notices when they go unanswered. With a
            // heartbeat the regular publishing takes their place.
            if (m_phase == Phase::Up && m_client.handle && heartbeat == 0 && now - m_lastPublish >= publishingMs
                && m_mqtt.loop_misc(m_client.handle) != MOSQ_ERR_SUCCESS && m_lost.isEmpty())
                failed(u"the broker stopped answering"_s);
        }
        goodbye();
        drop(m_client);
        closeKnock();
        m_up = false;
    }

    const Settings m_settings;
    const Events m_events;
    const Mosquitto& m_mqtt;
    int m_wakeFd = -1;
    std::thread m_thread;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_up{false};

    // Written by any thread, read by the link's.
    std::mutex m_mutex;
    QMap<QByteArray, Message> m_latest; // retained, the newest of each topic
    // Topics in m_latest that changed since they were last sent.
    QSet<QByteArray> m_dirty;
    QList<Message> m_once; // any other, while up

    // The link's thread's own.
    Phase m_phase = Phase::Waiting;
    Client m_client;
    int m_knock = -1; // the plain connection a try begins with
    qint64 m_knockedAt = 0;
    // Failures since the link was last up, which pick the wait.
    int m_tries = 0;
    // Not reset on joining, so that after a loss the next host has its turn.
    int m_hostTurn = 0;
    qint64 m_nextTry = 0;
    qint64 m_lastPublish = 0;
    bool m_toldDown = false;
    bool m_joinedBefore = false;
    QString m_lost;    // why the connection went, told by libmosquitto
    QString m_refusal; // the broker's refusal of the connection
    QSet<int> m_goodbyeMids;
};

std::unique_ptr<Link> Link::start(Settings settings, Events events, QString* why, const Mosquitto* library)
{
    const Mosquitto* mqtt = library ? library : mosquitto(why);
    if (!mqtt)
        return nullptr;
    std::unique_ptr<Link> link(new Link);
    link->m_loop = std::make_unique<Loop>(std::move(settings), std::move(events), *mqtt);
    // The thread is running before this returns, so events may come while the caller does not hold
    // the link yet. A broker that is away is no failure here; events.changed tells of it.
    if (!link->m_loop->start(why))
        return nullptr;
    return link;
}

// Defined here because Loop is incomplete in the header; deleting it ends the thread.
Link::~Link() = default;

void Link::publish(const Message& message)
{
    m_loop->publish(message);
}

} // namespace conference
