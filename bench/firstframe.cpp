// Linked into both programs the benchmark starts (the real clock and the
// bare reference window); it watches them from inside and reports on stdout.
//
// KELNA_BENCH_SPAWN_NS  monotonic time at which the benchmark spawned us.
// KELNA_BENCH_PROBE     "startup": report the first painted frame and quit;
//                       "cost": then measure CPU and wake-ups, first with the
//                       window left alone, then with the clock counting.
//                       "watch": then stay, and report each new text that a
//                       widget named in KELNA_BENCH_WATCH paints (below).
// KELNA_BENCH_SECONDS   length of each cost window.
// KELNA_BENCH_PAINTS    set: also list the paints per widget and the wake-ups
//                       per thread of each window, to find who costs what.
// KELNA_BENCH_WATCH     object names of labels and buttons, comma-separated:
//                       "painted ns=N name=NAME text=TEXT" once a paint of one
//                       of them with a text it had not painted last has been
//                       flushed (N: CLOCK_MONOTONIC, as the benchmark's own).
// KELNA_BENCH_WATCH_PARENT  set: a watched widget is named by its parent's
//                       object name too, "PARENT/NAME", for widgets of one
//                       name in many places (the digits of the overview's
//                       tiles); and "placed name=PARENT/NAME x=X y=Y w=W h=H
//                       px=P family=FAMILIES" says where it stands in its
//                       window and its font's size, at its first paint and
//                       whenever either changes.
#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QPaintEvent>
#include <map>
#include <QFile>
#include <QHash>
#include <QLabel>
#include <QSet>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <ctime>

using namespace Qt::StringLiterals;

namespace {

std::int64_t clockNs(clockid_t id)
{
    timespec now{};
    clock_gettime(id, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Paint events delivered to any widget, and the pixels they covered.
std::int64_t paintEvents = 0;
std::int64_t paintedPixels = 0;
std::map<QString, std::int64_t> paintsByWidget;

struct Usage {
    std::int64_t paintEvents = 0;
    std::int64_t paintedPixels = 0;
    std::int64_t monotonicNs = 0;
    std::int64_t cpuNs = 0;     // CLOCK_PROCESS_CPUTIME_ID, all threads
    std::int64_t statTicks = 0; // utime + stime from /proc/self/stat
    std::int64_t voluntary = 0; // context switches of all threads: each one a sleep
    std::int64_t involuntary = 0;
};

std::int64_t statusField(const QByteArray& status, const QByteArray& key)
{
    const int at = status.indexOf(key);
    if (at < 0)
        return 0;
    const int from = at + int(key.size());
    return status.mid(from, status.indexOf('\n', from) - from).trimmed().toLongLong();
}

Usage sampleUsage()
{
    Usage usage;
    usage.paintEvents = paintEvents;
    usage.paintedPixels = paintedPixels;
    usage.monotonicNs = clockNs(CLOCK_MONOTONIC);
    usage.cpuNs = clockNs(CLOCK_PROCESS_CPUTIME_ID);
    QFile stat(u"/proc/self/stat"_s);
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray line = stat.readAll();
        // Fields after the command name, which sits in parentheses.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 12)
            usage.statTicks = fields[11].toLongLong() + fields[12].toLongLong();
    }
    const QStringList tasks = QDir(u"/proc/self/task"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& task : tasks) {
        QFile status(u"/proc/self/task/"_s + task + u"/status"_s);
        if (!status.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = status.readAll();
        usage.voluntary += statusField(text, "\nvoluntary_ctxt_switches:");
        if (qEnvironmentVariableIsSet("KELNA_BENCH_PAINTS"))
            std::printf("# thread %s voluntary %lld\n", text.mid(6, text.indexOf('\n') - 6).constData(),
                        (long long)statusField(text, "\nvoluntary_ctxt_switches:"));
        usage.involuntary += statusField(text, "\nnonvoluntary_ctxt_switches:");
    }
    return usage;
}

void report(const char* phase, const Usage& from, const Usage& to)
{
    std::printf("%s seconds=%.3f cpu_ns=%lld stat_ticks=%lld voluntary=%lld involuntary=%lld paints=%lld "
                "painted_px=%lld\n",
                phase, double(to.monotonicNs - from.monotonicNs) / 1e9, (long long)(to.cpuNs - from.cpuNs),
                (long long)(to.statTicks - from.statTicks), (long long)(to.voluntary - from.voluntary),
                (long long)(to.involuntary - from.involuntary), (long long)(to.paintEvents - from.paintEvents),
                (long long)(to.paintedPixels - from.paintedPixels));
    if (qEnvironmentVariableIsSet("KELNA_BENCH_PAINTS")) {
        for (const auto& [name, count] : paintsByWidget)
            std::printf("# painted %s %lld\n", qPrintable(name), (long long)count);
        paintsByWidget.clear();
    }
    std::fflush(stdout);
}

QAbstractButton* startButton()
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* button = window->findChild<QAbstractButton*>(u"Button1"_s))
            return button;
    }
    return nullptr;
}

void singleShot(int ms, std::function<void()> then)
{
    QTimer::singleShot(ms, Qt::PreciseTimer, qApp, std::move(then));
}

// The cost windows: settle, the window left alone, then the clock counting
// (started by its start button, when the program has one).
void measureCost()
{
    const int seconds = qEnvironmentVariableIntValue("KELNA_BENCH_SECONDS");
    const int windowMs = 1000 * (seconds > 0 ? seconds : 20);
    constexpr int settleMs = 1500;
    // KELNA_BENCH_STAGE_FULLSCREEN: the speaker's display, once it is open,
    // full screen, as on a screen of its own.
    if (qEnvironmentVariableIsSet("KELNA_BENCH_STAGE_FULLSCREEN"))
        singleShot(300, [] {
            for (QWidget* window : QApplication::topLevelWidgets())
                if (window->objectName() == u"StageWindow"_s && window->isVisible())
                    window->showFullScreen();
        });
    singleShot(settleMs, [windowMs] {
        const Usage idleFrom = sampleUsage();
        singleShot(windowMs, [windowMs, idleFrom] {
            report("alone", idleFrom, sampleUsage());
            // The bare window counts all along; its second window lines up
            // in time with the clock's when both run side by side.
            if (QAbstractButton* button = startButton())
                button->click();
            // Begin once every digit has been drawn in the large font, as
            // in the rest of a talk: the bare window's glyphs are warm by
            // now too. Half a second off the tick, so the window holds
            // whole ticks.
            constexpr int glyphsWarmMs = 12'500;
            singleShot(glyphsWarmMs, [windowMs] {
                const Usage countingFrom = sampleUsage();
                singleShot(windowMs, [countingFrom] {
                    report("counting", countingFrom, sampleUsage());
                    QCoreApplication::quit();
                });
            });
        });
    });
}

std::int64_t applicationReadyNs = 0; // when QApplication had been built

class FirstFrameWatch : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !m_watched.isEmpty())
            noteText(watched);
        if (event->type() == QEvent::Paint) {
            const QRect rect = static_cast<QPaintEvent*>(event)->rect();
            ++paintEvents;
            paintedPixels += std::int64_t(rect.width()) * rect.height();
            if (qEnvironmentVariableIsSet("KELNA_BENCH_PAINTS"))
                ++paintsByWidget[watched->objectName() + u' ' + QString::fromLatin1(watched->metaObject()->className())
                                 + u' ' + QString::number(rect.width()) + u'x' + QString::number(rect.height())];
        }
        if (!m_seen && event->type() == QEvent::Paint && watched->isWidgetType()
            && static_cast<QWidget*>(watched)->isWindow()) {
            m_seen = true;
            // The frame is on screen once this paint has been flushed, which
            // happens before the event loop turns again.
            QTimer::singleShot(0, this, [] {
                const std::int64_t spawnedAt = qEnvironmentVariable("KELNA_BENCH_SPAWN_NS").toLongLong();
                std::printf("firstframe_ns=%lld application_ns=%lld\n",
                            (long long)(clockNs(CLOCK_MONOTONIC) - spawnedAt),
                            (long long)(applicationReadyNs - spawnedAt));
                std::fflush(stdout);
                const QString probe = qEnvironmentVariable("KELNA_BENCH_PROBE");
                if (probe == u"cost")
                    measureCost();
                else if (probe != u"watch")
                    QCoreApplication::quit();
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // A watched widget's paint with a new text: reported once the paint has
    // been flushed, as the first frame is.
    void noteText(QObject* watched)
    {
        QString name = watched->objectName();
        if (!m_watched.contains(name))
            return;
        if (m_byParent && watched->parent()) {
            name = watched->parent()->objectName() + u'/' + name;
            notePlace(static_cast<QWidget*>(watched), name);
        }
        QString text;
        if (const auto* label = qobject_cast<const QLabel*>(watched))
            text = label->text();
        else if (const auto* button = qobject_cast<const QAbstractButton*>(watched))
            text = button->text();
        else
            return;
        const auto last = m_painted.constFind(name);
        if (last != m_painted.constEnd() && *last == text)
            return;
        m_painted.insert(name, text);
        QTimer::singleShot(0, this, [name, text] {
            std::printf("painted ns=%lld name=%s text=%s\n", (long long)clockNs(CLOCK_MONOTONIC),
                        qPrintable(name), text.simplified().toUtf8().constData());
            std::fflush(stdout);
        });
    }

    void notePlace(const QWidget* widget, const QString& name)
    {
        const QRect at(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
        const QFont font = widget->font();
        const QString place = u"x=%1 y=%2 w=%3 h=%4 px=%5 family=%6"_s.arg(at.x())
                                  .arg(at.y())
                                  .arg(at.width())
                                  .arg(at.height())
                                  .arg(font.pixelSize())
                                  .arg(font.families().isEmpty() ? font.family() : font.families().join(u','));
        if (m_placed.value(name) == place)
            return;
        m_placed.insert(name, place);
        std::printf("placed name=%s %s\n", qPrintable(name), qPrintable(place));
        std::fflush(stdout);
    }

    bool m_seen = false;
    const bool m_byParent = qEnvironmentVariableIsSet("KELNA_BENCH_WATCH_PARENT");
    QHash<QString, QString> m_placed; // by name, where it stood last and its font
    const QSet<QString> m_watched = [] {
        const QStringList names = qEnvironmentVariable("KELNA_BENCH_WATCH").split(u',', Qt::SkipEmptyParts);
        return QSet<QString>(names.begin(), names.end());
    }();
    QHash<QString, QString> m_painted; // by name, its text last painted
};

void installProbe()
{
    if (qEnvironmentVariableIsEmpty("KELNA_BENCH_PROBE"))
        return;
    applicationReadyNs = clockNs(CLOCK_MONOTONIC);
    qApp->installEventFilter(new FirstFrameWatch(qApp));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installProbe)
