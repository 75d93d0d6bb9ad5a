#pragma once
// The chair's commands as a test makes them: sealed with libsodium's
// secretbox (the same construction the page's tweetnacl uses), and sent
// over raw sockets to the control's path on the loopback address.
#include "webclient.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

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

// A command's plaintext as the page writes it.
inline QByteArray command(const QString& action, const QString& state = QStringLiteral("start"), int talk = -1,
                          const QString* text = nullptr)
{
    QJsonObject command{{QStringLiteral("do"), action},
                        {QStringLiteral("seen"), QJsonObject{{QStringLiteral("state"), state},
                                                             {QStringLiteral("talk"), talk}}}};
    if (text)
        command.insert(QStringLiteral("text"), *text);
    return QJsonDocument(command).toJson(QJsonDocument::Compact);
}

inline QByteArray post(const QByteArray& path, const QByteArray& body)
{
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain;charset=UTF-8\r\n"
           "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// A nonce from the control at path ("/<id>/"), or empty.
inline QByteArray nonce(quint16 port, const QByteArray& path, const char* from = nullptr)
{
    const webclient::Reply reply = webclient::exchange(port, post(path + "nonce", {}), 3000, from);
    return QJsonDocument::fromJson(reply.body).object().value(QStringLiteral("nonce")).toString().toLatin1();
}

// A command sent; the answer as it came.
inline webclient::Reply send(quint16 port, const QByteArray& path, const QByteArray& body, int timeoutMs = 5000,
                             const char* from = nullptr)
{
    return webclient::exchange(port, post(path + "command", body), timeoutMs, from);
}

} // namespace controlclient
