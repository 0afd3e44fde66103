// Event-loop helpers for interface tests: run the loop until a condition
// holds or a time limit passes (for real processes and D-Bus peers; delays
// of our own code run on a ManualClock instead).
#pragma once

#include <functional>

namespace fm::testing {

// Processes events until `done` answers true or `ms` milliseconds passed;
// answers `done()`.
bool spin_until(const std::function<bool()>& done, int ms = 5000);
// Processes events for `ms` milliseconds.
void spin_for(int ms);

}  // namespace fm::testing
