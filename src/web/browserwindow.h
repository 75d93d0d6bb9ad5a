#pragma once
// The small window of the browser view, "ブラウザ表示 - ケルナ": the address as
// a QR code and as text, the machine's other addresses, how many browsers
// are watching, and the button that stops serving. Closing it stops serving too.
#include <QImage>
#include <QString>
#include <QStringList>
#include <QWidget>

class QLabel;
class QPushButton;

namespace web {

class BrowserWindow : public QWidget {
    Q_OBJECT
public:
    BrowserWindow();

    void showAddress(const QString& address, const QStringList& others);
    void showViewers(int viewers);

    QLabel* qrCode() const { return m_qrCode; }
    QLabel* address() const { return m_address; }
    QLabel* otherAddresses() const { return m_otherAddresses; }
    QLabel* viewers() const { return m_viewers; }
    QPushButton* stopButton() const { return m_stop; }

signals:
    // Closed, by its button or its title bar: serving is to stop.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QLabel* m_qrCode;
    QLabel* m_address;
    QLabel* m_otherAddresses;
    QLabel* m_viewers;
    QPushButton* m_stop;
};

// The QR code of text, one pixel per module with the four-module quiet zone
// around it, black on white; a null image when text does not fit in one.
QImage qrImage(const QString& text);

} // namespace web
