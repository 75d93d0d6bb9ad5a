#pragma once
// The chair's commands as a test makes them: sealed with libsodium's
// secretbox (the same construction the page's tweetnacl uses) over a random
// nonce, with the token of the control's stream inside, and sent over raw
// sockets to the control's path on the loopback address.
#include "webclient.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <sodium.h>

namespace controlclient {

inline QByteArray base64url(const QByteArray& bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

inline QByteArray fromBase64url(const QByteArray& text)
{
    return QByteArray::fromBase64(text, QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// "<nonce>.<box>": the plaintext sealed with the key (raw bytes) over the
// nonce (as written, base64url).
inline QByteArray seal(const QByteArray& key, const QByteArray& nonce, const QByteArray& plaintext)
{
    const QByteArray nonceBytes = fromBase64url(nonce);
    if (key.size() != crypto_secretbox_KEYBYTES || nonceBytes.size() != crypto_secretbox_NONCEBYTES)
        return nonce + ".";
    QByteArray box(plaintext.size() + int(crypto_secretbox_MACBYTES), Qt::Uninitialized);
    crypto_secretbox_easy(reinterpret_cast<unsigned char*>(box.data()),
                          reinterpret_cast<const unsigned char*>(plaintext.constData()),
                          std::size_t(plaintext.size()), reinterpret_cast<const unsigned char*>(nonceBytes.constData()),
                          reinterpret_cast<const unsigned char*>(key.constData()));
    return nonce + '.' + base64url(box);
}

// A random nonce, as the page draws one for each command.
inline QByteArray freshNonce()
{
    QByteArray nonce(crypto_secretbox_NONCEBYTES, Qt::Uninitialized);
    randombytes_buf(nonce.data(), std::size_t(nonce.size()));
    return base64url(nonce);
}

// The plaintext sealed over a fresh nonce.
inline QByteArray seal(const QByteArray& key, const QByteArray& plaintext)
{
    return seal(key, freshNonce(), plaintext);
}

// A command's plaintext as the page writes it, sealed over token.
inline QByteArray command(const QByteArray& token, const QString& action, const QString& state = QStringLiteral("start"),
                          int talk = -1, const QString* text = nullptr)
{
    QJsonObject command{{QStringLiteral("do"), action},
                        {QStringLiteral("seen"), QJsonObject{{QStringLiteral("state"), state},
                                                             {QStringLiteral("talk"), talk}}},
                        {QStringLiteral("token"), QString::fromLatin1(token)}};
    if (text)
        command.insert(QStringLiteral("text"), *text);
    return QJsonDocument(command).toJson(QJsonDocument::Compact);
}

inline QByteArray post(const QByteArray& path, const QByteArray& body)
{
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain;charset=UTF-8\r\n"
           "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// The token of the control at path ("/<id>/"), from the first message of
// its stream, as the page reads it; empty when none came within the time.
inline QByteArray token(quint16 port, const QByteArray& path, int timeoutMs = waiting::readyMs)
{
    const int fd = webclient::connectTo(port);
    if (fd < 0)
        return {};
    webclient::sendAll(fd, webclient::get(path + "events"));
    static const QRegularExpression written(QStringLiteral("\"token\":\"([A-Za-z0-9_-]{22})\""));
    QByteArray received;
    QByteArray found;
    const QDeadlineTimer deadline(timeoutMs);
    while (found.isEmpty() && !deadline.hasExpired()) {
        pollfd readable{fd, POLLIN, 0};
        char buffer[4096];
        if (::poll(&readable, 1, int(deadline.remainingTime())) <= 0)
            break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        received.append(buffer, n);
        found = written.match(QString::fromLatin1(received)).captured(1).toLatin1();
    }
    ::close(fd);
    return found;
}

// A command sent; the answer as it came.
inline webclient::Reply send(quint16 port, const QByteArray& path, const QByteArray& body, int timeoutMs = 5000,
                             const char* from = nullptr)
{
    return webclient::exchange(port, post(path + "command", body), timeoutMs, from);
}

} // namespace controlclient
