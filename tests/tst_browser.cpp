// The browser view of the real program in a real browser: Debian's
// Chromium, headless, driven over its DevTools protocol, opens the page on
// the loopback address and reads what a person would see there as a short
// talk runs through both bells into overtime; when the clock stops
// answering, and when it quits; and with a wrong key.
#include "desktopsession.h"
#include "devtools.h"
#include "japanese.h"
#include "kelnarun.h"
#include "webclient.h"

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

// The real program serving its browser view on a free port, in a session
// (the test's own when none is given).
std::unique_ptr<RunningKelna> servingClock(const QStringList& arguments, TestSession* in = nullptr)
{
    return std::make_unique<RunningKelna>(in ? *in : *session, QStringLiteral(KELNA_PROGRAM),
                                          QStringList{u"--web=0"_s} + arguments);
}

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

// The page's words and where its digits and units stand: what a person
// reads there, the boxes that the words must keep to, and the width of the
// line of digits and of its room.
const QString readWords = uR"((() => {
    const e = (id) => document.getElementById(id);
    const box = (el) => el.getBoundingClientRect();
    const units = [...document.querySelectorAll('#line .unit')];
    return {
        lang: document.documentElement.lang, title: document.title, heading: e('heading').textContent,
        text: document.body.innerText, units: units.map((u) => u.textContent),
        unitsFit: units.every((u) => box(u.firstElementChild).width <= box(u).width + 0.5),
        line: [box(e('line')).width, box(e('time')).width],
    };
})())"_s;

// Two frames on: whatever a change of the window's size set off (its resize
// event, which comes before a frame's callbacks) has run.
const QString twoFramesOn =
    uR"(new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true)))))"_s;

// Each change of what the page shows, in the order shown: the digits, their
// colour and the heading, while the time is shown.
const QString recordChanges = uR"((() => {
    const e = (id) => document.getElementById(id);
    window.kelnaShown = [];
    const record = () => {
        const style = getComputedStyle(e('time'));
        const display = e('minutes').textContent + ':' + e('seconds').textContent;
        if (style.display === 'none' || style.visibility === 'hidden' || !/^\d+:\d\d$/.test(display))
            return;
        const shown = display + ' ' + getComputedStyle(e('minutes')).color + ' ' + e('heading').textContent;
        if (window.kelnaShown[window.kelnaShown.length - 1] !== shown)
            window.kelnaShown.push(shown);
    };
    new MutationObserver(record).observe(document.body,
        { subtree: true, childList: true, characterData: true, attributes: true });
    record();
    return true;
})())"_s;

// The chair's message on the page and where everything stands.
const QString readMessage = uR"((() => {
    const e = (id) => document.getElementById(id);
    const box = (id) => e(id).getBoundingClientRect();
    const m = e('message');
    return {
        shown: getComputedStyle(m).display !== 'none', text: m.textContent, elements: m.children.length,
        title: document.title, size: parseFloat(getComputedStyle(m).fontSize),
        heading: parseFloat(getComputedStyle(e('heading')).fontSize),
        message: [box('message').top, box('message').bottom, box('message').height],
        headingTop: box('heading').top, line: [box('line').top, box('line').width, box('line').height],
        room: [box('time').width, box('time').height], window: [innerWidth, innerHeight], bar: box('bar').bottom,
        scroll: [document.documentElement.scrollWidth, document.documentElement.scrollHeight],
    };
})())"_s;

// Each start and end of the message's flash, with the animation it runs.
const QString recordFlashes = uR"((() => {
    const m = document.getElementById('message');
    window.kelnaFlashes = [];
    new MutationObserver(() => {
        const now = m.classList.contains('flash') ? 'on ' + getComputedStyle(m).animationName : 'off';
        if (window.kelnaFlashes[window.kelnaFlashes.length - 1] !== now)
            window.kelnaFlashes.push(now);
    }).observe(m, { attributes: true, attributeFilter: ['class'] });
    return true;
})())"_s;

// A tab of the test's browser on a page, ready (or why not) once made.
class Tab : public DevToolsTab {
public:
    explicit Tab(const QString& url) : DevToolsTab(*browser, url, waiting::readyMs) {}
};

// The page of a serving clock, on the loopback address, in a tab once the
// page has heard the clock: "" then, else which stage was slow.
QString openFollowing(std::unique_ptr<Tab>& tab, RunningKelna& clock)
{
    if (const QString why = clock.printedAddress(); !why.isEmpty())
        return why;
    tab = std::make_unique<Tab>(webclient::onLoopback(clock.address()));
    return tab->failure.isEmpty() ? tab->heardTheClock() : tab->failure;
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
    void showsTheMessage_data();
    void showsTheMessage();
    void inTheTalksLanguage();
};

// One browser for the whole program: its first start with cold caches
// reads a few hundred megabytes while every other test reads too, the
// slowest step of all, and it has twice the bound of the others.
void tst_Browser::initTestCase()
{
    session = std::make_unique<TestSession>();
    browser = std::make_unique<DevTools>();
    KELNA_DRIVER_STARTED(*browser,
                         browser->start(session->environment().toStringList(), 2 * waiting::readyMs));
}

void tst_Browser::cleanupTestCase()
{
    browser.reset();
    session.reset();
}

// Bells at 0:02 and 0:03 of a talk of 0:04, then a second of overtime: the
// page shows each second in its colour, and nothing it was sent is refused.
// The talk is started once the page follows the clock, from a later kelna
// on the session's bus, so that a slow start misses none of it.
void tst_Browser::followsATalk()
{
    TestSession withBus;
    KELNA_SESSION_STARTED(withBus.startBus());
    const auto clock = servingClock({u"--talk=0:04"_s, u"--bell1=0:02"_s, u"--bell2=0:03"_s}, &withBus);
    std::unique_ptr<Tab> following;
    KELNA_REACHED(openFollowing(following, *clock));
    const Tab& tab = *following;
    QCOMPARE(pageNow(tab.id).value(u"display"_s).toString(), u"0:04"_s);
    QVERIFY(browser->evaluate(tab.id, recordChanges).toBool());

    const KelnaResult toggle = runKelna(withBus, QStringLiteral(KELNA_PROGRAM), {u"--toggle"_s});
    QVERIFY2(toggle.exitCode == 0, qPrintable(toggle.err));
    const QString white = u"rgb(255, 255, 255)"_s, green = u"rgb(0, 255, 0)"_s;
    const QString yellow = u"rgb(255, 255, 0)"_s, red = u"rgb(255, 0, 0)"_s;
    const QString talk = u"講演残り時間"_s, over = u"超過時間"_s;
    const QString last = u"0:01 %1 %2"_s.arg(red, over);
    QStringList seen;
    const auto inOvertime = [&] {
        seen.clear();
        for (const QJsonValue& change : browser->evaluate(tab.id, u"window.kelnaShown"_s).toArray())
            seen << change.toString();
        return seen.value(seen.size() - 1).endsWith(over) && !seen.last().startsWith(u"0:00 "_s);
    };
    // The clock's own five seconds, and more than enough for the page to show them.
    const bool reached = QTest::qWaitFor(inOvertime, waiting::readyMs);
    QVERIFY2(reached, qPrintable(waiting::overran(u"the page did not reach a second of overtime"_s) + u": "_s
                                 + seen.join(u" / "_s)));
    while (seen.value(0).startsWith(u"0:04 "_s))
        seen.removeFirst(); // before the start, and at it
    const QStringList expected{u"0:03 %1 %2"_s.arg(white, talk), u"0:02 %1 %2"_s.arg(green, talk),
                               u"0:01 %1 %2"_s.arg(yellow, talk), u"0:00 %1 %2"_s.arg(red, over), last};
    QVERIFY2(seen == expected, qPrintable(seen.join(u" / "_s)));
    // Without a programme there are no titles to show, and none is.
    QCOMPARE(pageNow(tab.id).value(u"title"_s), QJsonValue(QJsonValue::Null));
    QCOMPARE(pageNow(tab.id).value(u"next"_s), QJsonValue(QJsonValue::Null));

    // No script error, and nothing the page's policy had to refuse.
    QCOMPARE(browser->takeEvents(u"Runtime.exceptionThrown"_s).size(), 0);
    for (const QJsonObject& entry : browser->takeEvents(u"Log.entryAdded"_s)) {
        const QJsonObject log = entry.value(u"entry"_s).toObject();
        QVERIFY2(log.value(u"level"_s).toString() != u"error"_s
                     || log.value(u"url"_s).toString().endsWith(u"/favicon.ico"_s),
                 qPrintable(QString::fromUtf8(QJsonDocument(log).toJson())));
    }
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

    const auto clock = servingClock({u"--talk=12"_s, u"--start"_s});
    std::unique_ptr<Tab> following;
    KELNA_REACHED(openFollowing(following, *clock));
    const Tab& tab = *following;
    QVERIFY(pageNow(tab.id).value(u"time"_s).toBool());
    QVERIFY(browser->command(u"Emulation.setDeviceMetricsOverride"_s,
                             {{u"width"_s, width},
                              {u"height"_s, height},
                              {u"deviceScaleFactor"_s, scale},
                              {u"mobile"_s, mobile}},
                             tab.id, waiting::readyMs));
    KELNA_WAIT_FOR(browser->evaluate(tab.id, readLayout).toObject().value(u"window"_s).toArray()
                       == QJsonArray({width, height}),
                   u"the page did not take the window's new size"_s);
    QVERIFY2(browser->command(u"Runtime.evaluate"_s,
                              {{u"expression"_s, twoFramesOn}, {u"awaitPromise"_s, true}}, tab.id,
                              waiting::readyMs),
             qPrintable(u"the page drew no frame after its new size: "_s + browser->error()));
    const QJsonObject layout = browser->evaluate(tab.id, readLayout).toObject();
    const auto at = [&](const char16_t* key, int i) {
        return layout.value(QString::fromUtf16(key)).toArray().at(i).toDouble();
    };
    const QByteArray text = QJsonDocument(layout).toJson(QJsonDocument::Compact);
    QVERIFY2(at(u"line", 0) <= at(u"room", 0) + 1 && at(u"line", 1) <= at(u"room", 1) + 1, text);
    QVERIFY2(at(u"line", 0) >= 0.85 * at(u"room", 0) || at(u"line", 1) >= 0.85 * at(u"room", 1), text);
    QVERIFY2(layout.value(u"heading"_s).toDouble() >= 0 && layout.value(u"bar"_s).toDouble() <= height, text);
    QVERIFY2(at(u"scroll", 0) <= width && at(u"scroll", 1) <= height, text);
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
    const auto clock = servingClock({u"--programme"_s, programme.fileName()});
    std::unique_ptr<Tab> following;
    KELNA_REACHED(openFollowing(following, *clock));
    const Tab& tab = *following;
    const QJsonObject now = pageNow(tab.id);
    QCOMPARE(now.value(u"title"_s).toString(), u"Lovelace, A.: The Analytical Engine"_s);
    QCOMPARE(now.value(u"next"_s).toString(), u"次: Babbage: Difference Engines"_s);
    QCOMPARE(now.value(u"display"_s).toString(), u"15:00"_s);
}

// A clock that stops answering, and one that quits: within a few seconds
// the page says so and shows no time; a clock that answers again is
// followed again.
void tst_Browser::saysWhenTheClockIsLost()
{
    const auto clock = servingClock({u"--talk=12"_s, u"--start"_s});
    std::unique_ptr<Tab> following;
    KELNA_REACHED(openFollowing(following, *clock));
    const Tab& tab = *following;
    QVERIFY(pageNow(tab.id).value(u"time"_s).toBool());

    const auto lost = [&] {
        const QJsonObject now = pageNow(tab.id);
        return now.value(u"lost"_s).toBool() && !now.value(u"time"_s).toBool()
               && now.value(u"notice"_s).toString().startsWith(u"時計から応答がありません"_s);
    };
    // The page's own three seconds of silence, and room for a busy machine.
    clock->signal(SIGSTOP); // its connection stays open, and says nothing
    QTRY_VERIFY2_WITH_TIMEOUT(lost(), "the page did not say the clock was lost within 8 s of its stop", 8000);
    clock->signal(SIGCONT);
    KELNA_WAIT_FOR(pageNow(tab.id).value(u"time"_s).toBool(), u"the page did not show the time again"_s);
    const QString before = pageNow(tab.id).value(u"display"_s).toString();
    KELNA_WAIT_FOR(pageNow(tab.id).value(u"display"_s).toString() != before,
                   u"the page did not follow the clock again"_s);

    KELNA_REACHED(clock->quit());
    QTRY_VERIFY2_WITH_TIMEOUT(lost(), "the page did not say the clock was lost within 8 s of its end", 8000);
}

void tst_Browser::wrongKeyShowsNoTime()
{
    const auto clock = servingClock({u"--talk=12"_s, u"--start"_s});
    KELNA_REACHED(clock->printedAddress());
    QUrl wrong(webclient::onLoopback(clock->address()));
    wrong.setPath(u"/AAAAAAAAAAAAAAAAAAAAAA/"_s);
    Tab tab(wrong.toString());
    QVERIFY2(tab.failure.isEmpty(), qPrintable(tab.failure));
    const QJsonObject now = pageNow(tab.id);
    QCOMPARE(now.value(u"text"_s).toString(), u"Not Found"_s);
    QVERIFY(!now.contains(u"display"_s));
}

void tst_Browser::showsTheMessage_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("mobile");
    QTest::addColumn<QString>("text");

    // Markup that would run or show as markup, were it read as such.
    QString markup = u"<img src=x onerror=\"document.title='x'\">&amp;<b>まとめて</b>"_s;
    markup += QString(60 - markup.size(), u'。');
    QTest::newRow("hall screen, a fixed message") << 1920 << 1080 << false << u"まとめてください"_s;
    QTest::newRow("phone, upright, 60 characters of markup") << 390 << 844 << true << markup;
    QTest::newRow("phone, on its side, 60 characters of markup") << 844 << 390 << true << markup;
}

// A message from a later kelna: above the heading and the digits, as text,
// flashing as it comes; the digits still fill the room left; gone after a
// reset, and the page as it was.
void tst_Browser::showsTheMessage()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(bool, mobile);
    QFETCH(QString, text);

    TestSession withBus;
    KELNA_SESSION_STARTED(withBus.startBus());
    const auto clock = servingClock({u"--talk=12"_s, u"--start"_s}, &withBus);
    std::unique_ptr<Tab> following;
    KELNA_REACHED(openFollowing(following, *clock));
    const Tab& tab = *following;
    QVERIFY(browser->command(u"Emulation.setDeviceMetricsOverride"_s,
                             {{u"width"_s, width}, {u"height"_s, height}, {u"deviceScaleFactor"_s, 2.0},
                              {u"mobile"_s, mobile}},
                             tab.id, waiting::readyMs));
    KELNA_WAIT_FOR(browser->evaluate(tab.id, readMessage).toObject().value(u"window"_s).toArray()
                       == QJsonArray({width, height}),
                   u"the page did not take the window's new size"_s);
    QCOMPARE(browser->evaluate(tab.id, readMessage).toObject().value(u"shown"_s), QJsonValue(false));
    QVERIFY(browser->evaluate(tab.id, recordFlashes).toBool());

    const KelnaResult sent = runKelna(withBus, QStringLiteral(KELNA_PROGRAM), {u"--message"_s, text});
    QVERIFY2(sent.exitCode == 0, qPrintable(sent.err));
    KELNA_WAIT_FOR(browser->evaluate(tab.id, readMessage).toObject().value(u"text"_s).toString() == text,
                   u"the page did not show the message"_s);
    QVERIFY2(browser->command(u"Runtime.evaluate"_s, {{u"expression"_s, twoFramesOn}, {u"awaitPromise"_s, true}},
                              tab.id, waiting::readyMs),
             qPrintable(u"the page drew no frame after the message: "_s + browser->error()));
    const QJsonObject page = browser->evaluate(tab.id, readMessage).toObject();
    const QByteArray shown = QJsonDocument(page).toJson(QJsonDocument::Compact);
    const auto at = [&](const char16_t* key, int i) {
        return page.value(QString::fromUtf16(key)).toArray().at(i).toDouble();
    };
    QVERIFY2(page.value(u"shown"_s).toBool() && page.value(u"elements"_s).toInt() == 0, shown);
    QCOMPARE(page.value(u"title"_s).toString(), u"ケルナ"_s);
    // Above the heading, larger than it, and leaving the digits their room.
    QVERIFY2(at(u"message", 0) >= 0 && at(u"message", 1) <= page.value(u"headingTop"_s).toDouble(), shown);
    QVERIFY2(page.value(u"size"_s).toDouble() > page.value(u"heading"_s).toDouble(), shown);
    QVERIFY2(at(u"message", 2) <= 0.4 * height + 1, shown);
    QVERIFY2(at(u"line", 0) >= page.value(u"headingTop"_s).toDouble(), shown);
    QVERIFY2(at(u"line", 1) <= at(u"room", 0) + 1 && at(u"line", 2) <= at(u"room", 1) + 1, shown);
    QVERIFY2(at(u"line", 1) >= 0.85 * at(u"room", 0) || at(u"line", 2) >= 0.85 * at(u"room", 1), shown);
    QVERIFY2(page.value(u"bar"_s).toDouble() <= height, shown);
    QVERIFY2(at(u"scroll", 0) <= width && at(u"scroll", 1) <= height, shown);
    // It flashed as it came, and then stayed as it is.
    KELNA_WAIT_FOR(browser->evaluate(tab.id, u"window.kelnaFlashes"_s).toArray()
                       == QJsonArray({u"on flash"_s, u"off"_s}),
                   u"the message did not flash once: "_s
                       + QString::fromUtf8(QJsonDocument(browser->evaluate(tab.id, u"window.kelnaFlashes"_s)
                                                             .toArray())
                                               .toJson(QJsonDocument::Compact)));

    // A reset ends the talk and the message.
    for (const QString& action : {u"--toggle"_s, u"--reset"_s}) {
        const KelnaResult done = runKelna(withBus, QStringLiteral(KELNA_PROGRAM), {action});
        QVERIFY2(done.exitCode == 0, qPrintable(done.err));
    }
    KELNA_WAIT_FOR(!browser->evaluate(tab.id, readMessage).toObject().value(u"shown"_s).toBool(),
                   u"the message stayed after the reset"_s);
    QCOMPARE(pageNow(tab.id).value(u"heading"_s).toString(), u"講演時間"_s);
    QCOMPARE(browser->evaluate(tab.id, u"window.kelnaFlashes"_s).toArray(), QJsonArray({u"on flash"_s, u"off"_s}));
    QCOMPARE(browser->takeEvents(u"Runtime.exceptionThrown"_s).size(), 0);
}

// A talk in English, then one in Japanese, on a phone: the page reads in
// each talk's language, before and after it hears the clock and once it
// has lost it, and its digits are as large in English as in Japanese, its
// units within their room.
void tst_Browser::inTheTalksLanguage()
{
    QTemporaryDir folder;
    QFile programme(folder.filePath(u"session.csv"_s));
    QVERIFY(programme.open(QIODevice::WriteOnly));
    programme.write("title,talk,language\nKeynote,12,en\nDiscussion,12,ja\n");
    programme.close();
    TestSession withBus;
    KELNA_SESSION_STARTED(withBus.startBus());
    const auto clock = servingClock({u"--programme"_s, programme.fileName()}, &withBus);
    KELNA_REACHED(clock->printedAddress());

    // Before it has heard anything: the page as the clock served it.
    const webclient::Reply first = webclient::exchange(webclient::portAndPath(clock->address()).first,
                                            webclient::get(webclient::portAndPath(clock->address()).second));
    const QString served = QString::fromUtf8(first.body);
    QVERIFY2(first.status == 200 && served.contains(u"lang=\"en\""_s), qPrintable(served));
    QVERIFY2(japanese::in(served).isEmpty(), qPrintable(japanese::in(served)));

    Tab tab(webclient::onLoopback(clock->address()));
    QVERIFY2(tab.failure.isEmpty(), qPrintable(tab.failure));
    KELNA_REACHED(tab.heardTheClock());
    QVERIFY(browser->command(u"Emulation.setDeviceMetricsOverride"_s,
                             {{u"width"_s, 390}, {u"height"_s, 844}, {u"deviceScaleFactor"_s, 3.0}, {u"mobile"_s, true}},
                             tab.id, waiting::readyMs));
    KELNA_WAIT_FOR(browser->evaluate(tab.id, readLayout).toObject().value(u"window"_s).toArray()
                       == QJsonArray({390, 844}),
                   u"the page did not take a phone's size"_s);
    QVERIFY(browser->command(u"Runtime.evaluate"_s, {{u"expression"_s, twoFramesOn}, {u"awaitPromise"_s, true}},
                             tab.id, waiting::readyMs));
    const QJsonObject english = browser->evaluate(tab.id, readWords).toObject();
    const QByteArray englishText = QJsonDocument(english).toJson(QJsonDocument::Compact);
    QCOMPARE(english.value(u"lang"_s).toString(), u"en"_s);
    QCOMPARE(english.value(u"title"_s).toString(), u"Kelna"_s);
    QCOMPARE(english.value(u"heading"_s).toString(), u"Time left"_s);
    QCOMPARE(english.value(u"units"_s).toArray(), QJsonArray({u"min"_s, u"sec"_s}));
    QCOMPARE(pageNow(tab.id).value(u"next"_s).toString(), u"Next: Discussion"_s);
    QVERIFY2(japanese::in(english.value(u"text"_s).toString()).isEmpty(), englishText);
    QVERIFY2(english.value(u"unitsFit"_s).toBool(), englishText);

    // The next talk, in Japanese: the same page follows.
    const KelnaResult next = runKelna(withBus, QStringLiteral(KELNA_PROGRAM), {u"--next"_s});
    QVERIFY2(next.exitCode == 0, qPrintable(next.err));
    KELNA_WAIT_COMPARE(browser->evaluate(tab.id, readWords).toObject().value(u"lang"_s).toString(), u"ja"_s,
                       u"the page in the next talk's language"_s);
    QVERIFY(browser->command(u"Runtime.evaluate"_s, {{u"expression"_s, twoFramesOn}, {u"awaitPromise"_s, true}},
                             tab.id, waiting::readyMs));
    const QJsonObject inJapanese = browser->evaluate(tab.id, readWords).toObject();
    const QByteArray japaneseText = QJsonDocument(inJapanese).toJson(QJsonDocument::Compact);
    QCOMPARE(inJapanese.value(u"title"_s).toString(), u"ケルナ"_s);
    QCOMPARE(inJapanese.value(u"units"_s).toArray(), QJsonArray({u"分"_s, u"秒"_s}));
    QVERIFY2(inJapanese.value(u"unitsFit"_s).toBool(), japaneseText);
    // The line of digits fills the same room in either language (the
    // glyphs are of the language's font, and its digits may be wider).
    const auto width = [](const QJsonObject& page, int i) { return page.value(u"line"_s).toArray().at(i).toDouble(); };
    QVERIFY2(width(english, 0) >= 0.85 * width(english, 1) && width(english, 0) <= width(english, 1) + 1
                 && width(inJapanese, 0) >= 0.85 * width(inJapanese, 1),
             englishText + " / " + japaneseText);
    QVERIFY2(qAbs(width(english, 1) - width(inJapanese, 1)) <= 1, englishText + " / " + japaneseText);

    // Lost in English: back to the first talk, and the clock stopped.
    const KelnaResult previous = runKelna(withBus, QStringLiteral(KELNA_PROGRAM), {u"--previous"_s});
    QVERIFY2(previous.exitCode == 0, qPrintable(previous.err));
    KELNA_WAIT_COMPARE(browser->evaluate(tab.id, readWords).toObject().value(u"lang"_s).toString(), u"en"_s,
                       u"the page back in English"_s);
    clock->signal(SIGSTOP);
    QTRY_VERIFY2_WITH_TIMEOUT(pageNow(tab.id).value(u"lost"_s).toBool(),
                              "the page did not say the clock was lost within 8 s of its stop", 8000);
    clock->signal(SIGCONT);
    QCOMPARE(pageNow(tab.id).value(u"notice"_s).toString(),
             u"No answer from the clock\nThe time left is not known now. Reconnecting…"_s);
    QCOMPARE(browser->takeEvents(u"Runtime.exceptionThrown"_s).size(), 0);
}

QTEST_GUILESS_MAIN(tst_Browser)
#include "tst_browser.moc"
