// The host's clock: seconds since start-up on the monotonic clock, read by
// the frame loop and by everything drawn in a frame, and the wait that
// paces frames.
#pragma once

// Sets the clock's zero to now; called once, early in start-up.
void Clock_Start();
// Seconds since Clock_Start.
double Clock_Seconds();
// Sleeps until Clock_Seconds reaches seconds; returns at once when it has.
void Clock_SleepUntil(double seconds);
