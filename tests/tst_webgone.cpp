// A viewer that has gone, as a phone that went to sleep or left the Wi-Fi:
// its packets are dropped, and it acknowledges nothing. The server lets it
// go within its bound, and keeps one that was away for a moment. The
// viewer is on the other end of a link between two network namespaces of
// this process's own (tests/netns.h), so this runs as a program of its own;
// where those cannot be made (not root), it is skipped.
#include "netns.h"
#include "waiting.h"
#include "web/server.h"

#include <QElapsedTimer>
#include <QTest>

#include <poll.h>

using namespace Qt::StringLiterals;
using web::Limits;
using web::Server;

namespace {

// Whether bytes come on fd within the time.
bool hears(int fd, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        pollfd readable{fd, POLLIN, 0};
        if (::poll(&readable, 1, int(deadline.remainingTime())) <= 0)
            return false;
        char bytes[4096];
        if (::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT) > 0)
            return true;
        if (readable.revents & (POLLHUP | POLLERR))
            return false;
    }
    return false;
}

// Everything waiting on fd, without waiting for more.
void drain(int fd)
{
    char bytes[4096];
    while (::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT) > 0) {
    }
}

} // namespace

class tst_WebGone : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void goneViewer_data();
    void goneViewer();

private:
    PrivateNetwork m_network;
};

void tst_WebGone::initTestCase()
{
    const QString missing = m_network.make();
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing));
}

void tst_WebGone::goneViewer_data()
{
    QTest::addColumn<unsigned>("goneMs"); // the server's bound
    QTest::addColumn<int>("awayMs");      // how long the viewer is cut off; -1: for good
    QTest::newRow("gone for good") << 2000u << -1;
    QTest::newRow("away for less than the bound") << 5000u << 800;
}

void tst_WebGone::goneViewer()
{
    QFETCH(unsigned, goneMs);
    QFETCH(int, awayMs);

    Limits limits;
    limits.goneMs = goneMs;
    limits.heartbeatMs = 200;
    // Long enough that the connection's own time limit cannot be what lets it go.
    limits.stalledSeconds = 600;
    web::Failure why;
    desktop::ClockStatus status;
    status.state = u"start"_s;
    status.display = u"10:00"_s;
    const std::unique_ptr<Server> server = Server::start(0, status, &why, limits);
    QVERIFY2(server, qPrintable(why.english));

    const int viewer = m_network.connectFromThere(server->port());
    QVERIFY2(viewer >= 0, "the viewer cannot reach the server across the link");
    // Closed, and the link up again for the next case, however this one ends.
    struct Restore {
        const PrivateNetwork& network;
        int viewer;
        ~Restore()
        {
            ::close(viewer);
            network.setThereUp(true);
        }
    } restore{m_network, viewer};
    const QByteArray request = "GET " + server->pagePath() + "events HTTP/1.1\r\nHost: x\r\n\r\n";
    QCOMPARE(::send(viewer, request.constData(), std::size_t(request.size()), MSG_NOSIGNAL), request.size());
    QVERIFY2(hears(viewer, waiting::readyMs), qPrintable(waiting::overran(u"the viewer's first message"_s)));
    KELNA_WAIT_COMPARE(server->viewers(), 1, u"the viewer counted"_s);

    QString failure;
    QVERIFY2(m_network.setThereUp(false, &failure), qPrintable(failure));
    QElapsedTimer away;
    away.start();
    if (awayMs < 0) {
        // Within the bound and two heartbeats, with room for a slow machine.
        const qint64 bound = goneMs + 2 * limits.heartbeatMs;
        QTRY_VERIFY2_WITH_TIMEOUT(server->viewers() == 0, "the gone viewer is still counted",
                                  int(bound) + 10000);
        QVERIFY2(away.elapsed() <= bound + 3000,
                 qPrintable(u"let go %1 ms after it went, past %2 ms"_s.arg(away.elapsed()).arg(bound)));
    } else {
        QTest::qWait(awayMs);
        QVERIFY2(m_network.setThereUp(true, &failure), qPrintable(failure));
        QVERIFY2(away.elapsed() < goneMs,
                 "the link was down longer than the bound: too slow a machine for this");
        drain(viewer);
        QVERIFY2(hears(viewer, 5000), "the viewer back from a moment away hears nothing");
        QCOMPARE(server->viewers(), 1);
    }
}

QTEST_GUILESS_MAIN(tst_WebGone)
#include "tst_webgone.moc"
