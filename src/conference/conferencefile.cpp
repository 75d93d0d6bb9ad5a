/*
 * Makes, reads and interprets conference files. createConferenceFile draws a fresh key and puts
 * the text of fileText on disk in one step; readConferenceFile parses such a text line by line,
 * checks each value as it comes and at the end whether the file is complete.
 * ConferenceFile::broker then turns the result into an address to connect to, either with the
 * shared key or with the CA, user and password of a broker named by url. Failures are reported by
 * a false or nullopt result and a sentence in *why, so why must not be null.
 */
#include "conferencefile.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace conference {

namespace {

// validName counts whole characters against this, nameOfFile UTF-16 units, so a name cut by the
// latter is never too long for the former.
constexpr int longestName = 40;
// A password file, or a conference file, of more than this is no such file.
constexpr qint64 largestFile = 64 * 1024;

// The default reads errno at the moment of the call. Where another system call comes between the
// failure and the message, the number has to be saved and passed in.
QString systemError(int number = errno)
{
    return QString::fromLocal8Bit(std::strerror(number));
}

// 64 digits are the 32 bytes of a 256-bit key; both cases are accepted.
bool isHexKey(const QByteArray& key)
{
    if (key.size() != 64)
        return false;
    for (const char c : key)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

// Writes all of bytes, or says why not.
bool writeAll(int fd, const QByteArray& bytes)
{
    for (qsizetype done = 0; done < bytes.size();) {
        // write may take fewer bytes than asked, so the loop goes on from where it stopped, and a
        // signal's interruption is simply tried again. On failure errno is left for the caller to
        // report.
        const ssize_t n = ::write(fd, bytes.constData() + done, std::size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// readConferenceFile must be able to read this back: the explanations start with # and are skipped
// there. The settings for an organisers' broker appear as commented examples alone.
QString fileText(const ConferenceFile& file)
{
    QString text;
    text += u"# ケルナの学会ファイル: 各会場の時計と総覧 (overview) をつなぐ設定です。\n"
            "# 各会場のノートパソコンにこのファイルをコピーし、次のように参加します:\n"
            "#     kelna --conference %1 --room 第1会場\n"
            "# 鍵 (key) を持つ人は誰でも、どの会場の名でも発信できます。人に渡さないでください。\n"
            "#\n"
            "# A ケルナ conference file: it joins every room's clock to the organisers'\n"
            "# overview. Copy it to each room's laptop and join with the line above.\n"
            "# Whoever holds the key can speak for any room: keep it to the rooms.\n"
            "\n"
            "[conference]\n"_s.arg(QFileInfo(file.path).fileName());
    text += u"name = "_s + file.name + u'\n';
    text += u"key = "_s + QString::fromLatin1(file.key) + u'\n';
    text += u"\n[broker]\n"
            "# The overview runs Debian's mosquitto for the conference, on its\n"
            "# machine's addresses (tried in turn) and this port.\n"_s;
    text += u"hosts = "_s + file.hosts.join(u' ') + u'\n';
    text += u"port = "_s + QString::number(file.port) + u'\n';
    text += u"# Or a broker of the organisers' own (the overview then runs none):\n"
            "# url = mqtts://broker.example.org:8883\n"
            "# ca = /etc/ssl/certs/organisers-ca.pem\n"
            "# user = kelna\n"
            "# password-file = /etc/kelna/broker-password\n"_s;
    return text;
}

} // namespace

QString nameOfFile(const QString& path)
{
    // completeBaseName drops the last extension only: "gakkai.2.conf" gives "gakkai.2".
    QString name = QFileInfo(path).completeBaseName();
    for (QChar& c : name)
        if (c == u'/' || c == u'+' || c == u'#' || c.category() == QChar::Other_Control)
            c = u'-';
    // Trimmed a second time because the cut at 40 can leave a space at the end.
    name = name.trimmed().left(longestName).trimmed();
    if (name.startsWith(u"kelna-"))
        name.remove(0, 6);
    // ".conf" and "kelna-.conf" leave nothing, and become "conference".
    return name.isEmpty() ? u"conference"_s : name;
}

bool validName(const QString& name, QString* why)
{
    // Counted in code points, so that a character outside the basic plane, two QChars long, counts
    // as one; "第1会場" has 4.
    const qsizetype length = name.toUcs4().size();
    if (length == 0 || length > longestName) {
        *why = u"a name has 1 to %1 characters; this one has %2"_s.arg(longestName).arg(length);
        return false;
    }
    if (name.trimmed() != name) {
        *why = u"a name has no white space around it"_s;
        return false;
    }
    // A slash would split the name into two topic levels, and + and # are MQTT's wildcards. Format
    // characters are refused too: they are invisible, and two names could look the same and
    // differ.
    for (const QChar c : name)
        if (c == u'/' || c == u'+' || c == u'#' || c.category() == QChar::Other_Control
            || c.category() == QChar::Other_Format) {
            *why = u"a name has no /, + or #, and no control character"_s;
            return false;
        }
    if (name.startsWith(u"kelna-")) {
        *why = u"a name does not start with kelna-"_s;
        return false;
    }
    return true;
}

std::optional<BrokerAddress> ConferenceFile::broker(const QByteArray& identity, QString* why) const
{
    BrokerAddress address;
    address.hosts = hosts;
    address.port = port;
    // With the overview's broker, the hosts, the port and the key come from the file, and identity
    // says who is connecting. With a url they are left aside, and identity is not used.
    if (!ownBroker()) {
        address.pskIdentity = identity;
        address.pskKey = key;
        return address;
    }
    const QUrl given(url);
    address.hosts = QStringList{given.host()};
    // A url without a port means 8883, the usual one for MQTT over TLS.
    address.port = quint16(given.port(8883));
    address.caFile = caFile;
    address.user = user.toUtf8();
    if (!passwordFile.isEmpty()) {
        QFile password(passwordFile);
        if (!password.open(QIODevice::ReadOnly) || password.size() > largestFile) {
            *why = u"%1: the broker's password cannot be read from %2: %3"_s.arg(path, passwordFile,
                                                                                 password.errorString());
            return std::nullopt;
        }
        // Trimmed, since an editor usually ends the file with a newline; white space at either end
        // therefore cannot be part of a password.
        address.password = password.readAll().trimmed();
    }
    return address;
}

std::optional<ConferenceFile> readConferenceFile(const QString& path, QString* why)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *why = path + u": "_s + file.errorString();
        return std::nullopt;
    }
    if (file.size() > largestFile) {
        *why = path + u": a conference file is at most 64 KiB"_s;
        return std::nullopt;
    }
    ConferenceFile conference;
    conference.path = path;
    QString section;
    int number = 0;
    // Reads number when it is called, so the message names the line being parsed, as in
    // "gakkai.conf:7: …".
    const auto wrong = [&](const QString& what) {
        *why = u"%1:%2: %3"_s.arg(path).arg(number).arg(what);
        return std::nullopt;
    };
    for (const QString& raw : QString::fromUtf8(file.readAll()).split(u'\n')) {
        ++number;
        // Trimming also removes the carriage return of a file saved with Windows line ends.
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u';'))
            continue;
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            section = line.mid(1, line.size() - 2).trimmed();
            if (section != u"conference" && section != u"broker")
                return wrong(u"no section [%1] in a conference file; [conference] and [broker] are"_s.arg(section));
            continue;
        }
        // The first = divides the line, so a value may contain others. A # after a value does not
        // start a comment but belongs to it: "port = 8883 # TLS" is refused as no number. A key
        // given twice keeps its last value.
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0 || section.isEmpty())
            return wrong(u"a line is `key = value`, under [conference] or [broker]"_s);
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (section == u"conference" && key == u"name") {
            if (QString problem; !validName(value, &problem))
                return wrong(u"name: "_s + problem);
            conference.name = value;
        } else if (section == u"conference" && key == u"key") {
            // A character outside Latin-1 becomes a question mark in toLatin1 and so fails the
            // check. The key is kept in lower case, as createConferenceFile writes it.
            if (!isHexKey(value.toLatin1()))
                return wrong(u"key: the key is 64 hexadecimal digits"_s);
            conference.key = value.toLatin1().toLower();
        } else if (section == u"broker" && key == u"hosts") {
            conference.hosts = value.split(u' ', Qt::SkipEmptyParts);
        } else if (section == u"broker" && key == u"port") {
            bool isNumber = false;
            const uint port = value.toUInt(&isNumber);
            // Checked before the narrowing to 16 bits, which would turn 65536 into 0.
            if (!isNumber || port == 0 || port > 65535)
                return wrong(u"port: a port is a number from 1 to 65535"_s);
            conference.port = quint16(port);
        } else if (section == u"broker" && key == u"url") {
            const QUrl url(value, QUrl::StrictMode);
            if (!url.isValid() || url.scheme() != u"mqtts" || url.host().isEmpty() || url.path().size() > 1)
                return wrong(u"url: a broker of one's own is mqtts://host:port (TLS)"_s);
            conference.url = value;
        } else if (section == u"broker" && key == u"ca") {
            conference.caFile = value;
        } else if (section == u"broker" && key == u"user") {
            conference.user = value;
        } else if (section == u"broker" && key == u"password-file") {
            conference.passwordFile = value;
        } else {
            return wrong(u"no %1 under [%2]"_s.arg(key, section));
        }
    }
    number = 0;
    if (conference.name.isEmpty())
        return wrong(u"the conference has no name (name = … under [conference])"_s);
    // A url decides which settings are needed: with one, the CA; without one, the key and at least
    // one host.
    if (conference.ownBroker()) {
        if (conference.caFile.isEmpty())
            return wrong(u"a broker of one's own needs its CA (ca = … under [broker])"_s);
    } else {
        if (conference.key.isEmpty())
            return wrong(u"the conference has no key (key = … under [conference])"_s);
        if (conference.hosts.isEmpty())
            return wrong(u"the broker has no hosts (hosts = … under [broker])"_s);
    }
    return conference;
}

std::optional<ConferenceFile> createConferenceFile(const QString& path, const QStringList& hosts, QString* why)
{
    ConferenceFile conference;
    conference.path = path;
    conference.name = nameOfFile(path);
    // An IPv6 address may come in brackets, as in a URL: "[::1]" is stored as "::1".
    for (const QString& host : hosts)
        conference.hosts << (host.startsWith(u'[') && host.endsWith(u']') ? host.mid(1, host.size() - 2) : host);
    if (conference.hosts.isEmpty())
        conference.hosts << u"127.0.0.1"_s;
    QByteArray raw(32, Qt::Uninitialized);
    // Fewer than 32 bytes count as failure, so a key is never partly uninitialised memory.
    if (::getrandom(raw.data(), std::size_t(raw.size()), 0) != raw.size()) {
        *why = path + u": the system's random source gave no key: "_s + systemError();
        return std::nullopt;
    }
    conference.key = raw.toHex();
    raw.fill('\0');

    // Written whole beside it and linked into place, which fails where a
    // file is already there: nothing half written, nothing written over.
    const QByteArray target = QFile::encodeName(path);
    // In the target's own folder, because a hard link cannot cross file systems. mkostemp replaces
    // the six X with the name it chose.
    QByteArray temporary = target + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC); // readable by its owner alone
    if (fd < 0) {
        *why = path + u": "_s + systemError();
        return std::nullopt;
    }
    // Synced before the link, so that after a power cut the final name does not stand for an empty
    // file. errno is saved right after, since close may change it.
    const bool written = writeAll(fd, fileText(conference).toUtf8()) && ::fsync(fd) == 0;
    const int writeError = errno;
    ::close(fd);
    // link fails with EEXIST where rename would replace the file, and with it a key the rooms
    // already use. The temporary name is removed whether or not this succeeds.
    const bool linked = written && ::link(temporary.constData(), target.constData()) == 0;
    const int linkError = errno;
    ::unlink(temporary.constData());
    if (!linked) {
        *why = path + u": "_s + systemError(written ? linkError : writeError);
        return std::nullopt;
    }
    // The new name is an entry in the folder, which needs a sync of its own to be durable. The
    // file is complete by now, so a failure here is not reported.
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    if (const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return conference;
}

} // namespace conference
