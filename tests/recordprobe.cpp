// A clock keeping a record, in the middle of a talk, that then leaves the
// program the way it is told: exit() on its own thread or another, a fatal
// message, abort(), std::terminate, a real fault of the processor, or a
// signal. tst_record reads what the record holds afterwards.
//
//     kelna_recordprobe RECORD WAY
//
// The talk is "Probe", 10:00, running 3 seconds in (ticks fired, no real
// second waited for).
#include "Unit1.h"
#include "remote/remote.h"
#include "programme/session.h"

#include <QTest>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <sys/mman.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// A write the processor refuses: a page that may not be written.
[[noreturn]] void writeToReadOnlyPage()
{
    void* page = ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile char*>(page) = 1;
    std::abort();
}

// A read the processor cannot do: a page past the end of the file it maps.
[[noreturn]] void readPastMappedFile()
{
    FILE* file = std::tmpfile();
    void* page = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fileno(file), 0);
    [[maybe_unused]] const char c = *static_cast<volatile char*>(page);
    std::abort();
}

} // namespace

int main(int argc, char* argv[])
{
    TApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: kelna_recordprobe RECORD WAY\n");
        return 2;
    }
    const QString way = QString::fromLocal8Bit(argv[2]);
    // No core files from the crashes asked for; and the signals as a
    // program is usually started with, whatever started this one.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    for (const int number : {SIGPIPE, SIGQUIT, SIGFPE})
        std::signal(number, SIG_DFL);
    setBeepHandler([] {});

    TForm1 form;
    form.Timer1->setMonotonicClock([] { return std::int64_t(0); }); // only the ticks fired
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return 1;
    programme::Talk talk;
    talk.title = u"Probe"_s;
    talk.talk = 600;
    programme::install(form, programme::Talks{talk}, QString::fromLocal8Bit(argv[1]));
    desktop::ClockRemote(form).activate(desktop::Action::Toggle);
    for (int i = 0; i < 3; ++i)
        form.Timer1->fireTick();

    if (way == u"exit")
        std::exit(3);
    if (way == u"exit on another thread")
        std::thread([] { std::exit(3); }).join();
    if (way == u"quick_exit")
        std::quick_exit(3);
    if (way == u"qFatal")
        qFatal("a fatal message");
    if (way == u"abort")
        std::abort();
    if (way == u"std::terminate")
        std::terminate();
    if (way == u"write to a read-only page")
        writeToReadOnlyPage();
    if (way == u"read past a mapped file")
        readPastMappedFile();
    if (way == u"trap")
        __builtin_trap();
    for (const auto& [name, number] :
         {std::pair{u"SIGFPE", SIGFPE}, {u"SIGPIPE", SIGPIPE}, {u"SIGQUIT", SIGQUIT}})
        if (way == QStringView(name))
            ::kill(::getpid(), number);
    std::fprintf(stderr, "kelna_recordprobe: still running after \"%s\"\n", argv[2]);
    return 2;
}
