#pragma once
// libmicrohttpd's functions as the program loads them, but for the one that
// runs the server's loop, which fails from the moment a test says so, as a
// daemon that has broken would: for a server whose loop ends on an error.
#include "web/microhttpd.h"

#include <atomic>

namespace brokenlibrary {

inline std::atomic<bool> failing{false};
inline decltype(&MHD_run) workingRun = nullptr;

inline MHD_Result run(MHD_Daemon* daemon)
{
    return failing ? MHD_NO : workingRun(daemon);
}

// The table to hand to the server; nullptr where the library cannot be loaded.
inline const web::Microhttpd* library()
{
    static const web::Microhttpd* broken = [] {
        static web::Microhttpd table;
        const web::Microhttpd* working = web::microhttpd(nullptr);
        if (!working)
            return static_cast<const web::Microhttpd*>(nullptr);
        table = *working;
        workingRun = table.run;
        table.run = &run;
        return static_cast<const web::Microhttpd*>(&table);
    }();
    return broken;
}

} // namespace brokenlibrary
