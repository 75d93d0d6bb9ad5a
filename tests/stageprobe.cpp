// A helper for the speaker's display tests and screenshots, run as its own
// process on a display the caller started:
//   stageprobe place [--stage[=SCREEN]]  the clock with its display opened as
//       the program opens it; prints one JSON line telling where the main
//       window and the display are, again after each line read from stdin,
//       and runs until stdin closes.
//       KELNA_PROBE_MAIN_SCREEN names the screen the main window goes on.
//   stageprobe grab WINDOW FILE  saves the pixels of an X window (by id).
//   stageprobe shots FOLDER  the README's pictures, on one screen: the
//       display as a window beside the main window, then full screen green,
//       yellow and red, the clock driven by ticks fired directly.
#include "Unit1.h"
#include "about.h"
#include "stage/stage.h"
#include "launcher/commandline.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPixmap>
#include <QScreen>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

QJsonArray box(const QRect& r)
{
    return QJsonArray{r.x(), r.y(), r.width(), r.height()};
}

QString nameOf(const QScreen* screen)
{
    return screen ? screen->name() : QString();
}

int place()
{
    // The program's own command line, less the probe's "place".
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeAt(1);
    const std::optional<QString> asked = desktop::parseCommandLine(arguments).options.stage;
    Application->CreateForm(Form1);
    Application->CreateForm(AboutBox);
    const QString mainScreen = qEnvironmentVariable("KELNA_PROBE_MAIN_SCREEN");
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen->name() == mainScreen) {
            Form1->winId();
            Form1->windowHandle()->setScreen(screen);
            Form1->move(screen->geometry().topLeft() + QPoint(40, 40));
        }
    }
    Stage* stage = installStage(Form1, asked.has_value(), asked.value_or(QString()));
    Form1->show();
    const auto report = [stage] {
        StageWindow* window = stage->window();
        QJsonArray screens;
        for (QScreen* screen : QGuiApplication::screens())
            screens.append(QJsonObject{{u"name"_s, screen->name()}, {u"geometry"_s, box(screen->geometry())}});
        const QJsonObject report{{u"main"_s, nameOf(Form1->screen())},
                                 {u"mainFrame"_s, box(Form1->frameGeometry())},
                                 {u"stage"_s, nameOf(window->screen())},
                                 {u"visible"_s, window->isVisible()},
                                 {u"fullScreen"_s, window->isFullScreen()},
                                 {u"geometry"_s, box(window->geometry())},
                                 {u"frame"_s, box(window->frameGeometry())},
                                 {u"screens"_s, screens}};
        std::printf("%s\n", QJsonDocument(report).toJson(QJsonDocument::Compact).constData());
        std::fflush(stdout);
    };
    auto* reporter = new QTimer(Form1);
    QObject::connect(reporter, &QTimer::timeout, [stage, reporter, report] {
        StageWindow* window = stage->window();
        if (!window || !window->isVisible() || !window->windowHandle()->isExposed())
            return;
        // Settled: the window manager has had its say.
        reporter->stop();
        QTimer::singleShot(700, report);
    });
    reporter->start(50);
    // A line on stdin asks for another report, once what it changed has
    // settled; the end of stdin ends the program.
    auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, Form1);
    QObject::connect(input, &QSocketNotifier::activated, [report] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            Form1->Close();
        else
            QTimer::singleShot(300, report);
    });
    return Application->Run();
}

int grab(const QString& window, const QString& file)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen && screen->grabWindow(WId(window.toULongLong(nullptr, 0))).save(file) ? 0 : 1;
}

int shots(const QString& folder)
{
    Application->CreateForm(Form1);
    Application->CreateForm(AboutBox);
    Form1->show();
    if (!QTest::qWaitForWindowExposed(Form1))
        return 1;
    Stage* stage = installStage(Form1);
    stage->open();
    StageWindow* window = stage->window();
    if (!QTest::qWaitForWindowExposed(window))
        return 1;
    QTest::qWait(800);
    const auto save = [&](const QString& name, WId id, const QRect& area) {
        QTest::qWait(600);
        const QRect r = area.isValid() ? area : QRect(0, 0, -1, -1); // the whole window
        const QPixmap pixels = window->screen()->grabWindow(id, r.x(), r.y(), r.width(), r.height());
        if (!pixels.save(folder + u'/' + name))
            std::fprintf(stderr, "could not save %s\n", qPrintable(name));
    };
    Form1->Button1->click();
    for (int i = 0; i < 42; ++i)
        Form1->Timer1->fireTick();
    // Both windows with their frames, on the one screen.
    const QRect both = (Form1->frameGeometry() | window->frameGeometry()).adjusted(-8, -8, 8, 8);
    save(u"stage-window.png"_s, 0, both.intersected(window->screen()->geometry()));
    window->toggleFullScreen();
    if (!QTest::qWaitFor([window] { return window->isFullScreen(); }, 5000))
        return 1;
    const auto tickTo = [](int ticks) {
        for (int i = 0; i < ticks; ++i)
            Form1->Timer1->fireTick();
    };
    tickTo(300 - 42 + 18); // 4:42, after the first bell
    save(u"stage-green.png"_s, window->winId(), QRect());
    tickTo(120 + 5); // 2:37, after the second bell
    save(u"stage-yellow.png"_s, window->winId(), QRect());
    tickTo(180 + 61); // 1:24 of overtime
    save(u"stage-red.png"_s, window->winId(), QRect());
    Form1->Close();
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    TApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const QString mode = arguments.value(1);
    if (mode == u"place")
        return place();
    if (mode == u"grab" && arguments.size() == 4)
        return grab(arguments.at(2), arguments.at(3));
    if (mode == u"shots" && arguments.size() == 3)
        return shots(arguments.at(2));
    std::fprintf(stderr, "usage: stageprobe place [--stage[=SCREEN]] | grab WINDOW FILE | shots FOLDER\n");
    return 2;
}
