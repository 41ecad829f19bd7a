#pragma once
// CUpdateTimer ("ui:update-timer"): the user interface's update timer. Its
// double attribute "fps" sets how many times per second it raises its event
// "tick" on the main loop (CMainLoop: the host's run loop inside a host, our
// own loop elsewhere); setting "fps" again changes the rate of the running
// timer. Everything else is CTimerQueued's: ticks reach listeners through
// their event bridge, release stops the timer first.
//
// Users: the parameter link's client connectors (their "timer-tag") drain
// their queues on it at the user interface's frames-per-second rate.
// Threads: main thread only, as CTimerQueued.

#include "Core/CObjectClassInfo.h"
#include "Core/CTimerQueued.h"

namespace kel {

class CUpdateTimer : public CTimerQueued {
public:
  CUpdateTimer() = default;
};

// The creator row of "ui:update-timer", ended by the null row.
extern const CCreatorEntry kUpdateTimerCreatorTable[];

} // namespace kel
