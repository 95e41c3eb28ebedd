#pragma once

// A logout, a shutdown or `kill` sends SIGTERM, SIGHUP or SIGINT. Left to the system's default, the
// program would end on the spot, and the key's file and the programs it waits for would outlive
// it. These signals end it through its normal quit instead: the handler only writes a byte to a
// pipe, and the event loop, woken by it, quits the application.

namespace toolkit {

// Installs the handlers for the application object that exists. Once only; later calls do nothing.
void quitOnTerminationSignals();

} // namespace toolkit
