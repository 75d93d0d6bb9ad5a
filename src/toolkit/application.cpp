#include "application.h"

#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <fontconfig/fontconfig.h>
#include <thread>
#include <unistd.h>

TApplication* Application = nullptr;

namespace {

// What the platform plugins write to stderr while the connection to the
// display is being made. A failed start would otherwise print three or four
// lines of plugin talk and end in a core dump; it says one line instead.
class StartupStderr {
public:
    StartupStderr()
    {
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        m_capture = std::tmpfile();
        if (m_saved < 0 || !m_capture) {
            release();
            return;
        }
        ::dup2(::fileno(m_capture), STDERR_FILENO);
    }
    ~StartupStderr() { restore(true); }
    StartupStderr(const StartupStderr&) = delete;
    StartupStderr& operator=(const StartupStderr&) = delete;

    // Gives stderr back; replay writes out what was held back.
    void restore(bool replay)
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        if (replay && m_capture) {
            std::rewind(m_capture);
            char buffer[4096];
            std::size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, m_capture)) > 0)
                std::fwrite(buffer, 1, n, stderr);
            std::fflush(stderr);
        }
        release();
    }

private:
    void release()
    {
        if (m_saved >= 0)
            ::close(m_saved);
        m_saved = -1;
        if (m_capture)
            std::fclose(m_capture);
        m_capture = nullptr;
    }

    int m_saved = -1;
    std::FILE* m_capture = nullptr;
};

StartupStderr* startupStderr = nullptr;
QtMessageHandler previousHandler = nullptr;

QByteArray displayName()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.startsWith("wayland")) {
        const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
        return wayland.isEmpty() ? QByteArrayLiteral("WAYLAND_DISPLAY is not set")
                                 : "WAYLAND_DISPLAY=" + wayland;
    }
    const QByteArray x11 = qgetenv("DISPLAY");
    return x11.isEmpty() ? QByteArrayLiteral("DISPLAY is not set") : "DISPLAY=" + x11;
}

// The only fatal message while the application object is made is the
// platform plugin's; it means there is no display to show the window on.
void reportNoDisplay(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtFatalMsg) {
        if (previousHandler)
            previousHandler(type, context, message);
        return;
    }
    if (startupStderr)
        startupStderr->restore(false);
    std::fprintf(stderr, "kelna: cannot start: no display can be opened (%s)\n",
                 displayName().constData());
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
}

// Ends the message loop when the main window has closed.
class MainWindowWatch : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Hide && watched->isWidgetType()
            && !static_cast<QWidget*>(watched)->isVisible()
            && !static_cast<QWidget*>(watched)->isMinimized())
            QCoreApplication::exit(0);
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

void quitWhenClosed(QWidget* mainWindow)
{
    mainWindow->installEventFilter(new MainWindowWatch(mainWindow));
}

TApplication::TApplication(int& argc, char** argv)
{
    QCoreApplication::setApplicationName(QStringLiteral("kelna"));
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.kelna.Kelna"));
    // Reading the font configuration and the system's font cache is the
    // largest piece of a start, and needs no display: it is done while Qt
    // connects to one, and is there when the first window asks for its fonts.
    std::thread fontConfiguration([] { FcInit(); });
    {
        StartupStderr held;
        startupStderr = &held;
        previousHandler = qInstallMessageHandler(reportNoDisplay);
        m_app = std::make_unique<QApplication>(argc, argv);
        qInstallMessageHandler(previousHandler);
        startupStderr = nullptr;
    }
    fontConfiguration.join();
    m_app->setQuitOnLastWindowClosed(false);
    Application = this;
}

TApplication::~TApplication()
{
    while (!m_forms.empty()) {
        delete m_forms.back();
        m_forms.pop_back();
    }
    if (Application == this)
        Application = nullptr;
}

void TApplication::Initialize() {}

void TApplication::setTitle(const String& title)
{
    m_title = title;
}

void TApplication::adopt(QWidget* form)
{
    if (m_forms.empty())
        quitWhenClosed(form);
    m_forms.push_back(form);
}

int TApplication::Run()
{
    if (m_forms.empty())
        return EXIT_FAILURE;
    m_forms.front()->show();
    return QApplication::exec();
}
