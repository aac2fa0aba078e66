#pragma once

#include "Sandbox.h"

namespace korvane::sandbox::linux_sandbox {

// Landlock for the file system (and TCP where its ABI has it), then the seccomp filter.
Outcome enter(const Policy& policy);

} // namespace korvane::sandbox::linux_sandbox
