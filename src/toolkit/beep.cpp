#include "beep.h"

#include <QApplication>
#include <QMetaObject>
#include <QTimer>
#include <atomic>
#include <canberra.h>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

using SteadyClock = std::chrono::steady_clock;

std::atomic<std::int64_t> boundMs{1000};

// The sound system may be absent, slow or hung, and opening it or starting a
// sound may then block for seconds (libpulse gives up after 30) or for good.
// So one worker thread owns the canberra context and plays the beeps in turn,
// while the application's thread keeps each beep's bound: whichever of the
// two settles a beep first (the sound started, or the bound passed) decides
// it, and the other adds nothing.
class SoundWorker {
public:
    static SoundWorker& instance()
    {
        // Never destroyed: at exit the thread may still be stuck in the sound
        // system, and joining it would hang the program's end.
        static SoundWorker* worker = new SoundWorker;
        return *worker;
    }

    // On the application's thread.
    void request()
    {
        std::uint32_t id = 0;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (++m_lastId == 0) // 0 would be a sound that cannot be stopped
                ++m_lastId;
            id = m_lastId;
            m_queue.push_back({id, SteadyClock::now(), false});
        }
        m_wake.notify_one();
        QTimer::singleShot(std::chrono::milliseconds(boundMs.load()), Qt::PreciseTimer,
                           QCoreApplication::instance(), [this, id] {
                               if (settle(id, Played::DisplayBell))
                                   QApplication::beep();
                           });
    }

    BeepOutcomes outcomes()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_outcomes;
    }

private:
    enum class Played { Bell, Message, DisplayBell };

    struct Request {
        std::uint32_t id;
        SteadyClock::time_point asked;
        bool settled; // its sound started, or the display bell rang for it
    };

    SoundWorker() : m_app(QCoreApplication::instance())
    {
        // The application goes before the worker, which may be busy in the
        // sound system just then: forget it, under the lock the worker holds
        // while it posts to it.
        qAddPostRoutine([] {
            SoundWorker& worker = instance();
            const std::lock_guard<std::mutex> lock(worker.m_mutex);
            worker.m_app = nullptr;
        });
        std::thread(&SoundWorker::run, this).detach();
    }

    void run()
    {
        for (;;) {
            std::uint32_t id = 0;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [this] { return !m_queue.empty(); });
                id = m_queue.front().id;
            }
            finish(id, play(id));
        }
    }

    // Counts the outcome of the request at the head of the queue, unless its
    // bound has passed: then its display bell has rung, and a sound started
    // now would be late, so it is stopped.
    void finish(std::uint32_t id, Played played)
    {
        bool stop = false;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (settleLocked(m_queue.front(), played)) {
                if (played == Played::DisplayBell && m_app)
                    QMetaObject::invokeMethod(m_app, [] { QApplication::beep(); }, Qt::QueuedConnection);
            } else {
                ++m_outcomes.late;
                stop = played != Played::DisplayBell;
            }
            m_queue.pop_front();
        }
        if (stop)
            ca_context_cancel(m_context, id);
    }

    bool settle(std::uint32_t id, Played played)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        for (Request& request : m_queue)
            if (request.id == id)
                return settleLocked(request, played);
        return false;
    }

    bool settleLocked(Request& request, Played played)
    {
        if (request.settled)
            return false;
        request.settled = true;
        ++(played == Played::Bell      ? m_outcomes.bell
           : played == Played::Message ? m_outcomes.message
                                       : m_outcomes.displayBell);
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - request.asked);
        m_outcomes.slowestMs = std::max<std::int64_t>(m_outcomes.slowestMs, waited.count());
        return true;
    }

    bool overdue(std::uint32_t id)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_queue.front().id == id && m_queue.front().settled;
    }

    // The theme's bell, else its message sound, else the display bell. A
    // sound system that went away may be back under the same address, so a
    // failed connection is given up and the sound tried once more on a new
    // one; no sound is started once the bound has passed.
    Played play(std::uint32_t id)
    {
        for (int attempt = 0; attempt < 2 && !overdue(id); ++attempt) {
            ca_context* context = openedContext();
            if (!context || overdue(id))
                break;
            int result = playEvent(context, "bell", id);
            if (result == CA_SUCCESS)
                return Played::Bell;
            if (result == CA_ERROR_NOTFOUND) {
                result = playEvent(context, "message", id);
                if (result == CA_SUCCESS)
                    return Played::Message;
                if (result == CA_ERROR_NOTFOUND)
                    break;
            }
            closeContext();
        }
        return Played::DisplayBell;
    }

    // Starts the sound and returns; the sound system plays it on its own.
    // The file is streamed each time rather than left in the server's sample
    // cache, so a changed theme is heard at the next beep.
    int playEvent(ca_context* context, const char* event, std::uint32_t id)
    {
        return ca_context_play(context, id, CA_PROP_EVENT_ID, event, CA_PROP_EVENT_DESCRIPTION, "ベル",
                                CA_PROP_CANBERRA_CACHE_CONTROL, "never", nullptr);
    }

    // Opened at the first beep and kept; a sound system that was not there
    // then may have come up by the next, so a failed open is tried again.
    ca_context* openedContext()
    {
        if (m_context)
            return m_context;
        ca_context* context = nullptr;
        if (ca_context_create(&context) != CA_SUCCESS)
            return nullptr;
        ca_context_change_props(context, CA_PROP_APPLICATION_NAME, "ケルナ", CA_PROP_APPLICATION_ID,
                                "io.github.kelna.Kelna", CA_PROP_APPLICATION_ICON_NAME, "kelna", nullptr);
        if (ca_context_open(context) != CA_SUCCESS) {
            ca_context_destroy(context);
            return nullptr;
        }
        m_context = context;
        return m_context;
    }

    void closeContext()
    {
        ca_context_destroy(m_context);
        m_context = nullptr;
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Request> m_queue; // the head is the one being played
    std::uint32_t m_lastId = 0;
    BeepOutcomes m_outcomes;
    ca_context* m_context = nullptr; // the worker's alone
    QCoreApplication* m_app; // guarded by m_mutex
};

void eventSound()
{
    SoundWorker::instance().request();
}

BeepHandler& currentHandler()
{
    static BeepHandler handler = eventSound;
    return handler;
}

} // namespace

void Beep()
{
    if (const BeepHandler& handler = currentHandler())
        handler();
}

void setBeepBound(std::chrono::milliseconds bound)
{
    boundMs = bound.count();
}

BeepHandler setBeepHandler(BeepHandler handler)
{
    BeepHandler previous = std::move(currentHandler());
    currentHandler() = handler ? std::move(handler) : BeepHandler(eventSound);
    return previous;
}

BeepOutcomes beepOutcomes()
{
    return SoundWorker::instance().outcomes();
}
