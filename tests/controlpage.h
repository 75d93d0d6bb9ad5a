#pragma once
// The chair's control page as the browser tests drive it: what it shows
// now (a script for either browser), a tap on its buttons and a message of
// one's own, and what a recording proxy between it and the clock may and
// may not have carried.
#include "controlclient.h"
#include "recordingproxy.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QList>
#include <QString>
#include <QUrl>
#include <utility>

namespace controlpage {

// What the page says when the clock did not act on a press it saw in
// another state, and when a press got no answer of the clock's own.
inline const QString changed = QStringLiteral("時計の状態が変わっていたため、何もしませんでした");
inline const QString notSent = QStringLiteral("送信できませんでした。もう一度押してください");

// What the page shows now, as one object: a function, for either browser.
inline const QString readControl = QStringLiteral(R"(() => {
    const e = (id) => document.getElementById(id);
    const shown = (el) => !el.hidden && getComputedStyle(el).display !== 'none'
        && getComputedStyle(el).visibility !== 'hidden';
    return {
        body: document.body.className,
        display: e('minutes').textContent + ':' + e('seconds').textContent,
        heading: e('heading').textContent,
        title: shown(e('title')) ? e('title').textContent : null,
        behind: shown(e('behind')) ? e('behind').textContent : null,
        behindClass: e('behind').className,
        toggle: shown(e('toggle')) ? e('toggle').textContent : null,
        reset: shown(e('reset')),
        confirm: shown(e('confirm')),
        next: shown(e('next-talk')),
        previous: shown(e('previous')),
        shown: e('shown').textContent,
        shownReads: shown(e('shown-reads')) ? e('shown-reads').textContent : null,
        fixed: [...document.querySelectorAll('button.say')].map((b) => [b.dataset.say, b.firstChild.textContent,
            shown(b.querySelector('.reads')) ? b.querySelector('.reads').textContent : null]),
        answer: e('answer').textContent,
        maxLength: e('text').maxLength,
    };
})");

// A text as a JavaScript string literal.
inline QString literal(const QString& text)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

// Presses: a tap on a button (twice at once, say), and one's own text sent.
inline QString tap(const QString& selector, int times = 1)
{
    return QStringLiteral("(() => { const b = document.querySelector(%1); for (let i = 0; i < %2; ++i) b.click(); "
                          "return true; })()")
        .arg(literal(selector))
        .arg(times);
}
inline QString say(const QString& text)
{
    return QStringLiteral("(() => { document.getElementById('text').value = %1; "
                          "document.getElementById('own').requestSubmit(); return true; })()")
        .arg(literal(text));
}

// The control address's parts: its port, its path ("/<id>/") and its key as written.
struct Address {
    quint16 port = 0;
    QByteArray path;
    QByteArray fragment;
};
inline Address partsOf(const QString& controlAddress)
{
    const QUrl url(controlAddress);
    return {quint16(url.port()), url.path().toLatin1(), url.fragment().toLatin1()};
}

// The control page of that control, on the loopback address at port (a
// proxy's, say).
inline QString pageAt(quint16 port, const Address& control)
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port) + QString::fromLatin1(control.path + '#' + control.fragment);
}

// Every form of a key that must not cross, by name.
inline QList<std::pair<QString, QByteArray>> keyForms(const QByteArray& fragment)
{
    const QByteArray key = controlclient::fromBase64url(fragment);
    const QByteArray base64 = key.toBase64();
    return {{QStringLiteral("as written"), fragment},
            {QStringLiteral("its first half as written"), fragment.left(22)},
            {QStringLiteral("its bytes"), key},
            {QStringLiteral("base64"), base64},
            {QStringLiteral("base64 without padding"), key.toBase64(QByteArray::OmitTrailingEquals)},
            {QStringLiteral("hex"), key.toHex()},
            {QStringLiteral("hex in capitals"), key.toHex().toUpper()},
            {QStringLiteral("base64, URL-encoded"), QUrl::toPercentEncoding(QString::fromLatin1(base64))},
            {QStringLiteral("its bytes, URL-encoded"), QUrl::toPercentEncoding(QString::fromLatin1(key))}};
}

// Which form of the key crossed the proxy, if any; and that the proxy saw
// the page and its commands at all.
inline QString keyCrossed(const RecordingProxy& proxy, const Address& control)
{
    if (!proxy.crossed("GET " + control.path + " HTTP/1.1") || !proxy.crossed("POST " + control.path + "command"))
        return QStringLiteral("the proxy did not see the page and its commands");
    for (const auto& [name, form] : keyForms(control.fragment))
        if (proxy.crossed(form))
            return QStringLiteral("the key crossed, ") + name;
    return {};
}

// The commands' requests as the browser sent them, from what the proxy recorded.
inline QList<QByteArray> recordedCommands(const RecordingProxy& proxy, const Address& control)
{
    const QByteArray start = "POST " + control.path + "command HTTP/1.1\r\n";
    QList<QByteArray> commands;
    for (const RecordingProxy::Recorded& connection : proxy.recorded())
        for (qsizetype at = connection.toServer.indexOf(start); at >= 0;
             at = connection.toServer.indexOf(start, at + 1)) {
            const qsizetype end = connection.toServer.indexOf("\r\n\r\n", at);
            if (end < 0)
                continue;
            const QByteArray head = connection.toServer.mid(at, end + 4 - at);
            const webclient::Reply parsed = webclient::parse("HTTP/1.1 000\r\n" + head.mid(head.indexOf("\r\n") + 2));
            commands << head + connection.toServer.mid(end + 4, parsed.header("Content-Length").toInt());
        }
    return commands;
}

} // namespace controlpage
