#pragma once
// The raise runs beside the capture, on a thread of its own, so that neither waits on the other:
// every matching frame prints its line at once and in order, while the window manager takes what
// time it takes. Matches that come while a raise is in progress fold into one more raise after
// it, never into a backlog; a match after a quiet spell is acted on at once. Between raises the
// thread serves the desktop's connection (reads what it sends, keeps it alive, notices its loss).
//
// From start_raise_worker() on only that thread talks to the desktop.

// Starts the thread; the desktop must have been reached (the target is known).
void start_raise_worker();

// Asks for one raise of the target (raise_target); returns at once. Starts the thread when it
// has not been started. Called by the capture's threads (the capture and its early look) once
// the thread runs.
void request_raise();

// Returns once no raise is asked for or in progress.
void wait_raises_done();

// Lets a raise in progress finish, then stops the thread.
void stop_raise_worker();
