// The conference's benchmark, every byte of it on the loopback address:
//   1. from a change in a room's clock to its tile painted on the overview's
//      window: 3 real rooms (real clocks, ticking) and 97 more that the
//      benchmark publishes itself, one state a second each;
//   2. a room's cost: the clock counting as a room of a conference, its
//      broker up and away, against the same clock alone, side by side;
//   3. the overview's CPU following 100 rooms, against a bare Qt window that
//      repaints 100 labels of the tiles' digits once a second;
//   4. the broker at 100 rooms with one overview and with 50: its CPU, what
//      it reads and writes, and the size of a real room's state and presence,
//      for the sums on paper in bench/RESULTS.md.
// The real programs are the benchmark's copy (kelna_probed) with the probe
// (firstframe.cpp), which reports the texts watched widgets paint and the
// cost of a window on the same monotonic clock as ours. The overview runs
// the conference's broker, Debian's mosquitto, as it does for organisers;
// figure 2's broker is run here as the tests run it (tests/conferencesession.h).
// Each program has an X server of its own, and each clock a session bus of
// its own, as the rooms' laptops have.
#include "benchsupport.h"
#include "conference/conferencefile.h"
#include "conference/link.h"
#include "conference/topics.h"
#include "remote/busformat.h"
#include "../tests/conferencesession.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTime>
#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

#include <netinet/in.h>
#include <sys/socket.h>

using namespace Qt::StringLiterals;
using namespace bench;

namespace {

// Measures a conference of clocks and prints Markdown tables with PASS or FAIL verdicts. main
// turns the arguments into Options and runs the figures asked for one after another. A figure sets
// up its own conference, starts real programs as Child processes and simulated rooms or overviews
// as Link clients, then measures for a fixed time. Results come from lines the programs print and
// from /proc readings taken from outside. While a figure waits, it must keep reading the programs'
// output, or a full pipe would block them. Failed verdicts are counted in bench::verdictsFailed,
// which decides the exit status.
struct Options {
    int latencySeconds = 120;
    int costSeconds = 20;
    int costRounds = 5;
    int overviewSeconds = 20;
    int overviewRounds = 3;
    int brokerSeconds = 30;
    std::vector<int> figures{1, 2, 3, 4};
};

// Figures 1 and 4 make up the 100 from realRooms clocks (indices 0 to 2) and 97 simulated rooms (3
// to 99); figure 3 simulates all 100. Tile counts are compared with this number for equality, so a
// room too many fails as well as one too few.
constexpr int rooms = 100;
constexpr int realRooms = 3;
// The overview's screen: 100 tiles of at least 220 × 140 all stand on it, none scrolled away.
const std::string overviewScreen = "3840x2160x24";
const std::string roomScreen = "1280x1024x24";

// The programs under test are looked up beside this benchmark's own executable, not on the PATH.
// applicationDirPath() needs the QCoreApplication that main constructs first.
std::string inBench(const QString& name)
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(name).toStdString();
}

// Empty when the program is not installed. Spawning an empty path then fails, the pipe reaches its
// end at once, and Display or Bus is left with an empty address, which callers test for.
std::string onPath(const QString& name)
{
    return QStandardPaths::findExecutable(name).toStdString();
}

// Index 0 gives 第1会場. The name is also the simulated room's MQTT client id and the key under which
// its tile is found, so real and simulated rooms in one conference must use separate index ranges.
QString roomName(int i)
{
    return u"第%1会場"_s.arg(i + 1);
}

// ---------------------------------------------------------------------------
// What the benchmark starts: X servers, session buses, the real programs.

// An X server of its own for one program, so that programs side by side do
// not wait for each other's replies.
class Display {
public:
    // With -displayfd 1 the server picks a free display number itself and writes it to its
    // standard output once it is ready, so reading that line both yields the address (99 becomes
    // ":99") and waits for the start. Several servers can therefore start at the same time without
    // agreeing on numbers.
    explicit Display(const std::string& screen)
        : m_server(onPath(u"Xvfb"_s), {"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"}, {},
                   true)
    {
        if (const std::optional<std::string> number = m_server.line(20000))
            address = ":" + *number;
    }
    // SIGTERM lets the server remove its lock file and socket; Child's own destructor would send
    // SIGKILL and leave them behind.
    ~Display() { m_server.terminate(10000); }
    std::string address; // empty when it did not start

private:
    Child m_server;
};

// A session bus of its own for one clock.
class Bus {
public:
    // --nofork keeps the daemon in the process that was spawned, so that the pid Child holds is
    // the one to signal at the end. The address is printed once the bus can be reached, and stays
    // empty if nothing comes within 20 s.
    Bus() : m_daemon(onPath(u"dbus-daemon"_s), {"--session", "--nofork", "--nopidfile", "--print-address=1"}, {},
                   true)
    {
        if (const std::optional<std::string> printed = m_daemon.line(20000))
            address = *printed;
    }
    ~Bus() { m_daemon.terminate(10000); }
    std::string address;

private:
    Child m_daemon;
};

// An address that names no bus: the overview needs none.
std::string noBus()
{
    // Figure 4 appends "-0", "-1" and "-2" to this so that its three clocks do not even share the
    // name of a missing bus.
    return "unix:path=" + qEnvironmentVariable("XDG_RUNTIME_DIR").toStdString() + "/no-bus";
}

// The settings that Child puts in place of inherited ones of the same name. A caller may append
// more KELNA_BENCH_ variables to the list: Child drops only those inherited from our own
// environment, not the ones handed to it.
std::vector<std::string> probeEnvironment(const std::string& display, const std::string& bus, const char* probe,
                                          int seconds = 0)
{
    // The spawn time is taken here, as the list is built, so build it right before starting the
    // program; anything slow in between would count as part of the program's start.
    return {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + display, "DBUS_SESSION_BUS_ADDRESS=" + bus,
            std::string("KELNA_BENCH_PROBE=") + probe, "KELNA_BENCH_SECONDS=" + std::to_string(seconds),
            "KELNA_BENCH_SPAWN_NS=" + std::to_string(nowNs())};
}

// Whether something listens on the port of 127.0.0.1.
bool listening(quint16 port)
{
    // Tries a real TCP connection and closes it again: on the loopback address a port without a
    // listener refuses at once, so this does not stall. SOCK_CLOEXEC keeps the descriptor out of
    // programs that another thread may be spawning meanwhile.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0)
        ::close(fd);
    return connected;
}

bool waitListening(quint16 port, int timeoutMs)
{
    // The port is tried before the clock is looked at, so there is one attempt even with a timeout
    // of 0; after that one about every 20 ms.
    const std::int64_t giveUp = nowNs() + std::int64_t(timeoutMs) * msNs;
    while (!listening(port)) {
        if (nowNs() > giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The pid of a child of parent's by its command name (the overview's broker), or 0.
pid_t childNamed(pid_t parent, const QString& name)
{
    // Walks the numeric entries of /proc, skipping others such as "self". A process may end
    // between the listing and the opening of its stat file; it is then passed over.
    for (const QString& entry : QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const int pid = entry.toInt(&number);
        if (!number)
            continue;
        QFile stat(u"/proc/%1/stat"_s.arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // The command name stands in parentheses and may itself contain spaces or parentheses, so
        // it is cut from the first "(" to the last ")". What follows is split at spaces: for "4711
        // (mosquitto) S 4690 ..." rest[0] is the state "S" and rest[1] the parent's pid, 4690.
        const int open = line.indexOf('('), close = line.lastIndexOf(')');
        const QList<QByteArray> rest = line.mid(close + 2).split(' ');
        if (open > 0 && rest.size() > 1 && line.mid(open + 1, close - open - 1) == name.toUtf8()
            && rest[1].toInt() == parent)
            return pid;
    }
    // No such child. Figure 4 fails its verdict on 0, as there is then no broker to measure.
    return 0;
}

// What a process has had of the machine so far, from /proc: CPU (user and
// system, all threads, also those ended) and what it read and wrote.
struct Usage {
    std::int64_t at = 0;
    double cpuMs = 0;
    long long readBytes = 0, writtenBytes = 0, reads = 0, writes = 0;
};

// A snapshot of running totals; only the difference of two of them means anything, which
// ratesBetween takes. A file that cannot be read leaves its totals at 0.
Usage usageOf(pid_t pid)
{
    Usage usage;
    usage.at = nowNs();
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray line = stat.readAll();
        // Counted from after the command name, index 0 is field 3 of /proc/PID/stat, so indices 11
        // and 12 are fields 14 and 15, user and system time in clock ticks. At 100 ticks a second,
        // 150 + 100 ticks make 2,500 ms, and nothing finer than 10 ms is seen; the time between
        // two snapshots has to be seconds long for that not to matter.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 12)
            usage.cpuMs = double(fields[11].toLongLong() + fields[12].toLongLong()) * 1000.0
                          / double(::sysconf(_SC_CLK_TCK));
    }
    // rchar and wchar count the bytes passed through read and write calls, whether or not a disk
    // was involved, and syscr and syscw the number of those calls.
    QFile io(u"/proc/%1/io"_s.arg(pid));
    if (io.open(QIODevice::ReadOnly))
        for (const QByteArray& line : io.readAll().split('\n')) {
            const long long value = line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
            if (line.startsWith("rchar:"))
                usage.readBytes = value;
            else if (line.startsWith("wchar:"))
                usage.writtenBytes = value;
            else if (line.startsWith("syscr:"))
                usage.reads = value;
            else if (line.startsWith("syscw:"))
                usage.writes = value;
        }
    return usage;
}

// Between two readings, per second.
struct Rates {
    // cpuUs is microseconds of CPU per second of real time, so 1,000,000 stands for one core fully
    // used.
    double seconds = 0, cpuUs = 0, readBytes = 0, writtenBytes = 0, reads = 0, writes = 0;
};

// 500 ms more CPU between snapshots 20 s apart gives 500 × 1000 / 20 = 25,000 µs/s, or 2.5 % of a
// core. The real distance between the snapshots is used, not the one asked for, because the waits
// overrun a little.
Rates ratesBetween(const Usage& from, const Usage& to)
{
    Rates rates;
    // Without time between the snapshots the rates stay 0 instead of being divided by zero; figure
    // 4's verdict looks at seconds to tell this case from an idle process.
    rates.seconds = double(to.at - from.at) / double(secondNs);
    if (rates.seconds <= 0)
        return rates;
    rates.cpuUs = (to.cpuMs - from.cpuMs) * 1000.0 / rates.seconds;
    rates.readBytes = double(to.readBytes - from.readBytes) / rates.seconds;
    rates.writtenBytes = double(to.writtenBytes - from.writtenBytes) / rates.seconds;
    rates.reads = double(to.reads - from.reads) / rates.seconds;
    rates.writes = double(to.writes - from.writes) / rates.seconds;
    return rates;
}

// ---------------------------------------------------------------------------
// The probe's reports.

struct Painted {
    std::int64_t ns;
    std::string name, text;
};

// "painted ns=N name=NAME text=TEXT"
std::optional<Painted> paintedIn(const std::string& line)
{
    if (line.rfind("painted ", 0) != 0)
        return std::nullopt;
    // The text comes last and runs to the end of the line, and the name runs up to " text=", so
    // both may contain spaces. The offsets added below are the lengths of " name=", " text=" and "
    // ns=".
    const std::size_t name = line.find(" name="), text = line.find(" text=");
    if (name == std::string::npos || text == std::string::npos)
        return std::nullopt;
    return Painted{std::int64_t(std::atoll(line.c_str() + line.find(" ns=") + 4)),
                   line.substr(name + 6, text - name - 6), line.substr(text + 6)};
}

// "OverviewTile:第2会場/TileDigits": the room, or "".
std::string tileRoom(const std::string& name)
{
    // The length is checked before the suffix is compared, so that prefix and suffix cannot
    // overlap and the subtraction cannot go below zero. A name of another shape gives "", which
    // the latency figure leaves out.
    const std::string prefix = "OverviewTile:", suffix = "/TileDigits";
    if (name.rfind(prefix, 0) != 0 || name.size() < prefix.size() + suffix.size()
        || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return {};
    return name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
}

// Where a tile's digits stand, and their font, as the probe placed them.
struct Place {
    int x = 0, y = 0, w = 0, h = 0, px = 0;
    std::string family;
};

std::optional<std::pair<std::string, Place>> placedIn(const std::string& line)
{
    if (line.rfind("placed ", 0) != 0)
        return std::nullopt;
    // The font family stands last because it may contain spaces and commas. The name is taken as
    // all that lies between " name=" and " x=", so x has to follow the name directly in the
    // probe's line.
    const std::size_t name = line.find(" name="), x = line.find(" x="), family = line.find(" family=");
    if (name == std::string::npos || x == std::string::npos || family == std::string::npos)
        return std::nullopt;
    // field() searches with a leading space, so "x" finds " x=" and not the end of " px=".
    Place place{int(field(line, "x")), int(field(line, "y")), int(field(line, "w")),
                int(field(line, "h")), int(field(line, "px")), line.substr(family + 8)};
    return std::make_pair(tileRoom(line.substr(name + 6, x - name - 6)), place);
}

// ---------------------------------------------------------------------------
// The benchmark's own rooms: each a client of the broker with the room's
// identity and its name as client id, as a real room's link is, publishing a
// real room's state (the status's JSON with room and at) once a second,
// counting down. Room i of n publishes i/n of a second into each second,
// so that the states arrive spread over the second as independent rooms'
// do.

QString displayOf(int remaining)
{
    // 5399 gives "89:59" and 65 gives "1:05": only the seconds are padded. The latency figure
    // finds a paint by comparing this very string with the tile's text, so the format must stay
    // the same as the tile's.
    return u"%1:%2"_s.arg(remaining / 60).arg(remaining % 60, 2, 10, QLatin1Char('0'));
}

// A room's state, as room.cpp builds it from the clock's status.
QByteArray stateOf(const QString& room, int remaining)
{
    // Goes through the clock's own status JSON, so that a simulated state has the fields and size
    // of a real one. progress is the remaining share of the 90 minutes in whole percent, rounded
    // down: 5399 × 100 / 5400 gives 99.
    desktop::ClockStatus status;
    status.state = u"valid"_s;
    status.display = displayOf(remaining);
    status.talk = 90 * 60;
    status.heading = u"講演残り時間"_s;
    status.progress = remaining * 100 / (90 * 60);
    QJsonObject state = QJsonDocument::fromJson(status.json()).object();
    state.insert(u"room"_s, room);
    state.insert(u"at"_s, QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    return QJsonDocument(state).toJson(QJsonDocument::Compact);
}

// One thread publishes for all rooms in turn, while each link reports its connection from a thread
// of its own. The set of rooms is complete before the publishing thread starts and is changed
// again only after it has been joined, so m_rooms itself needs no lock.
class BenchRooms {
public:
    // Rooms first to first + count - 1 (by roomName) of the conference.
    BenchRooms(const conference::ConferenceFile& file, int first, int count) : m_first(first)
    {
        QString why;
        conference::BrokerAddress broker = file.broker(conference::roomIdentity, &why).value();
        // Whatever hosts the conference file names, the benchmark talks to the broker on this
        // machine.
        broker.hosts = QStringList{u"127.0.0.1"_s};
        const QByteArray machine = conference::machineTag();
        for (int i = 0; i < count; ++i) {
            const QString name = roomName(first + i);
            // One instance tag for this room's will, greeting and goodbye, so that all three speak
            // of the same run of the room.
            const QByteArray instance = conference::freshInstance();
            const QByteArray presence = conference::roomTopic(file.name, name, "presence");
            conference::Link::Settings settings;
            settings.broker = broker;
            settings.clientId = name.toUtf8();
            // The will is what the broker itself sends out if the connection breaks without a
            // goodbye. It says Gone, where an orderly end says Closed.
            settings.will = conference::Message{
                presence, conference::presencePayload({conference::Presence::Gone, instance, machine, {}}), true, 1};
            settings.greeting = {{presence,
                                  conference::presencePayload({conference::Presence::Online, instance, machine,
                                                               QDateTime::currentDateTimeUtc()}),
                                  true, 1}};
            settings.goodbye = {
                {presence, conference::presencePayload({conference::Presence::Closed, instance, machine, {}}), true, 1}};
            // The flag lives on the heap because the link's callback keeps a plain pointer to it,
            // while the Room that owns it is moved into the vector and moved again as the vector
            // grows. A flag stored directly in Room would change its address.
            auto up = std::make_unique<std::atomic<bool>>(false);
            conference::Link::Events events;
            events.changed = [flag = up.get()](bool isUp, const QString&) { *flag = isUp; };
            // Each room starts one second lower than the one before: index 3 at 5396 ("89:56"),
            // index 4 at 5395. Neighbouring tiles thus show different texts at any moment.
            Room room{name, conference::roomTopic(file.name, name, "state"), std::move(up),
                      conference::Link::start(std::move(settings), std::move(events), &why), 5399 - (first + i)};
            m_rooms.push_back(std::move(room));
        }
        // Last, as run() divides by the number of rooms and takes references into the vector.
        m_thread = std::thread([this] { run(); });
    }
    ~BenchRooms()
    {
        // The thread must be gone before the links are, since it publishes through them. It looks
        // at the flag once per slot, so it may still finish the slot it is sleeping towards, about
        // 10 ms with 97 rooms.
        m_stopping = true;
        m_thread.join();
        m_rooms.clear(); // each says goodbye: closed
    }
    BenchRooms(const BenchRooms&) = delete;
    BenchRooms& operator=(const BenchRooms&) = delete;

    // Counts the rooms whose link last reported being connected. The flags are atomic, so another
    // thread may ask while rooms are publishing, as figure 3 does from its measuring task.
    int up() const
    {
        return int(std::count_if(m_rooms.begin(), m_rooms.end(), [](const Room& room) { return bool(*room.up); }));
    }
    bool allUp() const { return up() == int(m_rooms.size()); }

    struct Published {
        // Taken just before the state is handed to the link, so the latency includes the sending.
        std::int64_t ns;
        int room; // by roomName
        std::string display;
    };
    // A copy, since the publishing thread goes on appending. It grows by one entry per room and
    // second.
    std::vector<Published> published() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_published;
    }
    // The first state published.
    QByteArray sample() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_sample;
    }

private:
    struct Room {
        QString name;
        QByteArray topic;
        std::unique_ptr<std::atomic<bool>> up; // told by its link's thread
        // Declared after the flag and so destroyed before it: the link's callback can still write
        // to the flag while the link shuts down.
        std::unique_ptr<conference::Link> link;
        int remaining;
    };

    // The rooms take turns, one slot each. With 97 rooms slot 1 is due 10.3 ms after the start,
    // slot 96 after 989.7 ms, and slot 97 after exactly 1 s, when room 0 has its turn again.
    void run()
    {
        const std::int64_t n = std::int64_t(m_rooms.size());
        const std::int64_t start = nowNs();
        for (std::int64_t slot = 0; !m_stopping; ++slot) {
            // Reckoned from the start and not from the last wake-up, so delays do not add up.
            // After a late slot the next due time may already have passed; the sleep then returns
            // at once and the loop catches up.
            const std::int64_t due = start + slot * secondNs / n;
            const timespec at{time_t(due / secondNs), long(due % secondNs)};
            // clock_nanosleep returns its error instead of setting errno. As the time is absolute,
            // an interrupted sleep can simply be repeated with the same argument.
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
            }
            Room& room = m_rooms[std::size_t(slot % n)];
            const QByteArray state = stateOf(room.name, room.remaining);
            const std::string display = displayOf(room.remaining).toStdString();
            // State and display are built before the clock is read, so the cost of making the JSON
            // is not counted as latency.
            const std::int64_t now = nowNs();
            room.link->publish({room.topic, state, true, 0});
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                m_published.push_back({now, m_first + int(slot % n), display});
                if (m_sample.isEmpty())
                    m_sample = state;
            }
            // Only this thread touches remaining once the rooms exist, hence no lock here. A
            // room's text comes round again after 5,400 s.
            room.remaining = room.remaining > 0 ? room.remaining - 1 : 5399;
        }
    }

    const int m_first;
    std::vector<Room> m_rooms;
    std::atomic<bool> m_stopping{false};
    // Guards m_published and m_sample, which this thread writes and the figures read.
    mutable std::mutex m_mutex;
    std::vector<Published> m_published;
    QByteArray m_sample;
    std::thread m_thread;
};

// Overviews of the benchmark's own, as many as asked: each a client with
// the overview's identity subscribed to every room's state and presence as
// the overview is; they count the states that come, and keep the largest
// payload of each topic.
class Subscribers {
public:
    // Starts count clients without waiting for them; callers that need all of them connected wait
    // for allUp().
    Subscribers(const conference::ConferenceFile& file, int count)
    {
        QString why;
        conference::BrokerAddress broker = file.broker(conference::overviewIdentity, &why).value();
        broker.hosts = QStringList{u"127.0.0.1"_s};
        for (int i = 0; i < count; ++i) {
            conference::Link::Settings settings;
            settings.broker = broker;
            // An MQTT broker drops an existing client when another connects with the same id, so
            // every link needs its own.
            settings.clientId = "kelna-overview-bench-" + QByteArray::number(i);
            settings.subscriptions = {conference::everyRoomTopic(file.name, "state"),
                                      conference::everyRoomTopic(file.name, "presence")};
            m_up.push_back(std::make_unique<std::atomic<bool>>(false));
            conference::Link::Events events;
            events.changed = [flag = m_up.back().get()](bool isUp, const QString&) { *flag = isUp; };
            // Called on the links' threads, several at a time: the count is atomic and the map is
            // locked. Every client counts for itself, so one state sent to 49 clients adds 49.
            events.received = [this](const QByteArray& topic, const QByteArray& payload) {
                if (topic.endsWith("/state"))
                    ++m_states;
                const std::lock_guard<std::mutex> lock(m_mutex);
                QByteArray& largest = m_largest[topic];
                if (payload.size() > largest.size())
                    largest = payload;
            };
            m_links.push_back(conference::Link::start(std::move(settings), std::move(events), &why));
        }
    }
    ~Subscribers() { m_links.clear(); } // their threads first, before what they count into
    Subscribers(const Subscribers&) = delete;
    Subscribers& operator=(const Subscribers&) = delete;

    bool allUp() const
    {
        return std::all_of(m_up.begin(), m_up.end(), [](const auto& flag) { return bool(*flag); });
    }
    std::int64_t states() const { return m_states; }
    // The largest payload seen on a topic.
    QByteArray largest(const QByteArray& topic) const
    {
        // Empty if nothing has come on that topic.
        const std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_largest.find(topic);
        return it == m_largest.end() ? QByteArray() : it->second;
    }

private:
    std::vector<std::unique_ptr<std::atomic<bool>>> m_up; // each link's, told by its thread
    std::vector<std::unique_ptr<conference::Link>> m_links;
    std::atomic<std::int64_t> m_states{0};
    mutable std::mutex m_mutex;
    std::map<QByteArray, QByteArray> m_largest;
};

// Runs meanwhile about every 20 ms until the condition holds or the time is up. With a condition
// that is always false it is a pause of fixed length that still reads the programs' output, and
// this file uses it so between measurements. A condition that holds from the start returns true
// without sleeping and without a call to meanwhile.
bool waitFor(const std::function<bool()>& condition, int timeoutMs, const std::function<void()>& meanwhile = {})
{
    const std::int64_t giveUp = nowNs() + std::int64_t(timeoutMs) * msNs;
    while (!condition()) {
        if (nowNs() > giveUp)
            return false;
        if (meanwhile)
            meanwhile();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A programme of three talks with titles of a real session's length and
// planned starts, so that a room's state carries all it can but a message.
QString writeProgramme(const QString& folder)
{
    // The path, or "" if the file could not be written; a RealRoom then falls back to a single
    // talk given on its command line. Only the first talk has a planned start, the current time to
    // the minute.
    const QString path = folder + u"/session.csv"_s;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    const QString start = QTime::currentTime().toString(u"H:mm"_s);
    file.write(u"title,talk,bell1,bell2,start\n"
               "量子誤り訂正符号の復号における近似推論の実装と大規模な評価,90,80,85,%1\n"
               "大規模言語モデルを用いた日本語学術文書の要約とその評価尺度の検討,20,15,18,\n"
               "招待講演：計算機科学の教育と研究のこれまでとこれから,30,25,28,\n"_s.arg(start)
                   .toUtf8());
    return path;
}

// The overview's window (kelna --overview FILE), on an X server of its own
// at 3840 × 2160, its probe as asked; ready once it has painted its first
// frame and its broker listens.
class OverviewWindow {
public:
    // Returns once the window is ready or has failed, which callers read from ready. Rooms are to
    // be started after this, because the broker they connect to is run by the overview.
    OverviewWindow(const TestConference& conference, const char* probe, int seconds = 0)
        : m_display(overviewScreen)
    {
        if (m_display.address.empty())
            return;
        std::vector<std::string> environment = probeEnvironment(m_display.address, noBus(), probe, seconds);
        // Only the latency and layout runs watch the digits. tileRoom needs names that carry the
        // tile before the slash, as in OverviewTile:第2会場/TileDigits, hence the parent setting.
        if (std::strcmp(probe, "watch") == 0) {
            environment.push_back("KELNA_BENCH_WATCH=TileDigits");
            environment.push_back("KELNA_BENCH_WATCH_PARENT=1");
        }
        program = std::make_unique<Child>(inBench(u"kelna_probed"_s),
                                          std::vector<std::string>{"--overview", conference.path().toStdString()},
                                          environment);
        // Allows 60 s for each line, not for the whole start. If the program ends or falls silent
        // the loop stops with ready still false. Lines read here are not lost: Child keeps them
        // for report().
        while (const std::optional<std::string> line = program->line(60000))
            if (line->rfind("firstframe_ns", 0) == 0) {
                ready = waitListening(conference.file.port, 30000);
                break;
            }
        // Looked up after the wait for the port, since the broker is a child process that the
        // overview starts itself. It stays 0 if none is found.
        broker = childNamed(program->pid(), u"mosquitto"_s);
    }
    ~OverviewWindow()
    {
        // Ended here, in the destructor's body, so that the program is gone before its X server,
        // which is a member and goes afterwards.
        if (program)
            program->terminate(20000);
    }

    bool ready = false;
    pid_t broker = 0;
    std::unique_ptr<Child> program;

private:
    Display m_display;
};

// ---------------------------------------------------------------------------
// 1. From a room's change to its tile

// A real room: a clock with its own X server and session bus, joined to the
// conference and counting, its probe reporting each new text of its large
// digits (Label17 minutes, Label18 seconds).
class RealRoom {
public:
    // The room with a programme takes its talks from the file; the others get one talk of 90 -
    // index minutes without bells, so index 1 counts down from 89 minutes and index 2 from 88.
    RealRoom(const TestConference& conference, int index, const QString& programme)
        : name(roomName(index).toStdString()), m_display(roomScreen)
    {
        std::vector<std::string> arguments{"--conference", conference.path().toStdString(), "--room", name,
                                           "--start"};
        if (!programme.isEmpty())
            arguments.insert(arguments.end(), {"--programme", programme.toStdString()});
        else
            arguments.insert(arguments.end(), {"--talk", std::to_string(90 - index), "--bell1", "off", "--bell2", "off"});
        std::vector<std::string> environment = probeEnvironment(m_display.address, m_bus.address, "watch");
        environment.push_back("KELNA_BENCH_WATCH=Label17,Label18");
        // Without a display or bus there is no program, and program stays null; whoever reads from
        // the room has to check for that.
        if (!m_display.address.empty() && !m_bus.address.empty())
            program = std::make_unique<Child>(inBench(u"kelna_probed"_s), arguments, environment);
    }
    ~RealRoom()
    {
        if (program)
            program->terminate(20000);
    }

    // Its changes: each tick's paint of the digits, the minutes and seconds
    // painted together taken as one change at the later of the two.
    struct Change {
        std::int64_t ns;
        std::string display;
    };
    void take(const Painted& painted) { m_painted.push_back(painted); }
    // Rebuilds the clock's full text from separate paints of minutes and seconds. Going from 89:00
    // to 88:59, "88" may be painted at 0 ms and "59" at 3 ms: the first is held back because
    // another paint follows within 50 ms, and the second yields "88:59" at 3 ms. When only the
    // seconds change, the minutes last seen are used again.
    std::vector<Change> changes() const
    {
        std::vector<Change> all;
        std::string minutes, seconds;
        for (std::size_t i = 0; i < m_painted.size(); ++i) {
            const Painted& each = m_painted[i];
            (each.name == "Label17" ? minutes : seconds) = each.text;
            const bool more = i + 1 < m_painted.size() && m_painted[i + 1].ns - each.ns < 50 * msNs;
            // Nothing is reported until both labels have been seen once, as half a text would
            // match no tile.
            if (!more && !minutes.empty() && !seconds.empty())
                all.push_back({each.ns, minutes + ":" + seconds});
        }
        return all;
    }

    const std::string name;
    std::unique_ptr<Child> program;

private:
    Display m_display;
    Bus m_bus;
    std::vector<Painted> m_painted;
};

struct Latencies {
    std::vector<double> ms; // of the changes painted
    int changes = 0, missed = 0;
    // The p-th quantile with the changes never painted counted as slower than any.
    double quantileWithMissed(double q) const
    {
        // The rank is taken among all changes, but ms holds only the painted ones. Of 250 changes,
        // p99 is index ceil(247.5) - 1 = 247: with 2 missed there are 248 values and the slowest
        // is returned, with 3 missed there are 247 and the answer is infinity. q must be above 0.
        // No changes at all give 0, so the verdict asks separately that there were some.
        if (changes == 0)
            return 0;
        const std::size_t at = std::size_t(std::ceil(q * double(changes))) - 1;
        if (at >= ms.size())
            return std::numeric_limits<double>::infinity();
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        return sorted[at];
    }
};

// Only the p99 column counts missed changes, and may therefore read "inf"; min, p50, p95 and max
// describe the painted ones alone.
std::string latencyRow(const char* name, const Latencies& l)
{
    return format("| %s | %d | %d | %.2f | %.2f | %.2f | %.2f | %.2f |", name, l.changes, l.missed,
                  quantile(l.ms, 0), quantile(l.ms, 0.5), quantile(l.ms, 0.95), l.quantileWithMissed(0.99),
                  quantile(l.ms, 1));
}

void latencyFigure(const Options& options)
{
    std::printf("### 1. From a change in a room's clock to its tile painted on the overview (%d real rooms and "
                "%d of the benchmark's own, one state a second each, %d s)\n\n",
                realRooms, rooms - realRooms, options.latencySeconds);
    std::fflush(stdout);
    // The order of these objects matters at the end too: they are destroyed in reverse, so the
    // clocks and simulated rooms leave while the overview and its broker still run.
    TestConference conference;
    if (!conference.failure().isEmpty()) {
        verdict("Tile", false, "no conference: " + conference.failure().toStdString());
        return;
    }
    OverviewWindow overview(conference, "watch");
    if (!overview.ready) {
        verdict("Tile", false, "the overview's window did not show, or its broker did not listen");
        return;
    }
    QTemporaryDir folder;
    const QString programme = writeProgramme(folder.path());
    BenchRooms benchRooms(conference.file, realRooms, rooms - realRooms);
    std::vector<std::unique_ptr<RealRoom>> real;
    for (int i = 0; i < realRooms; ++i)
        real.push_back(std::make_unique<RealRoom>(conference, i, i == 0 ? programme : QString()));

    // emplace keeps the first time a room's tile showed a text, so a later repaint of the same
    // text does not lengthen a latency. Looking a change up by its text alone works as long as no
    // text recurs in a run; a simulated room repeats one after 90 minutes.
    std::map<std::string, std::map<std::string, std::int64_t>> tilePainted; // room, text: first paint
    std::map<std::string, Place> places;
    const auto collect = [&] {
        // A timeout of 0 takes whatever has arrived and returns. The same pass empties the
        // overview's pipe and those of the real clocks, so none of them is held up by a full one.
        while (const std::optional<std::string> line = overview.program->line(0)) {
            if (const std::optional<Painted> painted = paintedIn(*line)) {
                const std::string room = tileRoom(painted->name);
                if (!room.empty())
                    tilePainted[room].emplace(painted->text, painted->ns);
            } else if (const auto placed = placedIn(*line)) {
                places[placed->first] = placed->second;
            }
        }
        for (const auto& room : real)
            while (room->program)
                if (const std::optional<std::string> line = room->program->line(0)) {
                    if (const std::optional<Painted> painted = paintedIn(*line))
                        room->take(*painted);
                } else {
                    break;
                }
    };
    // Every tile shows its room's digits: all have joined and said something.
    const auto allShown = [&] {
        // A tile that shows only "--:--" has not yet heard from its room. Each tile counts once,
        // however many texts it has shown.
        int shown = 0;
        for (const auto& [room, texts] : tilePainted)
            shown += std::any_of(texts.begin(), texts.end(), [](const auto& text) { return text.first != "--:--"; });
        return shown == rooms;
    };
    if (!waitFor(allShown, 60000, collect)) {
        verdict("Tile", false, format("only %zu tiles showed digits within 60 s (%d of the benchmark's rooms up)",
                                      tilePainted.size(), benchRooms.up()));
        return;
    }
    // Three seconds for the burst of joining to settle before the measured time begins.
    waitFor([] { return false; }, 3000, collect);
    const std::int64_t from = nowNs();
    const Usage brokerFrom = usageOf(overview.broker), overviewFrom = usageOf(overview.program->pid());
    waitFor([] { return false; }, options.latencySeconds * 1000, collect);
    const std::int64_t to = nowNs();
    const Rates broker = ratesBetween(brokerFrom, usageOf(overview.broker));
    const Rates window = ratesBetween(overviewFrom, usageOf(overview.program->pid()));
    // The last changes' paints.
    waitFor([] { return false; }, 3000, collect);

    // Counts one change and matches it with the first paint of the same text on that room's tile.
    // A text that never appeared is counted as missed and adds no value to ms, as
    // quantileWithMissed expects.
    const auto latencyOf = [&](const std::string& room, const std::string& display, std::int64_t changed,
                               Latencies& into) {
        ++into.changes;
        const std::map<std::string, std::int64_t>& texts = tilePainted[room];
        const auto painted = texts.find(display);
        if (painted == texts.end())
            ++into.missed;
        else
            into.ms.push_back(double(painted->second - changed) / double(msNs));
    };
    Latencies ours, theirs, all;
    // Only changes within the measured time count. Those after it are left out, although their
    // paints were still collected, since the last of them may not have been drawn yet.
    for (const BenchRooms::Published& each : benchRooms.published())
        if (each.ns >= from && each.ns < to) {
            latencyOf(roomName(each.room).toStdString(), each.display, each.ns, ours);
            latencyOf(roomName(each.room).toStdString(), each.display, each.ns, all);
        }
    for (const auto& room : real)
        for (const RealRoom::Change& change : room->changes())
            if (change.ns >= from && change.ns < to) {
                latencyOf(room->name, change.display, change.ns, theirs);
                latencyOf(room->name, change.display, change.ns, all);
            }

    std::printf("| from the change to the tile painted, ms | changes | never painted | min | p50 | p95 | p99 | "
                "max |\n|---|---|---|---|---|---|---|---|\n");
    std::printf("%s\n", latencyRow("the 3 real rooms (from their main window's digits painted)", theirs).c_str());
    std::printf("%s\n", latencyRow("the 97 of the benchmark (from their publishing)", ours).c_str());
    std::printf("%s\n", latencyRow("all 100", all).c_str());
    std::printf("\nMeanwhile (%.1f s): the overview's window %.0f µs CPU/s; its broker (mosquitto, pid %d) %.0f µs "
                "CPU/s, read %.0f B/s in %.0f reads/s, wrote %.0f B/s in %.0f writes/s.\n",
                window.seconds, window.cpuUs, int(overview.broker), broker.cpuUs, broker.readBytes, broker.reads,
                broker.writtenBytes, broker.writes);
    if (!places.empty()) {
        const Place& first = places.begin()->second;
        std::printf("The tiles' digits: %zu placed, %d × %d px, font %d px (%s).\n", places.size(), first.w, first.h,
                    first.px, first.family.c_str());
    }
    std::printf("A state of the benchmark's own rooms: %lld bytes: %s\n\n", (long long)benchRooms.sample().size(),
                benchRooms.sample().constData());
    // Infinity is not below 100, so more than about 1 % of changes never painted fails by itself.
    // The real rooms are judged separately as well, because they make up only about 3 in 100
    // changes and would hardly show in the overall figure.
    verdict("Tile",
            theirs.changes > 0 && ours.changes > 0 && all.quantileWithMissed(0.99) < 100
                && theirs.quantileWithMissed(0.99) < 100,
            format("p99 %.2f ms over all 100 rooms, %.2f ms over the 3 real ones (goal < 100 ms, a change never "
                   "painted counted as slower than any); %d of %d changes never painted",
                   all.quantileWithMissed(0.99), theirs.quantileWithMissed(0.99), all.missed, all.changes));
}

// ---------------------------------------------------------------------------
// 2. A room's cost

struct CostLine {
    // wakeUps is the number of voluntary context switches per second, the times a thread gave up
    // the processor to wait.
    double seconds = 0, cpuUs = 0, wakeUps = 0;
};

// Turns the totals of a probe's line into rates: cpu_ns=10000000 over seconds=20 gives 500 µs/s.
// An empty line has no seconds field and gives all zeros, by which costRunOf recognises a missing
// report.
CostLine costLine(const std::string& line)
{
    CostLine cost;
    cost.seconds = field(line, "seconds");
    if (cost.seconds > 0) {
        cost.cpuUs = field(line, "cpu_ns") / 1000.0 / cost.seconds;
        cost.wakeUps = field(line, "voluntary") / cost.seconds;
    }
    return cost;
}

// The CPU each thread of a process has had so far, in ns, summed by the
// threads' names (/proc/PID/task/TID/comm and schedstat); the main thread
// as "main thread", and the others that still bear the program's name (the
// conference's link, whose name is not set) as "unnamed".
std::map<std::string, std::int64_t> threadCpu(pid_t pid)
{
    // Only threads alive at this moment are listed, unlike usageOf, whose totals include ended
    // ones. A thread that ends during the walk is skipped.
    std::map<std::string, std::int64_t> byName;
    const QString tasks = u"/proc/%1/task"_s.arg(pid);
    QFile program(u"/proc/%1/comm"_s.arg(pid));
    const QByteArray programName = program.open(QIODevice::ReadOnly) ? program.readAll().trimmed() : QByteArray();
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks + u'/' + task + u"/comm"_s), schedstat(tasks + u'/' + task + u"/schedstat"_s);
        if (!comm.open(QIODevice::ReadOnly) || !schedstat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray name = comm.readAll().trimmed();
        // The main thread is the one whose thread id equals the process id; it is tested first
        // because it usually bears the program's name as well.
        const std::string shown = task.toInt() == pid ? "main thread" : name == programName ? "unnamed" : name.toStdString();
        // The first number of schedstat is the time spent on a processor, in nanoseconds, far
        // finer than the ticks of /proc/PID/stat.
        byName[shown] += schedstat.readAll().split(' ').value(0).toLongLong();
    }
    return byName;
}

struct CostRun {
    CostLine standing, counting;
    std::string countingReport; // the probe's line
    std::string end;            // how the program ended: "status 0", "signal 11"
    // Of the counting window, µs a second by thread name, sampled from outside.
    std::map<std::string, double> threadsUs;
    bool ok = false;
};

// A program under the cost probe (firstframe.cpp), to its end: its report of
// the two windows (standing, then counting once スタート is pressed, where
// there is one), and each thread's CPU over the second window, which the
// probe begins 12.5 s after its report of the first.
// counting, if given, is called as that window begins.
CostRun costRunOf(Child& program, int seconds, const std::function<void()>& counting = {})
{
    // The program's lines set the pace. "alone" fixes when the second window will begin, samples
    // are taken from then on, and "counting" ends the sampling. For 20 s windows the loop gives up
    // after 20 × 4 + 60 = 140 s.
    CostRun run;
    std::int64_t countingFrom = 0, firstAt = 0, lastAt = 0;
    std::map<std::string, std::int64_t> first, last;
    const std::int64_t giveUp = nowNs() + std::int64_t(seconds * 4 + 60) * secondNs;
    while (!program.ended() && nowNs() < giveUp) {
        // Waits at most 100 ms for a line, so samples are taken about that often even while the
        // program says nothing.
        const std::optional<std::string> line = program.line(100);
        if (line && line->rfind("alone", 0) == 0)
            countingFrom = nowNs() + 12'500 * msNs;
        if (line && line->rfind("counting", 0) == 0)
            break;
        // The first sample stays and each later one replaces last, so what remains is the pair
        // spanning the most of the counting window. Leaving the loop at the "counting" line keeps
        // the CPU used while quitting out of it.
        if (countingFrom > 0 && nowNs() >= countingFrom) {
            if (first.empty() && counting)
                counting();
            (first.empty() ? first : last) = threadCpu(program.pid());
            (firstAt == 0 ? firstAt : lastAt) = nowNs();
        }
    }
    // Reads the rest and waits for the end; only then is there an exit status, and both report
    // lines are found among those Child has kept.
    program.finish(30000);
    run.end = program.end();
    run.standing = costLine(program.report("alone"));
    run.countingReport = program.report("counting");
    run.counting = costLine(run.countingReport);
    // Its figures are whole once both windows are reported, however it ends after.
    run.ok = run.counting.seconds > 0 && run.standing.seconds > 0;
    // Needs two samples. A thread that grew from 30 ms to 41 ms over 20 s shows as 550 µs/s. One
    // that started after the first sample has no entry there and counts from 0.
    if (lastAt > firstAt)
        for (const auto& [name, ns] : last)
            run.threadsUs[name] = double(ns - first[name]) / 1000.0 / (double(lastAt - firstAt) / double(secondNs));
    return run;
}

// The clock as a room, or alone: on an X server and a session bus of its own.
CostRun costOf(const std::vector<std::string>& arguments, int seconds)
{
    // Display and bus are declared before the clock and so outlive it. If either is missing, the
    // empty run returned has ok false and an empty end, which endsText lists as "not ended".
    Display display(roomScreen);
    Bus bus;
    if (display.address.empty() || bus.address.empty())
        return {};
    Child clock(inBench(u"kelna_probed"_s), arguments, probeEnvironment(display.address, bus.address, "cost", seconds));
    return costRunOf(clock, seconds);
}

// How the runs ended, counted: "5 × status 0", "4 × signal 11, 1 × signal 6".
std::string endsText(const std::vector<CostRun>& runs)
{
    std::map<std::string, int> ends;
    for (const CostRun& run : runs)
        ++ends[run.end.empty() ? "not ended" : run.end];
    std::string text;
    for (const auto& [end, count] : ends)
        text += format("%s%d × %s", text.empty() ? "" : ", ", count, end.c_str());
    return text;
}

// Kept apart from CostRun::ok: a program that crashes after its second report has whole figures
// but did not end well, and the two are judged by separate verdicts.
bool endedWell(const std::vector<CostRun>& runs)
{
    return std::all_of(runs.begin(), runs.end(), [](const CostRun& run) { return run.end == "status 0"; });
}

// The machine's load average, as /proc/loadavg gives it: "0.52 0.61 1.02".
std::string loadAverage()
{
    // The file goes on with process counts after the three averages, hence the first three fields
    // only.
    QFile load(u"/proc/loadavg"_s);
    return load.open(QIODevice::ReadOnly) ? load.readAll().split(' ').mid(0, 3).join(' ').toStdString() : "?";
}

// The threads that matter, the rest together: "main thread 520, other threads 40, unnamed 210".
std::string threadsText(const std::vector<CostRun>& runs)
{
    // For each name one value per run. Threads that fall under "other threads" are added up within
    // a run first, and the median is then taken over the runs.
    std::map<std::string, std::vector<double>> byName;
    for (const CostRun& run : runs)
        for (const auto& [name, us] : run.threadsUs) {
            const std::string shown = name == "main thread" || name == "unnamed" || name.rfind("kelna-", 0) == 0
                                          ? name
                                          : "other threads";
            // Sizing to the number of runs fills in 0 where a run had no such thread. One seen in
            // a single run of five then has a median of 0 and not that one run's value.
            byName[shown].resize(runs.size());
            // The run's position in the vector, worked out from its address; this needs the loop
            // above to go by reference.
            byName[shown][std::size_t(&run - runs.data())] += us;
        }
    std::string text;
    for (const auto& [name, values] : byName)
        text += format("%s%s %.0f", text.empty() ? "" : ", ", name.c_str(), median(values));
    return text.empty() ? "—" : text;
}

void roomCostFigure(const Options& options)
{
    std::printf("### 2. A room's cost: the clock counting as a room, the broker up and away, against the same clock "
                "alone (%d side-by-side rounds of 2 × %d s, each clock on an X server and session bus of its own)\n\n",
                options.costRounds, options.costSeconds);
    std::fflush(stdout);
    // Two conferences, so that one clock can be given a broker that runs and another one that does
    // not. Nothing starts a broker for away, and its port is checked below to be really silent.
    TestConference up, away;
    if (!up.failure().isEmpty() || !away.failure().isEmpty()) {
        verdict("Room's cost", false, "no conference file");
        return;
    }
    if (const QString why = up.startBroker(); !why.isEmpty()) {
        verdict("Room's cost", false, why.toStdString());
        return;
    }
    if (listening(away.file.port)) {
        verdict("Room's cost", false, "something listens on the port of the broker that is to be away");
        return;
    }
    // One listener on the running broker, as proof that the room published at all. A room that
    // never got through would look cheap, so the verdict requires that something was heard.
    Subscribers hearing(up.file, 1);
    const std::string room = roomName(0).toStdString();
    struct Setup {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<CostRun> runs;
    };
    // Entry 0 is the baseline: the comparison below starts at index 1 and sets every other clock
    // against it.
    std::vector<Setup> setups{{"alone", {}, {}},
                              {"a room, the broker up", {"--conference", up.path().toStdString(), "--room", room}, {}},
                              {"a room, the broker away", {"--conference", away.path().toStdString(), "--room", room}, {}}};
    // The three clocks of a round run at the same time, so that whatever else the machine is doing
    // weighs on all of them, and each is compared only with the baseline of its own round.
    for (int round = 0; round < options.costRounds; ++round) {
        std::vector<std::future<CostRun>> running;
        for (const Setup& setup : setups)
            running.push_back(std::async(std::launch::async, costOf, setup.arguments, options.costSeconds));
        for (std::size_t i = 0; i < setups.size(); ++i)
            setups[i].runs.push_back(running[i].get());
    }
    const std::int64_t heard = hearing.states();

    // The member pointers choose the window (standing or counting) and the figure in it, so that
    // one helper serves four columns.
    const auto medianOf = [](const std::vector<CostRun>& runs, CostLine CostRun::*window, double CostLine::*figure) {
        std::vector<double> values;
        for (const CostRun& run : runs)
            values.push_back(run.*window.*figure);
        return median(values);
    };
    std::printf("| clock | CPU µs per tick, counting | of it by thread (µs/s, sampled from outside) | wake-ups/s, "
                "counting | CPU µs/s, standing | wake-ups/s, standing | ended (the probe quits it as its window's "
                "close would) |\n|---|---|---|---|---|---|---|\n");
    bool allEndedWell = true;
    for (const Setup& setup : setups) {
        // The rate per second serves as the cost per tick, since the clock ticks once a second.
        std::printf("| %s | %.0f | %s | %.2f | %.0f | %.2f | %s |\n", setup.name,
                    medianOf(setup.runs, &CostRun::counting, &CostLine::cpuUs), threadsText(setup.runs).c_str(),
                    medianOf(setup.runs, &CostRun::counting, &CostLine::wakeUps),
                    medianOf(setup.runs, &CostRun::standing, &CostLine::cpuUs),
                    medianOf(setup.runs, &CostRun::standing, &CostLine::wakeUps), endsText(setup.runs).c_str());
        allEndedWell = allEndedWell && endedWell(setup.runs);
    }
    bool ok = true;
    std::string detail;
    for (std::size_t s = 1; s < setups.size(); ++s) {
        std::vector<double> cpu, wakeUps;
        // CPU is compared as a ratio and wake-ups as a difference. A baseline without a CPU figure
        // gives no ratio for its round, but the whole verdict has then failed already, as ok asks
        // for complete reports from both.
        for (int round = 0; round < options.costRounds; ++round) {
            const CostRun& mine = setups[s].runs[std::size_t(round)];
            const CostRun& alone = setups[0].runs[std::size_t(round)];
            ok = ok && mine.ok && alone.ok;
            if (alone.counting.cpuUs > 0)
                cpu.push_back(mine.counting.cpuUs / alone.counting.cpuUs);
            wakeUps.push_back(mine.counting.wakeUps - alone.counting.wakeUps);
        }
        std::string cpuText, wakeText;
        for (std::size_t i = 0; i < cpu.size(); ++i)
            cpuText += format("%s%.2f", i ? ", " : "", cpu[i]);
        for (std::size_t i = 0; i < wakeUps.size(); ++i)
            wakeText += format("%s%+.2f", i ? ", " : "", wakeUps[i]);
        // The medians decide, so one disturbed round does not: ratios of 1.10, 1.18, 1.12, 1.09
        // and 1.14 have the median 1.12 and pass.
        ok = ok && !cpu.empty() && median(cpu) <= 1.15 && median(wakeUps) <= 1.0;
        detail += format("%s%s: CPU per tick %s (median %.2f ×), wake-ups %s a second (median %+.2f)",
                         detail.empty() ? "" : "; ", setups[s].name, cpuText.c_str(), median(cpu), wakeText.c_str(),
                         median(wakeUps));
    }
    std::printf("\nThe room's states heard on the broker that was up, all rounds: %lld.\n", (long long)heard);
    ok = ok && heard > 0;
    verdict("Room's cost", ok,
            detail + " (per round against the clock alone beside it; goal: medians ≤ 1.15 × and at most one more "
                     "wake-up a second)");
    std::string ends;
    for (const Setup& setup : setups)
        ends += format("%s%s: %s", ends.empty() ? "" : "; ", setup.name, endsText(setup.runs).c_str());
    verdict("Room's end", allEndedWell, ends + " (each clock ended by itself with status 0)");
}

// ---------------------------------------------------------------------------
// 3. The overview's CPU

// Where the tiles' digits stand on the overview's window with 100 rooms.
std::map<std::string, Place> tileLayout()
{
    // Runs a whole overview once just to learn its layout, before anything is measured. On a
    // failure or after 60 s it returns what it has, and the caller compares the count with 100.
    std::map<std::string, Place> places;
    TestConference conference;
    if (!conference.failure().isEmpty())
        return places;
    OverviewWindow overview(conference, "watch");
    if (!overview.ready)
        return places;
    BenchRooms benchRooms(conference.file, 0, rooms);
    std::set<std::string> shown;
    // Waits until every tile has both shown digits and reported a place. A later report for a room
    // replaces the earlier one, so the place kept is the latest seen.
    waitFor([&] { return shown.size() == std::size_t(rooms) && places.size() == std::size_t(rooms); }, 60000, [&] {
        while (const std::optional<std::string> line = overview.program->line(0)) {
            if (const std::optional<Painted> painted = paintedIn(*line)) {
                if (painted->text != "--:--")
                    shown.insert(tileRoom(painted->name));
            } else if (const auto placed = placedIn(*line)) {
                places[placed->first] = placed->second;
            }
        }
    });
    return places;
}

void overviewCostFigure(const Options& options)
{
    std::printf("### 3. The overview's CPU at 100 rooms, against a bare Qt window repainting 100 labels once a second "
                "(%d side-by-side rounds of %d s, each on an X server of its own at 3840 × 2160)\n\n",
                options.overviewRounds, options.overviewSeconds);
    std::fflush(stdout);
    const std::map<std::string, Place> places = tileLayout();
    if (places.size() != std::size_t(rooms)) {
        verdict("Overview's CPU", false, format("the overview placed %zu tiles' digits, not %d", places.size(), rooms));
        return;
    }
    // The layout in the form that kelna_bare_rooms reads: "x,y,w,h" for each label, joined by
    // semicolons. The font goes separately, that of the first tile serving for all labels.
    std::string labels;
    int tallest = 0;
    for (const auto& [room, place] : places) {
        labels += format("%s%d,%d,%d,%d", labels.empty() ? "" : ";", place.x, place.y, place.w, place.h);
        tallest = std::max(tallest, place.y + place.h);
    }
    const Place& first = places.begin()->second;
    std::printf("The tiles' digits: %d × %d px each, font %d px (%s), all within the window (the lowest ends at %d "
                "px).\n\n",
                first.w, first.h, first.px, first.family.c_str(), tallest);

    TestConference conference;
    std::vector<CostRun> overviews, bares;
    bool allUp = true;
    for (int round = 0; round < options.overviewRounds; ++round) {
        // A new overview, with its broker, for every round; the last round's is destroyed at the
        // end of the loop body, before the next one starts on the same conference.
        OverviewWindow overview(conference, "cost", options.overviewSeconds);
        if (!overview.ready) {
            verdict("Overview's CPU", false, "the overview's window did not show, or its broker did not listen");
            return;
        }
        BenchRooms benchRooms(conference.file, 0, rooms);
        Display bareDisplay(overviewScreen);
        std::vector<std::string> environment = probeEnvironment(bareDisplay.address, noBus(), "cost",
                                                                options.overviewSeconds);
        environment.push_back("KELNA_BENCH_LABELS=" + labels);
        environment.push_back("KELNA_BENCH_LABEL_PX=" + std::to_string(first.px));
        environment.push_back("KELNA_BENCH_LABEL_FAMILY=" + first.family);
        Child bare(inBench(u"kelna_bare_rooms"_s), {}, environment);
        // Stays -1 if the counting window never begins, which then counts as not all rooms up and
        // fails the verdict.
        std::atomic<int> upWhileCounting{-1};
        // Both programs are watched at once, each by its own task, because costRunOf blocks until
        // its program has ended. The tasks refer to objects of this loop body, so both results are
        // fetched before it ends.
        auto overviewRun = std::async(std::launch::async, [&] {
            return costRunOf(*overview.program, options.overviewSeconds,
                             [&] { upWhileCounting = benchRooms.up(); });
        });
        auto bareRun = std::async(std::launch::async, [&] { return costRunOf(bare, options.overviewSeconds); });
        overviews.push_back(overviewRun.get());
        bares.push_back(bareRun.get());
        std::printf("Round %d: the benchmark's rooms up as the counting window began: %d of %d.\n", round + 1,
                    int(upWhileCounting), rooms);
        // An overview that follows fewer rooms has less to do, so a round in which some were not
        // connected would flatter it.
        allUp = allUp && upWhileCounting == rooms;
    }
    std::printf("\n| program | CPU µs/s | of it by thread (µs/s, sampled from outside) | wake-ups/s | paint events/s | "
                "pixels painted/s | ended |\n|---|---|---|---|---|---|---|\n");
    for (const auto& [name, runs] : {std::pair{"the overview's window, 100 rooms", &overviews},
                                     std::pair{"reference: bare Qt window, 100 labels", &bares}}) {
        std::vector<double> cpu, wakeUps, paints, pixels;
        for (const CostRun& run : *runs) {
            cpu.push_back(run.counting.cpuUs);
            wakeUps.push_back(run.counting.wakeUps);
            // A missing report has 0 seconds; dividing by at least 1 then gives 0 and not an
            // undefined number.
            paints.push_back(field(run.countingReport, "paints") / std::max(1.0, run.counting.seconds));
            pixels.push_back(field(run.countingReport, "painted_px") / std::max(1.0, run.counting.seconds));
        }
        std::printf("| %s | %.0f | %s | %.2f | %.0f | %.0f | %s |\n", name, median(cpu), threadsText(*runs).c_str(),
                    median(wakeUps), median(paints), median(pixels), endsText(*runs).c_str());
    }
    std::vector<double> ratios;
    bool ok = true;
    // Each overview is set against the bare window that ran beside it, and the median of these
    // ratios is held to the goal.
    for (std::size_t i = 0; i < overviews.size(); ++i) {
        ok = ok && overviews[i].ok && bares[i].ok;
        if (bares[i].counting.cpuUs > 0)
            ratios.push_back(overviews[i].counting.cpuUs / bares[i].counting.cpuUs);
    }
    std::string listed;
    for (std::size_t i = 0; i < ratios.size(); ++i)
        listed += format("%s%.2f", i ? ", " : "", ratios[i]);
    verdict("Overview's CPU", ok && allUp && !ratios.empty() && median(ratios) <= 1.5,
            format("per round against the bare window beside it: %s (median %.2f ×; goal ≤ 1.5 ×)", listed.c_str(),
                   median(ratios)));
}

// ---------------------------------------------------------------------------
// 4. The broker

void brokerFigure(const Options& options)
{
    std::printf("### 4. The broker at 100 rooms (3 real, offscreen, and 97 of the benchmark's), with one overview "
                "(kelna --overview --follow --json, which runs it) and with 50 (49 more of the benchmark's), then at "
                "300 rooms with 50, %d s each\n\n",
                options.brokerSeconds);
    std::fflush(stdout);
    TestConference conference;
    if (!conference.failure().isEmpty()) {
        verdict("Broker", false, "no conference file");
        return;
    }
    // This overview has no window and counts as the first of the overviews in each phase. It runs
    // the broker, so the rooms come after the wait for its port, and it must be the last to stop.
    Child follower(inBench(u"kelna_probed"_s),
                   {"--overview", conference.path().toStdString(), "--follow", "--json"},
                   {"DBUS_SESSION_BUS_ADDRESS=" + noBus()});
    if (!waitListening(conference.file.port, 30000)) {
        verdict("Broker", false, "the overview's broker did not listen");
        return;
    }
    const pid_t broker = childNamed(follower.pid(), u"mosquitto"_s);
    QTemporaryDir folder;
    const QString programme = writeProgramme(folder.path());
    std::vector<std::unique_ptr<Child>> real;
    for (int i = 0; i < realRooms; ++i) {
        std::vector<std::string> arguments{"--conference", conference.path().toStdString(), "--room",
                                           roomName(i).toStdString(), "--start"};
        if (i == 0)
            arguments.insert(arguments.end(), {"--programme", programme.toStdString()});
        // No X server is needed offscreen, and standard error goes to /dev/null so that three
        // clocks do not write into the results.
        real.push_back(std::make_unique<Child>(
            inBench(u"kelna_probed"_s), arguments,
            std::vector<std::string>{"QT_QPA_PLATFORM=offscreen",
                                     "DBUS_SESSION_BUS_ADDRESS=" + noBus() + "-" + std::to_string(i)},
            true));
    }
    BenchRooms benchRooms(conference.file, realRooms, rooms - realRooms);
    // Nothing here uses the lines, but they have to be read: a program whose pipe is full blocks
    // in its next write, and the follower would stop following.
    const auto drain = [&] {
        while (follower.line(0)) {
        }
        for (const auto& room : real)
            while (room->line(0)) {
            }
    };
    waitFor([&] { return benchRooms.allUp(); }, 30000, drain);
    waitFor([] { return false; }, 3000, drain);

    // broker holds the rates measured from /proc; statesIn and statesOut are states per second,
    // reckoned from the counts on our side.
    struct Phase {
        int rooms, overviews;
        Rates broker;
        double statesIn = 0, statesOut = 0;
    };
    std::vector<Phase> phases;
    std::unique_ptr<Subscribers> more;
    std::unique_ptr<BenchRooms> moreRooms;
    // Then 200 more rooms, to see whether the broker's cost per state holds as the load grows.
    constexpr int manyRooms = 300;
    // The load only grows: the 49 further overviews and the 200 further rooms, once started, stay
    // for the later phases. The formulas below rely on this order, reading the phases by index.
    for (const auto& [roomCount, overviews] : {std::pair{rooms, 1}, std::pair{rooms, 50}, std::pair{manyRooms, 50}}) {
        if (overviews > 1 && !more) {
            // One fewer than the phase's number, because the follower is already one overview.
            more = std::make_unique<Subscribers>(conference.file, overviews - 1);
            waitFor([&] { return more->allUp(); }, 30000, drain);
            waitFor([] { return false; }, 3000, drain);
        }
        if (roomCount > rooms && !moreRooms) {
            // Indices 100 to 299, following on the first hundred so that no name is used twice.
            moreRooms = std::make_unique<BenchRooms>(conference.file, rooms, roomCount - rooms);
            waitFor([&] { return moreRooms->allUp(); }, 60000, drain);
            waitFor([] { return false; }, 3000, drain);
        }
        const auto published = [&] {
            return double(benchRooms.published().size() + (moreRooms ? moreRooms->published().size() : 0));
        };
        // The counters are read next to the broker's snapshot at both ends, so that states and CPU
        // cover nearly the same time.
        const Usage from = usageOf(broker);
        const double publishedFrom = published();
        const std::int64_t heardFrom = more ? more->states() : 0;
        waitFor([] { return false; }, options.brokerSeconds * 1000, drain);
        Phase phase{roomCount, overviews, ratesBetween(from, usageOf(broker))};
        // The real rooms' ticks, one state each a second, beside the benchmark's; the
        // overview's own taken as one of each, the benchmark's overviews' counted.
        phase.statesIn = (published() - publishedFrom) / phase.broker.seconds + realRooms;
        phase.statesOut = phase.statesIn + (more ? double(more->states() - heardFrom) / phase.broker.seconds : 0);
        phases.push_back(phase);
    }
    std::printf("| rooms | overviews | states in/s | states out/s | broker CPU µs/s | read B/s | reads/s | written B/s | "
                "writes/s |\n|---|---|---|---|---|---|---|---|---|\n");
    for (const Phase& phase : phases)
        std::printf("| %d | %d | %.0f | %.0f | %.0f | %.0f | %.0f | %.0f | %.0f |\n", phase.rooms, phase.overviews,
                    phase.statesIn, phase.statesOut, phase.broker.cpuUs, phase.broker.readBytes, phase.broker.reads,
                    phase.broker.writtenBytes, phase.broker.writes);
    const Phase& one = phases[0];
    const Phase& fifty = phases[1];
    const Phase& many = phases[2];
    // CPU = a × in + b × out, from the first two: b from the difference, a from the rest.
    const double perOut = (fifty.broker.cpuUs - one.broker.cpuUs) / (fifty.statesOut - one.statesOut);
    // The states taken in are the same in both phases, so the whole difference in CPU belongs to
    // those handed out. If the broker used 12,000 µs/s at 100 in and 100 out, and 61,000 at 100 in
    // and 5,000 out, one handed out costs 49,000 / 4,900 = 10 µs, and one taken in (12,000 - 10 ×
    // 100) / 100 = 110 µs.
    const double perIn = (one.broker.cpuUs - perOut * one.statesOut) / one.statesIn;
    // Taking the difference cancels whatever the broker writes in both phases alike.
    const double bytesPerOut = (fifty.broker.writtenBytes - one.broker.writtenBytes) / (fifty.statesOut - one.statesOut);
    const double bytesPerIn = one.broker.readBytes / one.statesIn;
    // The third phase has no part in these two costs, so comparing its measured CPU with what they
    // predict shows whether the cost per state holds under more load.
    const auto cpuFor = [&](double in, double out) { return perIn * in + perOut * out; };
    std::printf("\nPer state, from the first two: %.1f µs of the broker's CPU taken in, %.1f µs handed out; %.0f bytes "
                "read for each taken in, %.0f written for each handed out (TLS and MQTT included). At %d rooms and 50 "
                "overviews these give %.0f µs CPU/s, against %.0f measured.\n",
                perIn, perOut, bytesPerIn, bytesPerOut, many.rooms, cpuFor(many.statesIn, many.statesOut),
                many.broker.cpuUs);
    // Each of 1,000 rooms sends one state a second, and each goes to 50 overviews. Dividing µs/s
    // by 10,000 gives percent of a core: with costs of 110 and 10 µs, 110,000 + 500,000 = 610,000
    // µs/s is 61 %. The second estimate scales the phase of 300 rooms by 1000 / 300 instead.
    const double in1000 = 1000, out1000 = 1000.0 * 50;
    std::printf("At 1,000 rooms and 50 overviews: %.0f states in and %.0f out a second, %.1f MB/s in and %.1f MB/s "
                "out; by the first two %.0f µs CPU/s, by %d rooms scaled %.0f µs CPU/s: %.0f %% and %.0f %% of the one "
                "core that mosquitto uses.\n",
                in1000, out1000, in1000 * bytesPerIn / 1e6, out1000 * bytesPerOut / 1e6, cpuFor(in1000, out1000),
                many.rooms, many.broker.cpuUs * 1000.0 / double(many.rooms), cpuFor(in1000, out1000) / 1e4,
                many.broker.cpuUs * 1000.0 / double(many.rooms) / 1e4);
    // The largest payloads come from the extra overviews, which listen to the real clocks as well;
    // the sizes show what a real room sends, beside the simulated ones.
    if (more)
        for (int i = 0; i < realRooms; ++i) {
            const QString name = roomName(i);
            std::printf("Room %s: its largest state %lld bytes, its presence %lld bytes, on %lld bytes of topic\n",
                        qPrintable(name),
                        (long long)more->largest(conference::roomTopic(conference.file.name, name, "state")).size(),
                        (long long)more->largest(conference::roomTopic(conference.file.name, name, "presence")).size(),
                        (long long)conference::roomTopic(conference.file.name, name, "state").size());
        }
    // Fails only when there was nothing to measure: no broker process found, or no time between
    // the snapshots.
    verdict("Broker", one.broker.seconds > 0 && many.broker.seconds > 0 && broker > 0,
            format("one mosquitto: %.0f µs CPU/s at 100 rooms with one overview, %.0f with 50, %.0f at %d rooms with "
                   "50; measured, no goal of its own (the sums are in bench/RESULTS.md)",
                   one.broker.cpuUs, fifty.broker.cpuUs, many.broker.cpuUs, many.rooms));
    // The follower is stopped after the extra rooms, the overviews and the clocks, as their broker
    // goes with it and they are to leave while it still answers.
    moreRooms.reset();
    more.reset();
    real.clear();
    follower.terminate(20000);
}

Options parseOptions(const QStringList& arguments)
{
    // Arguments take effect from left to right: "--quick --seconds 60" measures latency for 60 s,
    // "--seconds 60 --quick" for 30 s.
    Options options;
    bool onlyGiven = false;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // Moves on past the value it reads. A missing or non-numeric value gives 0, which the
        // lower bounds below raise to the shortest time or count allowed.
        const auto next = [&] { return i + 1 < arguments.size() ? arguments[++i].toInt() : 0; };
        if (argument == u"--quick") {
            options.latencySeconds = 30;
            options.costSeconds = 6;
            options.costRounds = 1;
            options.overviewSeconds = 6;
            options.overviewRounds = 1;
            options.brokerSeconds = 10;
        } else if (argument == u"--seconds") {
            options.latencySeconds = std::max(5, next());
        } else if (argument == u"--cost-seconds") {
            options.costSeconds = options.overviewSeconds = std::max(3, next());
        } else if (argument == u"--rounds") {
            options.costRounds = options.overviewRounds = std::max(1, next());
        } else if (argument == u"--broker-seconds") {
            options.brokerSeconds = std::max(5, next());
        } else if (argument == u"--only") {
            // The first --only empties the default list and later ones add to it, so "--only 3
            // --only 1" runs figure 3 and then figure 1.
            if (!onlyGiven)
                options.figures.clear();
            onlyGiven = true;
            options.figures.push_back(next());
        } else {
            std::fprintf(stderr, "usage: kelna_conferencebench [--quick] [--seconds N] [--cost-seconds N] "
                                 "[--rounds N] [--broker-seconds N] [--only 1|2|3|4]...\n");
            std::exit(2);
        }
    }
    return options;
}

} // namespace

int main(int argc, char* argv[])
{
    // Comes first, since reading the arguments and finding the programs beside this one both need
    // it. The benchmark itself shows no window, so the core application is enough.
    QCoreApplication application(argc, argv);
    const Options options = parseOptions(QCoreApplication::arguments());
    // Checked once here, as every figure needs a broker.
    if (conference::Broker::program().isEmpty()) {
        std::fprintf(stderr, "mosquitto is needed (Debian's package mosquitto)\n");
        return 1;
    }
    std::printf("## The conference's benchmark\n\n%u cores; Qt %s\n\n", std::thread::hardware_concurrency(),
                qVersion());
    std::fflush(stdout);
    for (const int figure : options.figures) {
        // Taken before and after each figure, so that a reader of the results can see whether the
        // machine was busy with something else.
        const std::string loadBefore = loadAverage();
        switch (figure) {
        case 1: latencyFigure(options); break;
        case 2: roomCostFigure(options); break;
        case 3: overviewCostFigure(options); break;
        case 4: brokerFigure(options); break;
        default: break;
        }
        std::printf("(The machine's load average: %s before the figure, %s after it.)\n\n", loadBefore.c_str(),
                    loadAverage().c_str());
        std::fflush(stdout);
    }
    std::printf("%s\n", verdictsFailed ? "Some goals were missed." : "Every goal is met.");
    // A failed verdict, whether from a missed goal or from a setup that did not start, makes the
    // status 1; a wrong argument has ended with 2 before this.
    return verdictsFailed ? 1 : 0;
}
