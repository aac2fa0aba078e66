#pragma once

#include "Sandbox.h"

namespace korvane::sandbox::linux_sandbox {

// Named unix sockets are out of Landlock's reach (up to ABI 7 it has no rule for connecting
// to one): the session bus, systemd's, an X server's would all answer a confined process. So
// the process moves into user, mount and network namespaces of its own, where /tmp, /run and
// the runtime folder are empty but for the sockets the policy names, and no abstract socket
// of the machine's is there. Call it with one thread; it drops the namespace's capabilities.
// Sets outcome.mounts, or says what is missing, or sets outcome.error.
void hideSockets(const Policy& policy, Outcome& outcome);

} // namespace korvane::sandbox::linux_sandbox
