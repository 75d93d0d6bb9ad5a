// The overview's reference: a bare Qt Widgets window of the screen's size
// with one label where each tile's digits stand, of their size and font,
// white on black. Each label counts down once a second on a timer of its
// own, the labels' seconds spread over the second as the rooms' states
// arrive. KELNA_BENCH_LABELS: "x,y,w,h;..." in the window; KELNA_BENCH_LABEL_PX
// and KELNA_BENCH_LABEL_FAMILY: the font (families comma-separated).
#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <vector>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QWidget window;
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, Qt::black);
    palette.setColor(QPalette::WindowText, Qt::white);
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    if (const QScreen* screen = window.screen())
        window.setGeometry(screen->availableGeometry());

    QFont font = window.font();
    font.setFamilies(qEnvironmentVariable("KELNA_BENCH_LABEL_FAMILY").split(u','));
    font.setPixelSize(qMax(1, qEnvironmentVariableIntValue("KELNA_BENCH_LABEL_PX")));
    const QStringList places = qEnvironmentVariable("KELNA_BENCH_LABELS").split(u';', Qt::SkipEmptyParts);
    const int count = int(places.size());
    struct Counting {
        QLabel* label;
        int remaining;
        QTimer timer;
    };
    std::vector<Counting> labels(std::size_t(places.size()));
    for (int i = 0; i < count; ++i) {
        const QStringList at = places[i].split(u',');
        Counting& each = labels[std::size_t(i)];
        each.label = new QLabel(&window);
        each.label->setFont(font);
        each.label->setAlignment(Qt::AlignCenter);
        each.label->setGeometry(at.value(0).toInt(), at.value(1).toInt(), at.value(2).toInt(), at.value(3).toInt());
        each.remaining = 5400 - i;
        const auto show = [&each] {
            each.label->setText(QStringLiteral("%1:%2").arg(each.remaining / 60).arg(each.remaining % 60, 2, 10,
                                                                                     QLatin1Char('0')));
        };
        show();
        each.timer.setTimerType(Qt::PreciseTimer);
        each.timer.setInterval(1000);
        QObject::connect(&each.timer, &QTimer::timeout, [&each, show] {
            each.remaining = each.remaining > 0 ? each.remaining - 1 : 5400;
            show();
        });
        // The i-th of n a share of the second later, as the rooms' phases are.
        QTimer::singleShot(1000 * i / qMax(1, count), Qt::PreciseTimer, &each.timer, [&each] { each.timer.start(); });
    }
    window.show();
    return application.exec();
}
