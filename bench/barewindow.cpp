// The reference: a bare Qt Widgets window of the clock's size with one large
// label that a default QTimer redraws once a second.
#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QWidget>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QWidget window;
    window.setFixedSize(240, 315);
    QLabel label(&window);
    QFont font = label.font();
    font.setPixelSize(53);
    label.setFont(font);
    label.setGeometry(0, 72, 240, 60);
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
    window.show();
    return application.exec();
}
