// The reference for the clock with its speaker's display: the two top-level
// windows of bench/barewindow.cpp and bench/barestage.cpp in one bare Qt
// Widgets program. A window of the clock's size with one 53-pixel label, on
// a screen other than the largest where there is one, and one label of the
// largest screen's size, full screen there, showing m:ss in a font as large
// as the display's digits (KELNA_BARE_PIXEL_SIZE); one default QTimer
// redraws both once a second. Qt's X11 backing store makes one round trip
// per top-level window and frame, so this is what two such windows cost.
#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QScreen* largest = QGuiApplication::primaryScreen();
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->geometry().width() * screen->geometry().height()
            > largest->geometry().width() * largest->geometry().height())
            largest = screen;
    QScreen* other = largest;
    for (QScreen* screen : QGuiApplication::screens())
        if (screen != largest)
            other = screen;

    QWidget window;
    window.setFixedSize(240, 315);
    QLabel small(&window);
    QFont smallFont = small.font();
    smallFont.setPixelSize(53);
    small.setFont(smallFont);
    small.setGeometry(0, 72, 240, 60);

    QLabel large;
    large.setAlignment(Qt::AlignCenter);
    large.setStyleSheet(QStringLiteral("background: black; color: white;"));
    QFont largeFont = large.font();
    const int pixelSize = qEnvironmentVariableIntValue("KELNA_BARE_PIXEL_SIZE");
    largeFont.setPixelSize(pixelSize > 0 ? pixelSize : 1000);
    large.setFont(largeFont);

    int remaining = 600;
    const auto show = [&] {
        const QString text = QStringLiteral("%1:%2").arg(remaining / 60).arg(remaining % 60, 2, 10, QLatin1Char('0'));
        small.setText(text);
        large.setText(text);
    };
    show();
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        remaining = remaining > 0 ? remaining - 1 : 600;
        show();
    });
    timer.start(1000);

    window.winId();
    window.windowHandle()->setScreen(other);
    window.move(other->availableGeometry().topLeft());
    window.show();
    large.winId();
    large.windowHandle()->setScreen(largest);
    large.setGeometry(largest->geometry());
    large.showFullScreen();
    return application.exec();
}
