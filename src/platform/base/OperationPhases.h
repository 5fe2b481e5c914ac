#pragma once

#include <string>
#include <utility>
#include <vector>

// Where an operation's time goes, phase by phase (the leases taken, the capture, the seal, the checks, the removal),
// for the benches. A phase is timed as a whole, never per file, so keeping the totals costs nothing that shows.
namespace OperationPhases {

// Adds the time from its construction to its destruction to the total of the phase `name` (a string literal).
class Timed {
public:
    explicit Timed(const char* name);
    ~Timed();
    Timed(const Timed&) = delete;
    Timed& operator=(const Timed&) = delete;

private:
    const char* m_name;
    long long m_started;
};

// The totals in seconds, in the order the phases were first met, since the last take(); and clears them.
std::vector<std::pair<std::string, double>> take();

} // namespace OperationPhases
