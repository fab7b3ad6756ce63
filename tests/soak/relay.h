// A TCP relay on 127.0.0.1 that the soak switches off and on, so that the
// agent loses the database while the shared Firebird server keeps running
// for everyone else: the agent reaches the server through the relay only.
//
// Run as its own process (quorvane-soak --relay TARGET_PORT), single
// threaded. It prints "relaying on 127.0.0.1:PORT" once it listens;
// SIGUSR1 cuts it: the listening socket closes (a connect is refused) and
// every relayed connection is reset, as when the server goes away; SIGUSR2
// listens again on the same port. Each switch is confirmed by a line,
// "cut" or "restored". SIGTERM ends it.
#ifndef QUORVANE_TESTS_SOAK_RELAY_H_
#define QUORVANE_TESTS_SOAK_RELAY_H_

namespace soak {

// Runs the relay until SIGTERM; the process's exit status.
int run_relay(int target_port);

}  // namespace soak

#endif  // QUORVANE_TESTS_SOAK_RELAY_H_
