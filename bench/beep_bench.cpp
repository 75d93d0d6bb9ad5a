// How long Beep keeps the clock's thread, in whatever sound setup the
// environment gives (bench/beep.sh runs it with a real server, with none and
// with one that never answers). Each beep is timed from the call to its
// return; the next one waits until the worker has dealt with the last, so
// that every call but the first meets an idle queue, unless the sound system
// kept the first one for more than 3 s: then the rest go in back to back.
#include "toolkit/beep.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

int handled()
{
    const BeepOutcomes o = beepOutcomes();
    return o.bell + o.message + o.displayBell;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    std::vector<qint64> returnNs;
    std::vector<qint64> handledMs;
    bool stuck = false;
    for (int i = 0; i < count; ++i) {
        QElapsedTimer clock;
        clock.start();
        Beep();
        returnNs.push_back(clock.nsecsElapsed());
        const QDeadlineTimer patience(stuck ? 0 : 3000);
        while (handled() < i + 1 && !patience.hasExpired()) {
            QCoreApplication::processEvents();
            QThread::msleep(1);
        }
        handledMs.push_back(handled() >= i + 1 ? clock.elapsed() : -1);
        stuck = stuck || handledMs.back() < 0;
    }
    std::vector<qint64> sorted = returnNs;
    std::sort(sorted.begin(), sorted.end());
    const BeepOutcomes o = beepOutcomes();
    std::printf("beeps %d: return first %.1f us, median %.1f us, max %.1f us\n", count,
                returnNs.front() / 1e3, sorted[sorted.size() / 2] / 1e3, sorted.back() / 1e3);
    std::printf("first beep dealt with after %lld ms (-1: not within 3 s)\n",
                static_cast<long long>(handledMs.front()));
    std::printf("outcomes: bell %d, message %d, display bell %d (late answers %d); slowest %lld ms\n",
                o.bell, o.message, o.displayBell, o.late, static_cast<long long>(o.slowestMs));
    // A hung sound system leaves the worker inside it; do not wait for it.
    std::fflush(stdout);
    std::_Exit(0);
}
