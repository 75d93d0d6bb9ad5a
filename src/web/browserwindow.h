#pragma once
// The small window of the browser view, "ブラウザ表示 - ケルナ": the address as
// a QR code and as text, the machine's other addresses, how many browsers
// are watching, and the button that stops serving. Closing it stops serving
// too. Where serving cannot start, or has stopped on an error, it says so
// instead, and its button closes it.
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
    // In place of the address: what went wrong, and why.
    void showProblem(const QString& heading, const QString& reason);
    // Shows it; the first time, and every time after until it has been
    // moved by hand, beside mainWindow on its screen, off it where there is room.
    void showBeside(QWidget* mainWindow);

    QLabel* qrCode() const { return m_qrCode; }
    QLabel* address() const { return m_address; }
    QLabel* otherAddresses() const { return m_otherAddresses; }
    QLabel* viewers() const { return m_viewers; }
    QLabel* problem() const { return m_problem; }
    QLabel* problemReason() const { return m_problemReason; }
    QPushButton* stopButton() const { return m_stop; }

signals:
    // Closed, by its button or its title bar: serving is to stop.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void showServing(bool serving);

    QLabel* m_qrCode;
    QLabel* m_explanation;
    QLabel* m_address;
    QLabel* m_otherAddresses;
    QLabel* m_viewers;
    QLabel* m_problem;
    QLabel* m_problemReason;
    QPushButton* m_stop;
    std::optional<QPoint> m_placedAt; // where it was last put beside the main window
    bool m_movedByHand = false;
};

// The QR code of text, one pixel per module with the four-module quiet zone
// around it, black on white; a null image when text does not fit in one.
QImage qrImage(const QString& text);

} // namespace web
