#include "application.h"

#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QWidget>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <cstdio>
#include <cstdlib>
#include <fontconfig/fontconfig.h>
#include <thread>
#include <vector>

TApplication* Application = nullptr;

using namespace Qt::StringLiterals;

namespace {

// What Qt says while the application object is made: held back, so that a
// failed start prints one line instead of the platform plugins' talk, and
// given on to the usual output once the start has gone through.
struct HeldMessage {
    QtMsgType type;
    QByteArray category;
    QString text;
};
std::vector<HeldMessage>* heldMessages = nullptr;
QtMessageHandler previousHandler = nullptr;
// Qt says why a plugin library would not load only on this debug category;
// it is switched on for the start unless the user asked for it already.
const char* const pluginLoaderCategory = "qt.core.plugin.loader";
bool pluginLoaderAskedFor = false;

// Where Debian ships each of Qt's platform plugins.
QString debianPackageOf(const QString& plugin)
{
    if (plugin.startsWith(u"wayland"))
        return u"qt6-wayland"_s;
    if (plugin == u"eglfs" || plugin == u"minimalegl")
        return u"libqt6opengl6"_s;
    if (plugin == u"vnc")
        return u"qt6-qpa-plugins"_s;
    if (plugin == u"xcb" || plugin == u"offscreen" || plugin == u"minimal" || plugin == u"linuxfb"
        || plugin == u"vkkhrdisplay")
        return u"libqt6gui6"_s;
    return {};
}

QString displayVariable(const QString& plugin)
{
    const bool wayland = plugin.startsWith(u"wayland");
    const char* name = wayland ? "WAYLAND_DISPLAY" : "DISPLAY";
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? QString::fromLatin1(name) + u" is not set"_s
                           : QString::fromLatin1(name) + u'=' + value;
}

// The one line a failed start prints: no display to connect to, or a
// platform plugin that is missing or would not load, from what Qt said.
QString failedStartCause(const QString& fatal)
{
    static const QRegularExpression notFound(uR"re(Could not find the Qt platform plugin "([^"]*)")re"_s);
    static const QRegularExpression notLoaded(uR"re(Could not load the Qt platform plugin "([^"]*)")re"_s);
    QString missing, unloaded, loadError;
    bool noDisplay = false;
    for (const HeldMessage& message : *heldMessages) {
        if (message.text.contains(u"could not connect to display") || message.text.startsWith(u"Failed to create wl_display"))
            noDisplay = true;
        else if (const auto match = notFound.match(message.text); match.hasMatch() && missing.isEmpty())
            missing = match.captured(1);
        else if (const auto match = notLoaded.match(message.text); match.hasMatch())
            unloaded = match.captured(1);
        else if (const qsizetype at = message.text.indexOf(u"Cannot load library"); at >= 0)
            loadError = message.text.mid(at).remove(u'"').trimmed();
    }
    const QString plugin = unloaded.isEmpty() ? missing : unloaded;
    const QString package = debianPackageOf(plugin);
    const QString comesWith = package.isEmpty() ? QString() : u"; on Debian it comes with the package "_s + package;
    if (noDisplay)
        return u"no display can be opened (%1)"_s.arg(displayVariable(plugin));
    if (!unloaded.isEmpty())
        return u"the Qt platform plugin \"%1\" cannot be loaded (%2%3)"_s.arg(
            unloaded, loadError.isEmpty() ? u"Qt gives no reason"_s : loadError, comesWith);
    if (!missing.isEmpty()) {
        if (!package.isEmpty())
            return u"the Qt platform plugin \"%1\" cannot be found (not installed%2)"_s.arg(missing, comesWith);
        const qsizetype listed = fatal.indexOf(u"Available platform plugins are:");
        QString available = listed < 0 ? QString() : fatal.mid(listed + 31).trimmed();
        if (available.endsWith(u'.'))
            available.chop(1);
        return u"the Qt platform plugin \"%1\" cannot be found (no such plugin; Qt has: %2)"_s.arg(
            missing, available.isEmpty() ? u"none"_s : available);
    }
    return fatal.section(u'\n', 0, 0);
}

void holdMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtFatalMsg) {
        heldMessages->push_back({type, QByteArray(context.category), message});
        return;
    }
    const QByteArray line = "kelna: cannot start: " + failedStartCause(message).toLocal8Bit() + '\n';
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stderr);
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
}

void passOnHeldMessages()
{
    for (const HeldMessage& message : *heldMessages) {
        if (!pluginLoaderAskedFor && message.category == pluginLoaderCategory)
            continue;
        const QMessageLogContext context(nullptr, 0, nullptr, message.category.constData());
        if (previousHandler)
            previousHandler(message.type, context, message.text);
    }
}

} // namespace

void quitWhenClosed(QWidget* mainWindow)
{
    QGuiApplication::setQuitOnLastWindowClosed(true);
    mainWindow->setAttribute(Qt::WA_QuitOnClose, true);
}

TApplication::TApplication(int& argc, char** argv)
{
    QCoreApplication::setApplicationName(QStringLiteral("kelna"));
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.kelna.Kelna"));
    // Reading the font configuration and the system's font cache is the
    // largest piece of a start, and needs no display: it is done while Qt
    // connects to one, and is there when the first window asks for its fonts.
    std::thread fontConfiguration([] { FcInit(); });
    std::vector<HeldMessage> held;
    heldMessages = &held;
    pluginLoaderAskedFor = qEnvironmentVariableIsSet("QT_DEBUG_PLUGINS");
    if (!pluginLoaderAskedFor)
        QLoggingCategory::setFilterRules(QString::fromLatin1(pluginLoaderCategory) + u".debug=true"_s);
    previousHandler = qInstallMessageHandler(holdMessage);
    m_app = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(previousHandler);
    if (!pluginLoaderAskedFor)
        QLoggingCategory::setFilterRules(QString());
    passOnHeldMessages();
    heldMessages = nullptr;
    fontConfiguration.join();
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

void TApplication::adopt(QWidget* form)
{
    if (m_forms.empty())
        quitWhenClosed(form);
    else
        form->setAttribute(Qt::WA_QuitOnClose, false); // the about box closes alone
    m_forms.push_back(form);
}

int TApplication::Run()
{
    if (m_forms.empty())
        return EXIT_FAILURE;
    m_forms.front()->show();
    return QApplication::exec();
}
