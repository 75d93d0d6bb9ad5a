#pragma once
// One clock per user session. The first kelna takes the program's name on
// the session bus and answers org.freedesktop.Application there, with its
// own interface for setting up rows and reading the clock; a later kelna
// hands its command line to it and ends, before it loads any of the window.
// Without a bus, or when the name is held by something that does not answer
// as ケルナ, the program runs on its own, as it would without any of this.
#include "remote/handoff.h"

#include <memory>

class TForm1;

namespace desktop {

class BusService;

// The clock's side of the start-up, in two steps that the start-up takes in order.
class Instance {
public:
    explicit Instance(Handoff& handoff);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // With the application made: the name is taken for this clock, unless a
    // clock that started meanwhile has it; then this program hands over and ends.
    void endIfHandedOver();
    // With the window made and its rows set: its service on the bus, its start.
    void serve(TForm1& form);

    const Options& options() const { return m_handoff.options; }

private:
    Handoff& m_handoff;
    std::unique_ptr<BusService> m_service;
};

} // namespace desktop
