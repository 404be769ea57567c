#pragma once
// The signals that ask a program to stop (SIGTERM, SIGINT, SIGHUP), caught once for the whole
// process: each one caught becomes a byte on a pipe, which an event loop watches (StopSignalFd) or
// WaitForStopSignal blocks on, so that the program stops through its own orderly path whichever
// thread the signal interrupted. Programs started afterwards get the default actions back.
namespace platform {

// Catches the stop signals from now on. False when the pipe could not be made; the signals then
// keep their default action (the process ends). Calling it again changes nothing.
bool CatchStopSignals();

// The reading end of the pipe, readable once a stop signal was caught; -1 before CatchStopSignals.
int StopSignalFd();

// Takes what was caught, without waiting: the last signal caught, or 0 when none was.
int TakeStopSignals();

// Waits until a stop signal is caught and returns it (0 when the signals are not caught).
int WaitForStopSignal();

}  // namespace platform
