// One call of the soak: a fresh terminal and a fresh picture host with faults of its own,
// pictures viewed through the monitor and each one looked at whole, and an ending (Q at the
// menu, Esc in a silence, the host hanging up), then what both sides say checked against
// each other.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "picture_set.h"
#include "support/host_clock.h"

namespace soak {

// How a call ends.
enum class Ending {
    Quit,    // every picture once, back to the menu, Q
    Silence, // the host stops in the middle of a record; Esc ends the wait and the link
    Hangup,  // the host goes away while a picture is shown; Esc ends the terminal's wait
};

struct CallPlan {
    std::string uart; // the ,uart= model
    bool pace = false;
    bool tcp = false;       // the terminal connects to a listening host (else exec:)
    bool reconnect = false; // tcp: with ,reconnect, so that the host's next session comes in
    Ending ending = Ending::Quit;
    bool loop = false;               // the host goes round its pictures without end
    int hangup_after = 1;            // Hangup: pictures shown before the host goes
    double until_s = 0;              // Hangup: or, when set, once this time has come (a long call)
    bool idle_hangup = false;        // tcp: the host's own --idle-timeout ends the session
    std::vector<std::string> faults; // --fault values
};

struct CallResult {
    int delivered = 0; // pictures the host counted as shown
    int verified = 0;  // of those, the ones seen whole on the screen, in the host's order
    int resends = 0;
    int aborts = 0; // KQZABRT the host received
    int hangups = 0;
    int reconnects = 0;                       // sessions after the first on the same host
    std::vector<std::string> faults;          // what went wrong, one line each
    std::vector<std::pair<double, long>> rss; // (seconds since `epoch_s`, VmRSS kB) samples
};

// Seconds on the clock the soak measures with.
using testing_support::now_s;

// Runs one call to its end (bounded).
CallResult run_call(const CallPlan& plan, const std::vector<e2e::PictureFile>& pictures,
                    double epoch_s);

} // namespace soak
