#pragma once

#include "Sandbox.h"

namespace korvane::sandbox::linux_sandbox {

// What of the kernel's offer to use: the tests ask for less to see how an older kernel fares
// (Debian 12's has Landlock ABI 2) and how one without Landlock or seccomp does.
struct KernelLimits
{
    int landlockAbi = -1; // at most this ABI; -1 for the newest, 0 as if there were none
    bool seccomp = true;  // false: as if the kernel had no seccomp filters
    bool mounts = true;   // false: as if the system gave no private namespaces
};

// Adds to what the outcome says is missing.
void addMissing(Outcome& outcome, const std::string& text);

// Landlock for the file system (and TCP where its ABI has it), then the seccomp filter.
Outcome enter(const Policy& policy, const KernelLimits& limits = {});

} // namespace korvane::sandbox::linux_sandbox
