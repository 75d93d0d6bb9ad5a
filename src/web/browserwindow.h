#pragma once
// The small window of the browser view, "ブラウザ表示 - ケルナ": the address as
// a QR code and as text, the machine's other addresses, how many browsers
// are watching, the button that switches the chair's control on and off,
// and the one that stops serving. Closing it stops serving too. While the
// control is on, its address is a second QR code beside the view's, with a
// word of warning. Where serving cannot start, or has stopped on an error,
// it says so instead, and its button closes it.
#include <QImage>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <optional>

class QLabel;
class QPushButton;

namespace web {

class BrowserWindow : public QWidget {
    Q_OBJECT
public:
    BrowserWindow();

    void showAddress(const QString& address, const QStringList& others);
    void showViewers(int viewers);
    // The chair's control address beside the view's; empty: control is off.
    void showControl(const QString& address);
    // Why the control could not be switched on, below the addresses.
    void showControlProblem(const QString& reason);
    // In place of the address: what went wrong, and why.
    void showProblem(const QString& heading, const QString& reason);
    // Shows it; the first time, and every time after until it has been
    // moved by hand, beside mainWindow on its screen, off it where there is room.
    void showBeside(QWidget* mainWindow);

    QLabel* qrCode() const { return m_qrCode; }
    QLabel* viewHeading() const { return m_viewHeading; }
    QLabel* address() const { return m_address; }
    QLabel* otherAddresses() const { return m_otherAddresses; }
    QLabel* viewers() const { return m_viewers; }
    QLabel* problem() const { return m_problem; }
    QLabel* problemReason() const { return m_problemReason; }
    QPushButton* stopButton() const { return m_stop; }
    QLabel* controlQrCode() const { return m_controlQrCode; }
    QLabel* controlHeading() const { return m_controlHeading; }
    QLabel* controlWarning() const { return m_controlWarning; }
    QLabel* controlProblem() const { return m_controlProblem; }
    QPushButton* controlButton() const { return m_control; }

signals:
    // Closed, by its button or its title bar: serving is to stop.
    void closed();
    // Its button pressed: the chair's control is to be switched on, or off.
    void controlToggled();

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void showServing(bool serving);

    QLabel* m_viewHeading;
    QLabel* m_qrCode;
    QLabel* m_controlHeading;
    QLabel* m_controlQrCode;
    QLabel* m_controlWarning;
    QLabel* m_controlProblem;
    QLabel* m_explanation;
    QLabel* m_address;
    QLabel* m_otherAddresses;
    QLabel* m_viewers;
    QLabel* m_problem;
    QLabel* m_problemReason;
    QPushButton* m_stop;
    QPushButton* m_control;
    bool m_controlled = false;
    std::optional<QPoint> m_placedAt; // where it was last put beside the main window
    bool m_movedByHand = false;
};

// The QR code of text, one pixel per module with the four-module quiet zone
// around it, black on white; a null image when text does not fit in one.
QImage qrImage(const QString& text);

} // namespace web
