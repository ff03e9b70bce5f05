// The service on the network: a listener, one event loop per I/O thread,
// the connections, the render pool and the shutdown on SIGTERM or SIGINT.
#pragma once

#include "server/options.hpp"

namespace visagen::server {

// Listens, reports "visagen-server: listening on ADDRESS:PORT" on standard
// error, and serves until a signal stops it. Returns the exit status: 0
// after a clean shutdown, 1 when listening failed or the shutdown timeout
// cut connections.
int Serve(const Options& options);

}  // namespace visagen::server
