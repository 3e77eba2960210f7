// The clock reads CLOCK_MONOTONIC, so that a change of the wall clock moves
// neither the frame times nor the pacing. Sleeps are to an absolute time and
// resumed after a signal, so that an interrupted wait does not end early.
#include "clock.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace {

double clock_start = 0.0; // the monotonic clock at Clock_Start

double Clock_Monotonic()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

} // namespace

void Clock_Start()
{
    clock_start = Clock_Monotonic();
}

double Clock_Seconds()
{
    return Clock_Monotonic() - clock_start;
}

void Clock_SleepUntil(double seconds)
{
    const double deadline = clock_start + seconds;
    double whole = 0.0;
    const double fraction = std::modf(deadline, &whole);
    timespec until{static_cast<time_t>(whole), std::min(static_cast<long>(fraction * 1e9), 999999999L)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}
