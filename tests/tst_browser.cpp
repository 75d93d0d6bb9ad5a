// The browser view of the real program in a real browser: Debian's
// Chromium, headless, driven over its DevTools protocol, opens the page on
// the loopback address and reads what a person would see there as a short
// talk runs through both bells into overtime; when the clock stops
// answering, and when it quits; and with a wrong key.
#include "desktopsession.h"
#include "devtools.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

std::unique_ptr<TestSession> session;
std::unique_ptr<DevTools> browser;

// The real program serving its browser view on a free port.
class Clock {
public:
    explicit Clock(const QStringList& arguments)
    {
        session->prepare(m_program);
        QProcessEnvironment environment = m_program.processEnvironment();
        environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        m_program.setProcessEnvironment(environment);
        m_program.start(QStringLiteral(KELNA_PROGRAM), QStringList{u"--web=0"_s} + arguments);
        const QDeadlineTimer deadline(20000);
        while (!m_program.canReadLine() && m_program.state() != QProcess::NotRunning && !deadline.hasExpired())
            m_program.waitForReadyRead(int(deadline.remainingTime()));
        address = QString::fromUtf8(m_program.readLine().trimmed());
        // The same page on the loopback address, where the test may go.
        QUrl url(address);
        url.setHost(u"127.0.0.1"_s);
        local = url.toString();
    }
    ~Clock()
    {
        signal(SIGCONT);
        TestSession::stop(m_program);
    }
    void signal(int number) { ::kill(pid_t(m_program.processId()), number); }
    bool quit()
    {
        m_program.terminate();
        return m_program.waitForFinished(10000);
    }

    QString address;
    QString local;

private:
    QProcess m_program;
};

// What the page shows now, as one object.
const QString readPage = uR"((() => {
    const e = (id) => document.getElementById(id);
    if (!e('minutes'))
        return { text: document.body ? document.body.innerText.trim() : '' };
    const visible = (el) => getComputedStyle(el).display !== 'none' && getComputedStyle(el).visibility !== 'hidden';
    return {
        display: e('minutes').textContent + ':' + e('seconds').textContent,
        colour: getComputedStyle(e('minutes')).color,
        heading: e('heading').textContent,
        time: visible(e('time')),
        lost: visible(e('lost')),
        notice: e('lost').innerText.trim(),
        title: visible(e('title')) ? e('title').textContent : null,
        next: visible(e('next')) ? e('next').textContent : null,
    };
})())"_s;

QJsonObject pageNow(const QString& page)
{
    return browser->evaluate(page, readPage).toObject();
}

// The page's layout at a size: the line of digits, the box it has, the
// window, and how far the document reaches.
const QString readLayout = uR"((() => {
    const box = (id) => document.getElementById(id).getBoundingClientRect();
    return {
        line: [box('line').width, box('line').height], room: [box('time').width, box('time').height],
        window: [innerWidth, innerHeight], heading: box('heading').top, bar: box('bar').bottom,
        scroll: [document.documentElement.scrollWidth, document.documentElement.scrollHeight],
    };
})())"_s;

// A new tab on url, its errors and the browser's own messages about it heard from the start.
QString page(const QString& url)
{
    const QString session = browser->openPage(u"about:blank"_s);
    for (const char16_t* domain : {u"Runtime.enable", u"Log.enable", u"Page.enable"})
        browser->call(QString::fromUtf16(domain), {}, session);
    browser->call(u"Page.navigate"_s, {{u"url"_s, url}}, session);
    return session;
}

void closePage(const QString& session)
{
    browser->call(u"Page.close"_s, {}, session);
}

} // namespace

class tst_Browser : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void followsATalk();
    void fillsTheWindow_data();
    void fillsTheWindow();
    void showsTheTalksOfAProgramme();
    void saysWhenTheClockIsLost();
    void wrongKeyShowsNoTime();
};

void tst_Browser::initTestCase()
{
    session = std::make_unique<TestSession>();
    browser = std::make_unique<DevTools>();
    const QString missing = browser->start(session->environment().toStringList());
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing));
}

void tst_Browser::cleanupTestCase()
{
    browser.reset();
    session.reset();
}

// Bells at 0:02 and 0:03 of a talk of 0:04, then a second of overtime: the
// page shows each second in its colour, and nothing it was sent is refused.
void tst_Browser::followsATalk()
{
    Clock clock({u"--talk=0:04"_s, u"--bell1=0:02"_s, u"--bell2=0:03"_s, u"--start"_s});
    QVERIFY2(clock.address.startsWith(u"http://"_s), qPrintable(clock.address));
    const QString tab = page(clock.local);
    QVERIFY(!tab.isEmpty());

    const QString white = u"rgb(255, 255, 255)"_s, green = u"rgb(0, 255, 0)"_s;
    const QString yellow = u"rgb(255, 255, 0)"_s, red = u"rgb(255, 0, 0)"_s;
    const QString talk = u"講演残り時間"_s, over = u"超過時間"_s;
    QStringList seen;
    static const QRegularExpression digits(u"^\\d+:\\d\\d$"_s);
    const QString last = u"0:01 %1 %2"_s.arg(red, over);
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired() && (seen.isEmpty() || seen.last() != last)) {
        const QJsonObject now = pageNow(tab);
        // Shown, once the page has heard the clock.
        if (now.value(u"time"_s).toBool() && digits.match(now.value(u"display"_s).toString()).hasMatch()) {
            const QString shown = u"%1 %2 %3"_s.arg(now.value(u"display"_s).toString(),
                                                    now.value(u"colour"_s).toString(),
                                                    now.value(u"heading"_s).toString());
            if (seen.isEmpty() || seen.last() != shown)
                seen << shown;
        }
        QTest::qWait(40);
    }
    if (seen.value(0) == u"0:04 %1 %2"_s.arg(white, talk))
        seen.removeFirst(); // when the page was quicker than the first second
    const QStringList expected{u"0:03 %1 %2"_s.arg(white, talk), u"0:02 %1 %2"_s.arg(green, talk),
                               u"0:01 %1 %2"_s.arg(yellow, talk), u"0:00 %1 %2"_s.arg(red, over), last};
    QVERIFY2(seen == expected, qPrintable(seen.join(u" / "_s)));
    // Without a programme there are no titles to show, and none is.
    QCOMPARE(pageNow(tab).value(u"title"_s), QJsonValue(QJsonValue::Null));
    QCOMPARE(pageNow(tab).value(u"next"_s), QJsonValue(QJsonValue::Null));

    // No script error, and nothing the page's policy had to refuse.
    QCOMPARE(browser->takeEvents(u"Runtime.exceptionThrown"_s).size(), 0);
    for (const QJsonObject& entry : browser->takeEvents(u"Log.entryAdded"_s)) {
        const QJsonObject log = entry.value(u"entry"_s).toObject();
        QVERIFY2(log.value(u"level"_s).toString() != u"error"_s
                     || log.value(u"url"_s).toString().endsWith(u"/favicon.ico"_s),
                 qPrintable(QString::fromUtf8(QJsonDocument(log).toJson())));
    }
    closePage(tab);
}

void tst_Browser::fillsTheWindow_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<double>("scale");
    QTest::addColumn<bool>("mobile");
    QTest::newRow("phone, upright") << 390 << 844 << 3.0 << true;
    QTest::newRow("phone, on its side") << 844 << 390 << 3.0 << true;
    QTest::newRow("tablet") << 1024 << 768 << 2.0 << true;
    QTest::newRow("hall screen") << 1920 << 1080 << 1.0 << false;
    QTest::newRow("a narrow window") << 300 << 900 << 1.0 << false;
}

// The digits as large as the room between heading and bar allows, and
// everything inside the window.
void tst_Browser::fillsTheWindow()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(double, scale);
    QFETCH(bool, mobile);

    Clock clock({u"--talk=12"_s, u"--start"_s});
    const QString tab = page(clock.local);
    QTRY_VERIFY_WITH_TIMEOUT(pageNow(tab).value(u"time"_s).toBool(), 10000);
    browser->call(u"Emulation.setDeviceMetricsOverride"_s,
                  {{u"width"_s, width}, {u"height"_s, height}, {u"deviceScaleFactor"_s, scale}, {u"mobile"_s, mobile}},
                  tab);
    QJsonObject layout;
    QTRY_VERIFY_WITH_TIMEOUT((layout = browser->evaluate(tab, readLayout).toObject())
                                     .value(u"window"_s)
                                     .toArray()
                                 == QJsonArray({width, height}),
                             5000);
    QTest::qWait(100); // the resize handler's turn
    layout = browser->evaluate(tab, readLayout).toObject();
    const auto at = [&](const char16_t* key, int i) {
        return layout.value(QString::fromUtf16(key)).toArray().at(i).toDouble();
    };
    const QByteArray text = QJsonDocument(layout).toJson(QJsonDocument::Compact);
    QVERIFY2(at(u"line", 0) <= at(u"room", 0) + 1 && at(u"line", 1) <= at(u"room", 1) + 1, text);
    QVERIFY2(at(u"line", 0) >= 0.85 * at(u"room", 0) || at(u"line", 1) >= 0.85 * at(u"room", 1), text);
    QVERIFY2(layout.value(u"heading"_s).toDouble() >= 0 && layout.value(u"bar"_s).toDouble() <= height, text);
    QVERIFY2(at(u"scroll", 0) <= width && at(u"scroll", 1) <= height, text);
    closePage(tab);
}

// With a programme, the talk's title under the heading and the next talk's
// above the bar.
void tst_Browser::showsTheTalksOfAProgramme()
{
    QTemporaryDir folder;
    QFile programme(folder.filePath(u"session.csv"_s));
    QVERIFY(programme.open(QIODevice::WriteOnly));
    programme.write("title,talk,bell1,bell2\n\"Lovelace, A.: The Analytical Engine\",15,12,14\n"
                    "Babbage: Difference Engines,15,12,14\n");
    programme.close();
    Clock clock({u"--programme"_s, programme.fileName()});
    const QString tab = page(clock.local);
    QTRY_COMPARE_WITH_TIMEOUT(pageNow(tab).value(u"title"_s).toString(), u"Lovelace, A.: The Analytical Engine"_s,
                              10000);
    QCOMPARE(pageNow(tab).value(u"next"_s).toString(), u"次: Babbage: Difference Engines"_s);
    QCOMPARE(pageNow(tab).value(u"display"_s).toString(), u"15:00"_s);
    closePage(tab);
}

// A clock that stops answering, and one that quits: within a few seconds
// the page says so and shows no time; a clock that answers again is
// followed again.
void tst_Browser::saysWhenTheClockIsLost()
{
    Clock clock({u"--talk=12"_s, u"--start"_s});
    const QString tab = page(clock.local);
    QTRY_VERIFY_WITH_TIMEOUT(pageNow(tab).value(u"time"_s).toBool(), 10000);

    const auto lost = [&] {
        const QJsonObject now = pageNow(tab);
        return now.value(u"lost"_s).toBool() && !now.value(u"time"_s).toBool()
               && now.value(u"notice"_s).toString().startsWith(u"時計から応答がありません"_s);
    };
    clock.signal(SIGSTOP); // its connection stays open, and says nothing
    QTRY_VERIFY_WITH_TIMEOUT(lost(), 8000);
    clock.signal(SIGCONT);
    QTRY_VERIFY_WITH_TIMEOUT(pageNow(tab).value(u"time"_s).toBool(), 10000);
    const QString before = pageNow(tab).value(u"display"_s).toString();
    QTRY_VERIFY_WITH_TIMEOUT(pageNow(tab).value(u"display"_s).toString() != before, 5000);

    QVERIFY(clock.quit());
    QTRY_VERIFY_WITH_TIMEOUT(lost(), 8000);
    closePage(tab);
}

void tst_Browser::wrongKeyShowsNoTime()
{
    Clock clock({u"--talk=12"_s, u"--start"_s});
    QUrl wrong(clock.local);
    wrong.setPath(u"/AAAAAAAAAAAAAAAAAAAAAA/"_s);
    const QString tab = page(wrong.toString());
    QTRY_COMPARE_WITH_TIMEOUT(pageNow(tab).value(u"text"_s).toString(), u"Not Found"_s, 10000);
    const QJsonObject now = pageNow(tab);
    QCOMPARE(now.value(u"text"_s).toString(), u"Not Found"_s);
    QVERIFY(!now.contains(u"display"_s));
    closePage(tab);
}

QTEST_GUILESS_MAIN(tst_Browser)
#include "tst_browser.moc"
