#pragma once
#include "types.h"

#include <QObject>

class QDBusPendingCallWatcher;

// Keeps the screen from blanking while held, through the desktop's
// org.freedesktop.ScreenSaver Inhibit and UnInhibit. Every call is
// asynchronous, so a slow or hung service never stalls the window; where no
// such service answers, holding simply does nothing. The hold is let go when
// the object goes.
class TScreenAwake : public QObject {
    Q_OBJECT
public:
    TScreenAwake(QObject* owner, const String& applicationName, const String& reason);
    ~TScreenAwake() override;

    void setHeld(bool held);
    bool Held() const { return m_wanted; }

private:
    void inhibit();
    void uninhibit();

    String m_applicationName;
    String m_reason;
    bool m_wanted = false;
    QDBusPendingCallWatcher* m_inhibiting = nullptr; // an Inhibit call on its way
    bool m_holding = false; // the service gave us m_cookie
    quint32 m_cookie = 0;
};
