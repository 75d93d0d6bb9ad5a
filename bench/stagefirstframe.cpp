// How soon the speaker's display shows its first frame after it is asked
// for (as its key asks), on the screens of DISPLAY: opened where it goes
// (full screen on a second screen, or a window on the only one), a number of
// times, the first of them cold; and, where it opened as a window, switched
// to full screen by F11. Also prints the digits' character height on the
// largest screen, for the reference window.
#include "Unit1.h"
#include "about.h"
#include "stage/stage.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

namespace {

std::int64_t nowNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The display's first paint at the size it will have; the frame is on
// screen once the loop turns after it.
class FrameWatch : public QObject {
public:
    std::function<void()> seen;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* window = static_cast<StageWindow*>(watched);
        const bool settled = window->isFullScreen() ? window->size() == window->screen()->geometry().size()
                                                    : !window->windowState().testFlag(Qt::WindowFullScreen);
        if (seen && event->type() == QEvent::Paint && settled
            && static_cast<QPaintEvent*>(event)->rect().size() == window->size()) {
            auto then = std::move(seen);
            seen = nullptr;
            QTimer::singleShot(0, this, then);
        }
        return false;
    }
};

void report(const char* what, std::vector<double> ms)
{
    if (ms.empty())
        return;
    const double cold = ms.front();
    std::sort(ms.begin(), ms.end());
    std::printf("%s cold_ms=%.1f median_ms=%.1f max_ms=%.1f runs=%zu\n", what, cold, ms[ms.size() / 2], ms.back(),
                ms.size());
}

} // namespace

int main(int argc, char* argv[])
{
    TApplication application(argc, argv);
    Application->CreateForm(Form1);
    Application->CreateForm(AboutBox);
    Stage* stage = installStage(Form1);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    std::vector<double> opened, byF11;
    bool openedFullScreen = false;
    int digitPx = 0;
    FrameWatch watch;
    int run = 0;
    std::function<void()> next;
    next = [&] {
        const bool f11 = run >= runs;
        if (run == 2 * runs || (f11 && openedFullScreen)) {
            report(openedFullScreen ? "opened_fullscreen" : "opened_window", opened);
            report("f11_fullscreen", byF11);
            std::printf("digit_px=%d\n", digitPx);
            std::fflush(stdout);
            Form1->Close();
            return;
        }
        const auto done = [&, f11](std::int64_t asked) {
            (f11 ? byF11 : opened).push_back((nowNs() - asked) / 1e6);
            StageWindow* window = stage->window();
            if (!f11)
                openedFullScreen = window->isFullScreen();
            if (window->isFullScreen())
                digitPx = window->digitPixelSize();
            ++run;
            stage->close();
            QTimer::singleShot(300, next);
        };
        if (!f11) {
            const std::int64_t asked = nowNs();
            watch.seen = [done, asked] { done(asked); };
            stage->open();
            stage->window()->installEventFilter(&watch); // once only: a filter is not installed twice
            return;
        }
        // Opened as a window, then F11 on it.
        stage->open();
        QTimer::singleShot(500, [&, done] {
            const std::int64_t asked = nowNs();
            watch.seen = [done, asked] { done(asked); };
            QKeyEvent press(QEvent::KeyPress, Qt::Key_F11, Qt::NoModifier);
            QApplication::sendEvent(stage->window(), &press);
        });
    };
    Form1->show();
    QTimer::singleShot(1500, next);
    return Application->Run();
}
