#include "beep.h"

#include <QApplication>
#include <QMetaObject>
#include <canberra.h>
#include <condition_variable>
#include <dlfcn.h>
#include <mutex>
#include <thread>
#include <type_traits>

namespace {

// The sound library and the six it pulls in are loaded at the first beep, on
// the sound thread, not by every start of the program. Without it the display
// bell rings.
struct Canberra {
    decltype(&ca_context_create) create = nullptr;
    decltype(&ca_context_change_props) changeProps = nullptr;
    decltype(&ca_context_open) open = nullptr;
    decltype(&ca_context_destroy) destroy = nullptr;
    decltype(&ca_context_play) play = nullptr;

    // Null when the library or one of its entry points is missing.
    static const Canberra* load()
    {
        static const Canberra* loaded = [] () -> const Canberra* {
            void* library = dlopen("libcanberra.so.0", RTLD_NOW | RTLD_LOCAL);
            if (!library)
                return nullptr;
            static Canberra functions;
            const auto resolve = [library](auto& function, const char* name) {
                function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
                return function != nullptr;
            };
            if (resolve(functions.create, "ca_context_create")
                && resolve(functions.changeProps, "ca_context_change_props")
                && resolve(functions.open, "ca_context_open") && resolve(functions.destroy, "ca_context_destroy")
                && resolve(functions.play, "ca_context_play"))
                return &functions;
            return nullptr;
        }();
        return loaded;
    }
};

// The sound system may be absent, slow or hung, and opening it or starting a
// sound may then block for seconds or for good. So one worker thread owns the
// canberra context, opens it at the first beep and plays what the clock
// queues; the clock's thread only ever takes a short lock to count a request.
class SoundWorker {
public:
    // Requests waiting beyond this many are dropped: a sound system that has
    // not played three bells yet will not catch up by hearing more.
    static constexpr int maxWaiting = 3;

    static SoundWorker& instance()
    {
        // Never destroyed: at exit the thread may still be stuck in the sound
        // system, and joining it would hang the program's end.
        static SoundWorker* worker = new SoundWorker;
        return *worker;
    }

    void request()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (m_waiting >= maxWaiting) {
                ++m_outcomes.dropped;
                return;
            }
            ++m_waiting;
        }
        m_wake.notify_one();
    }

    BeepOutcomes outcomes()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_outcomes;
    }

private:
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
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [this] { return m_waiting > 0; });
            }
            const Played played = play();
            const std::lock_guard<std::mutex> lock(m_mutex);
            --m_waiting;
            ++(played == Played::Bell      ? m_outcomes.bell
               : played == Played::Message ? m_outcomes.message
                                           : m_outcomes.displayBell);
        }
    }

    enum class Played { Bell, Message, DisplayBell };

    // The theme's bell, else its message sound, else the display bell.
    Played play()
    {
        if (ca_context* context = openedContext()) {
            if (playEvent(context, "bell"))
                return Played::Bell;
            if (playEvent(context, "message"))
                return Played::Message;
        }
        ringDisplayBell();
        return Played::DisplayBell;
    }

    // Starts the sound and returns; the sound system plays it on its own.
    // The file is streamed each time rather than left in the server's sample
    // cache, so a changed theme is heard at the next beep.
    bool playEvent(ca_context* context, const char* event)
    {
        return m_canberra->play(context, 0, CA_PROP_EVENT_ID, event, CA_PROP_EVENT_DESCRIPTION,
                               "ベル", CA_PROP_CANBERRA_CACHE_CONTROL, "never", nullptr)
               == CA_SUCCESS;
    }

    // Opened once; a sound system that was not there at the first beep may
    // have come up by the next, so a failed open is tried again then.
    ca_context* openedContext()
    {
        if (m_context)
            return m_context;
        m_canberra = Canberra::load();
        if (!m_canberra)
            return nullptr;
        ca_context* context = nullptr;
        if (m_canberra->create(&context) != CA_SUCCESS)
            return nullptr;
        m_canberra->changeProps(context, CA_PROP_APPLICATION_NAME, "ケルナ", CA_PROP_APPLICATION_ID,
                                "io.github.kelna.Kelna", CA_PROP_APPLICATION_ICON_NAME, "kelna", nullptr);
        if (m_canberra->open(context) != CA_SUCCESS) {
            m_canberra->destroy(context);
            return nullptr;
        }
        m_context = context;
        return m_context;
    }

    // The display bell belongs to the window system, which lives on the
    // application's thread.
    void ringDisplayBell()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_app)
            QMetaObject::invokeMethod(m_app, [] { QApplication::beep(); }, Qt::QueuedConnection);
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    int m_waiting = 0;
    BeepOutcomes m_outcomes;
    const Canberra* m_canberra = nullptr; // the worker's alone, as the context
    ca_context* m_context = nullptr;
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
