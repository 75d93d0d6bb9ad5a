#include "application.h"

#include "programicon.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

TApplication* Application = nullptr;

namespace {

QtMessageHandler previousHandler = nullptr;

// Without a display Qt would abort with a core dump; say so in one line instead.
void reportFatal(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtFatalMsg) {
        const QByteArray text = message.section(QLatin1Char('\n'), 0, 0).toLocal8Bit();
        std::fprintf(stderr, "kelna: cannot start: %s\n", text.constData());
        std::fflush(stderr);
        std::_Exit(EXIT_FAILURE);
    }
    if (previousHandler)
        previousHandler(type, context, message);
}

} // namespace

TApplication::TApplication(int& argc, char** argv)
{
    previousHandler = qInstallMessageHandler(reportFatal);
    QCoreApplication::setApplicationName(QStringLiteral("kelna"));
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.kelna.Kelna"));
    m_app = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(previousHandler);
    m_app->setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(programIcon());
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

namespace {

// Ends the message loop when the main window has closed.
class MainWindowWatch : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Close && event->isAccepted())
            QCoreApplication::quit();
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

void TApplication::adopt(QWidget* form)
{
    if (m_forms.empty())
        form->installEventFilter(new MainWindowWatch(form));
    m_forms.push_back(form);
}

int TApplication::Run()
{
    if (m_forms.empty())
        return EXIT_FAILURE;
    m_forms.front()->show();
    return QApplication::exec();
}
