// The document printer's start-up module without windows: the settings file and its checks, and
// the guarded yield that every waiting loop of the program uses.
#pragma once

namespace MainMod {

// Lets the event loop process pending events, then pauses the thread for 300 ms. A call made
// while another one is yielding shows "Doevents re-entry" and returns at once.
void ProcessEvents();

} // namespace MainMod
