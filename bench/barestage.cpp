// The reference for the speaker's display: a bare Qt Widgets window, full
// screen on the largest screen, that is one label of the screen's size showing m:ss in a font as
// large as the display's digits (KELNA_BARE_PIXEL_SIZE), redrawn by a
// default QTimer once a second.
#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QWindow>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QLabel label;
    label.setAlignment(Qt::AlignCenter);
    label.setStyleSheet(QStringLiteral("background: black; color: white;"));
    QFont font = label.font();
    const int pixelSize = qEnvironmentVariableIntValue("KELNA_BARE_PIXEL_SIZE");
    font.setPixelSize(pixelSize > 0 ? pixelSize : 1000);
    label.setFont(font);
    int remaining = 600;
    const auto show = [&] {
        label.setText(QStringLiteral("%1:%2").arg(remaining / 60).arg(remaining % 60, 2, 10, QLatin1Char('0')));
    };
    show();
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        remaining = remaining > 0 ? remaining - 1 : 600;
        show();
    });
    timer.start(1000);
    // On the largest screen, where the display would be.
    QScreen* largest = QGuiApplication::primaryScreen();
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->geometry().width() * screen->geometry().height()
            > largest->geometry().width() * largest->geometry().height())
            largest = screen;
    label.winId();
    label.windowHandle()->setScreen(largest);
    label.setGeometry(largest->geometry());
    label.showFullScreen();
    return application.exec();
}
