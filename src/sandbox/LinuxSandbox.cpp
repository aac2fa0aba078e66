#include "LinuxSandbox.h"

#include "PrivateMounts.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <initializer_list>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace korvane::sandbox::linux_sandbox {

namespace {

std::string errorText(int error)
{
    return std::strerror(error);
}

// A descriptor that closes itself.
class Fd
{
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// --- Landlock -----------------------------------------------------------------------------
// The system headers may be older than the kernel (Debian 12's stop at ABI 2), so the newer
// rights and the longer ruleset are spelled out here; the kernel reads only as much of the
// ruleset as the size we pass, which follows the ABI it reports.

constexpr uint64_t fsExecute = 1ULL << 0;
constexpr uint64_t fsWriteFile = 1ULL << 1;
constexpr uint64_t fsReadFile = 1ULL << 2;
constexpr uint64_t fsReadDir = 1ULL << 3;
constexpr uint64_t fsRemoveFile = 1ULL << 5;
constexpr uint64_t fsMakeReg = 1ULL << 8;
constexpr uint64_t fsRefer = 1ULL << 13;    // ABI 2
constexpr uint64_t fsTruncate = 1ULL << 14; // ABI 3
constexpr uint64_t fsIoctlDev = 1ULL << 15; // ABI 5
constexpr uint64_t netBindTcp = 1ULL << 0;  // ABI 4
constexpr uint64_t netConnectTcp = 1ULL << 1;
constexpr uint64_t scopeAbstractUnixSocket = 1ULL << 0; // ABI 6
constexpr uint64_t scopeSignal = 1ULL << 1;

// Rights a rule on a single file may carry (the kernel refuses folder rights on a file).
constexpr uint64_t fileRights = fsExecute | fsWriteFile | fsReadFile | fsTruncate | fsIoctlDev;

struct RulesetAttr
{
    uint64_t handledAccessFs = 0;
    uint64_t handledAccessNet = 0; // ABI 4
    uint64_t scoped = 0;           // ABI 6
};

struct PathBeneathAttr
{
    uint64_t allowedAccess;
    int32_t parentFd;
} __attribute__((packed));

struct NetPortAttr
{
    uint64_t allowedAccess;
    uint64_t port;
};

constexpr int ruleNetPort = 2; // LANDLOCK_RULE_NET_PORT, ABI 4

int landlockAbi()
{
    const long abi =
        ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return abi < 0 ? -errno : static_cast<int>(abi);
}

uint64_t handledFs(int abi)
{
    uint64_t rights = (1ULL << 13) - 1; // ABI 1: execute up to make_sym
    if (abi >= 2)
        rights |= fsRefer;
    if (abi >= 3)
        rights |= fsTruncate;
    if (abi >= 5)
        rights |= fsIoctlDev;
    return rights;
}

// The names of this process's other threads; Landlock confines only the thread that asks.
std::vector<std::string> otherThreads()
{
    std::vector<std::string> names;
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir)
        return names;
    const std::string self = std::to_string(::syscall(SYS_gettid));
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.' || self == entry->d_name)
            continue;
        std::string name = entry->d_name;
        const std::string commPath = std::string("/proc/self/task/") + entry->d_name + "/comm";
        if (FILE* comm = std::fopen(commPath.c_str(), "re")) {
            char text[64] = {};
            if (std::fgets(text, sizeof(text), comm)) {
                name = text;
                if (!name.empty() && name.back() == '\n')
                    name.pop_back();
            }
            std::fclose(comm);
        }
        names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

// Adds one rule; a path the system does not have is skipped.
bool addPathRule(int ruleset, const std::string& path, uint64_t rights, uint64_t handled,
                 std::string& error)
{
    Fd target(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (target.get() < 0) {
        if (errno == ENOENT || errno == ENOTDIR || errno == EACCES || errno == ELOOP)
            return true;
        error = "cannot open " + path + " for the sandbox: " + errorText(errno);
        return false;
    }
    struct stat info
    {
    };
    if (::fstat(target.get(), &info) != 0) {
        error = "cannot look at " + path + " for the sandbox: " + errorText(errno);
        return false;
    }
    PathBeneathAttr rule{rights & handled, target.get()};
    if (!S_ISDIR(info.st_mode))
        rule.allowedAccess &= fileRights;
    if (::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) != 0) {
        error = "cannot allow " + path + " in the sandbox: " + errorText(errno);
        return false;
    }
    return true;
}

// Every rule of the policy: what each kind of path may do, and the network server's ports.
bool addPolicyRules(int ruleset, const Policy& policy, const RulesetAttr& attr, std::string& error)
{
    const uint64_t read = fsReadFile | fsReadDir;
    const uint64_t device = fsReadFile | fsReadDir | fsWriteFile | fsIoctlDev;
    const uint64_t write = fsReadFile | fsWriteFile | fsTruncate;
    const uint64_t work = read | write | fsMakeReg | fsRemoveFile;
    const std::pair<const std::vector<std::string>*, uint64_t> kinds[] = {
        {&policy.readOnly, read},           {&policy.serverFolders, read},
        {&policy.clientFolders, fsReadDir}, {&policy.devices, device},
        {&policy.writable, write},          {&policy.workFolders, work},
    };
    for (const auto& [paths, rights] : kinds)
        for (const std::string& path : *paths)
            if (!addPathRule(ruleset, path, rights, attr.handledAccessFs, error))
                return false;
    // The sound server on the network: its ports only, to connect to.
    if (attr.handledAccessNet == 0)
        return true;
    for (const int port : policy.tcpPorts) {
        NetPortAttr rule{netConnectTcp, static_cast<uint64_t>(port)};
        if (::syscall(SYS_landlock_add_rule, ruleset, ruleNetPort, &rule, 0) != 0) {
            error = "cannot allow the sound server's port " + std::to_string(port) +
                    " in the sandbox: " + errorText(errno);
            return false;
        }
    }
    return true;
}

void enterLandlock(const Policy& policy, int maxAbi, Outcome& outcome)
{
    int abi = maxAbi == 0 ? -ENOSYS : landlockAbi();
    if (maxAbi > 0 && abi > maxAbi)
        abi = maxAbi;
    if (abi == -ENOSYS) {
        addMissing(outcome, "this kernel has no Landlock, so the media helper can read every file "
                            "the user can");
        return;
    }
    if (abi == -EOPNOTSUPP) {
        addMissing(outcome, "Landlock is turned off in this kernel (see its lsm= boot option), so "
                            "the media helper can read every file the user can");
        return;
    }
    if (abi == -EPERM) {
        // A container's own filter refuses the call.
        addMissing(outcome, "Landlock is not allowed here (a container's system call filter?), "
                            "so the media helper can read every file the user can");
        return;
    }
    if (abi <= 0) {
        outcome.error = "cannot ask the kernel for Landlock: " + errorText(-abi);
        return;
    }
    outcome.landlockAbi = abi;

    RulesetAttr attr;
    attr.handledAccessFs = handledFs(abi);
    size_t size = sizeof(uint64_t);
    if (abi >= 4) {
        // TCP too, beside the seccomp filter: no port to bind or connect to.
        attr.handledAccessNet = netBindTcp | netConnectTcp;
        size = 2 * sizeof(uint64_t);
    }
    if (abi >= 6) {
        // Abstract unix sockets (an X server's, a bus's) and signals to processes outside.
        attr.scoped = scopeAbstractUnixSocket | scopeSignal;
        size = sizeof(RulesetAttr);
    }
    Fd ruleset(static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, size, 0)));
    if (ruleset.get() < 0) {
        outcome.error = "cannot create the Landlock ruleset: " + errorText(errno);
        return;
    }

    if (!addPolicyRules(ruleset.get(), policy, attr, outcome.error))
        return;
    if (::syscall(SYS_landlock_restrict_self, ruleset.get(), 0) != 0) {
        outcome.error = "cannot enter the Landlock sandbox: " + errorText(errno);
        return;
    }
    outcome.landlock = true;
}

// --- seccomp ------------------------------------------------------------------------------
// A list of clear risks on top of everything allowed, not a list of what is allowed: the
// plug-ins load their libraries after the filter is in place and their system calls change
// with every libc and library update; a call missing from an allowlist would break playback
// on somebody's system, while these are what an attacker needs to get out.

constexpr const char* deniedCalls[] = {
    // Other processes' memory and descriptors.
    "ptrace",
    "process_vm_readv",
    "process_vm_writev",
    "process_madvise",
    "pidfd_getfd",
    "kcmp",
    "move_pages",
    "migrate_pages",
    // New programs: the helper runs the code it started with.
    "execve",
    "execveat",
    "uselib",
    // Namespaces (a new user namespace hands out capabilities) and mounts.
    "unshare",
    "setns",
    "mount",
    "umount2",
    "pivot_root",
    "chroot",
    "move_mount",
    "open_tree",
    "fsopen",
    "fsconfig",
    "fsmount",
    "fspick",
    "mount_setattr",
    // The kernel's larger attack surfaces and what holds secrets.
    "keyctl",
    "add_key",
    "request_key",
    "bpf",
    "perf_event_open",
    "userfaultfd",
    "io_uring_setup",
    "io_uring_enter",
    "io_uring_register", // would open sockets unseen
    "name_to_handle_at",
    "open_by_handle_at",
    "fanotify_init",
    "lookup_dcookie",
    // The machine itself.
    "kexec_load",
    "kexec_file_load",
    "init_module",
    "finit_module",
    "delete_module",
    "reboot",
    "swapon",
    "swapoff",
    "acct",
    "quotactl",
    "quotactl_fd",
    "syslog",
    "iopl",
    "ioperm",
    "settimeofday",
    "clock_settime",
    "clock_adjtime",
    "adjtimex",
    "sethostname",
    "setdomainname",
    "vhangup",
    "nfsservctl",
    // Emptying a file by name, which Landlock before ABI 3 does not see.
    "truncate",
    "creat",
};

constexpr uint64_t namespaceFlags[] = {CLONE_NEWNS,  CLONE_NEWUTS, CLONE_NEWIPC,   CLONE_NEWUSER,
                                       CLONE_NEWPID, CLONE_NEWNET, CLONE_NEWCGROUP};

enum class Seccomp
{
    Missing,
    Present,
    Unsure
};

Seccomp seccompOffered()
{
    if (::prctl(PR_GET_SECCOMP) < 0 && errno == EINVAL)
        return Seccomp::Missing; // no CONFIG_SECCOMP
    uint32_t action = SECCOMP_RET_ERRNO;
    if (::syscall(SYS_seccomp, SECCOMP_GET_ACTION_AVAIL, 0, &action) == 0)
        return Seccomp::Present;
    // ENOSYS: no seccomp() call at all; EINVAL: no filters, or a kernel before 4.14 that
    // cannot be asked, which the load will tell.
    return errno == ENOSYS ? Seccomp::Missing : Seccomp::Unsure;
}

// The filter being built; the first rule that fails is kept as the error and the rest skipped.
class Filter
{
public:
    Filter() : ctx_(seccomp_init(SCMP_ACT_ALLOW))
    {
        if (!ctx_)
            error_ = "cannot start the system call filter";
    }
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;
    ~Filter()
    {
        if (ctx_)
            seccomp_release(ctx_);
    }

    void add(const char* what, uint32_t action, int call,
             std::initializer_list<scmp_arg_cmp> args = {})
    {
        if (!error_.empty())
            return;
        const int rc = seccomp_rule_add_array(ctx_, action, call,
                                              static_cast<unsigned>(args.size()), args.begin());
        if (rc != 0)
            error_ = ruleError(what, rc);
    }
    void set(const char* what, scmp_filter_attr attribute, uint32_t value)
    {
        if (!error_.empty())
            return;
        if (const int rc = seccomp_attr_set(ctx_, attribute, value); rc != 0)
            error_ = ruleError(what, rc);
    }
    int load() { return error_.empty() ? seccomp_load(ctx_) : -ECANCELED; }
    const std::string& error() const { return error_; }

private:
    static std::string ruleError(const char* what, int rc)
    {
        return std::string("cannot build the system call filter (") + what + "): " + errorText(-rc);
    }

    scmp_filter_ctx ctx_;
    std::string error_;
};

constexpr uint32_t deny = SCMP_ACT_ERRNO(EPERM);

// libseccomp's SCMP_A* macros are C compound literals.
scmp_arg_cmp compare(unsigned arg, scmp_compare op, uint64_t a, uint64_t b = 0)
{
    scmp_arg_cmp comparison{};
    comparison.arg = arg;
    comparison.op = op;
    comparison.datum_a = a;
    comparison.datum_b = b;
    return comparison;
}

void denyEscapes(Filter& filter)
{
    for (const char* name : deniedCalls) {
        const int call = seccomp_syscall_resolve_name(name);
        if (call != __NR_SCMP_ERROR) // else not a call of this architecture
            filter.add(name, deny, call);
    }
}

// No network: sockets of any family but AF_UNIX fail as a firewall would refuse them, so that
// a library that tries one gives up gracefully. With a sound server on the network, TCP
// sockets (of IPv4 and IPv6) stay, and nothing else of them: no datagrams, no raw sockets.
void denyNetwork(Filter& filter, bool tcp)
{
    constexpr uint32_t refuse = SCMP_ACT_ERRNO(EACCES);
    filter.add("socketpair", refuse, SCMP_SYS(socketpair), {compare(0, SCMP_CMP_NE, AF_UNIX)});
    if (!tcp) {
        filter.add("socket", refuse, SCMP_SYS(socket), {compare(0, SCMP_CMP_NE, AF_UNIX)});
        return;
    }
    // A rule compares an argument once: every family but the three, one by one up to the last.
    filter.add("socket", refuse, SCMP_SYS(socket), {compare(0, SCMP_CMP_GT, AF_MAX)});
    for (int family = 0; family <= AF_MAX; ++family) {
        if (family == AF_UNIX)
            continue;
        if (family != AF_INET && family != AF_INET6) {
            filter.add("socket", refuse, SCMP_SYS(socket),
                       {compare(0, SCMP_CMP_EQ, static_cast<uint64_t>(family))});
            continue;
        }
        for (uint64_t type = 0; type < 16; ++type) {
            if (type != SOCK_STREAM)
                filter.add("socket", refuse, SCMP_SYS(socket),
                           {compare(0, SCMP_CMP_EQ, static_cast<uint64_t>(family)),
                            compare(1, SCMP_CMP_MASKED_EQ, 0xf, type)});
        }
    }
}

// Threads and forks stay; a clone into new namespaces does not. clone3 passes its flags in
// memory the filter cannot see, so it answers "not there" and libc falls back to clone.
void denyNamespaces(Filter& filter)
{
    for (const uint64_t flag : namespaceFlags)
        filter.add("clone", deny, SCMP_SYS(clone), {compare(0, SCMP_CMP_MASKED_EQ, flag, flag)});
    filter.add("clone3", SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3));
}

// Emptying a file on open: O_TRUNC empties it even when it is opened only for reading, which
// Landlock before ABI 3 does not see. Opened for writing, Landlock asks for the right to write,
// which only the files the policy names have. openat2 passes its flags in memory; libc does not
// use it.
void denyTruncation(Filter& filter)
{
    constexpr uint64_t mask = O_TRUNC | O_ACCMODE;
    constexpr uint64_t readOnly = O_TRUNC | O_RDONLY;
    filter.add("open", deny, SCMP_SYS(open), {compare(1, SCMP_CMP_MASKED_EQ, mask, readOnly)});
    filter.add("openat", deny, SCMP_SYS(openat), {compare(2, SCMP_CMP_MASKED_EQ, mask, readOnly)});
    filter.add("openat2", SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(openat2));
}

// Signals only to itself: Landlock scopes them from ABI 6 on, Debian 12's kernel does not, and
// the user's other processes are the user's. tkill names no process; libc uses tgkill.
void denySignalsToOthers(Filter& filter)
{
    const auto self = static_cast<uint32_t>(::getpid());
    for (const int call :
         {SCMP_SYS(kill), SCMP_SYS(tgkill), SCMP_SYS(rt_sigqueueinfo), SCMP_SYS(rt_tgsigqueueinfo)})
        filter.add("kill", deny, call, {compare(0, SCMP_CMP_NE, self)});
    filter.add("tkill", deny, SCMP_SYS(tkill));
    filter.add("pidfd_send_signal", deny, SCMP_SYS(pidfd_send_signal));
}

// Typing into the terminal the helper was started from.
void denyTerminalInput(Filter& filter)
{
    for (const unsigned long request :
         {static_cast<unsigned long>(TIOCSTI), static_cast<unsigned long>(TIOCLINUX)})
        filter.add("ioctl", deny, SCMP_SYS(ioctl),
                   {compare(1, SCMP_CMP_MASKED_EQ, 0xffffffffULL, request)});
}

// Asking for the personality (0xffffffff) and setting the plain one (0) stay, libraries do
// both; any other (no address randomisation, readable implies executable) does not. A rule
// compares an argument once, so: any of bits 0-30 set with bit 31 clear, or bit 31 set with
// any of bits 0-30 clear.
void denyPersonalityChanges(Filter& filter)
{
    for (uint32_t bit = 0; bit < 31; ++bit) {
        const uint32_t mask = (1U << bit) | 0x80000000U;
        for (const uint32_t value : {1U << bit, 0x80000000U})
            filter.add("personality", deny, SCMP_SYS(personality),
                       {compare(0, SCMP_CMP_MASKED_EQ, mask, value)});
    }
}

void enterSeccomp(bool useSeccomp, bool tcp, Outcome& outcome)
{
    const Seccomp offered = useSeccomp ? seccompOffered() : Seccomp::Missing;
    const std::string missing =
        "this kernel has no seccomp filters, so the media helper can open network connections";
    if (offered == Seccomp::Missing) {
        addMissing(outcome, missing);
        return;
    }
    Filter filter;
    // Every thread, also those GStreamer started before.
    filter.set("threads", SCMP_FLTATR_CTL_TSYNC, 1);
    denyEscapes(filter);
    denyNetwork(filter, tcp);
    denyNamespaces(filter);
    denyTruncation(filter);
    denySignalsToOthers(filter);
    denyTerminalInput(filter);
    denyPersonalityChanges(filter);
    if (!filter.error().empty()) {
        outcome.error = filter.error();
        return;
    }
    if (const int rc = filter.load(); rc != 0) {
        if (rc == -EINVAL && offered == Seccomp::Unsure)
            addMissing(outcome, missing);
        else
            outcome.error = "cannot load the system call filter: " + errorText(-rc);
        return;
    }
    outcome.seccomp = true;
}

} // namespace

void addMissing(Outcome& outcome, const std::string& text)
{
    outcome.missing += (outcome.missing.empty() ? "" : "; ") + text;
}

Outcome enter(const Policy& policy, const KernelLimits& limits)
{
    Outcome outcome;
    // Needed by both without privileges, and it keeps set-user-ID programs from helping out.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        outcome.error = "cannot set no_new_privs: " + errorText(errno);
        return outcome;
    }
    // Landlock and the namespaces bind only the calling thread, and unshare refuses more.
    // A thread that was just joined may still be listed for a moment while the kernel lets
    // it go; one that keeps running is an error.
    auto threads = otherThreads();
    for (int wait = 0; wait < 100 && !threads.empty(); ++wait) {
        ::usleep(1000);
        threads = otherThreads();
    }
    if (!threads.empty()) {
        std::string list;
        for (const std::string& name : threads)
            list += (list.empty() ? "" : ", ") + name;
        outcome.error = "the sandbox was entered with other threads running (" + list +
                        "); it would confine only this one";
        return outcome;
    }
    if (limits.mounts)
        hideSockets(policy, outcome);
    else
        addMissing(outcome, "no private namespaces (as asked)");
    if (!outcome.ok())
        return outcome;
    enterLandlock(policy, limits.landlockAbi, outcome);
    if (!outcome.ok())
        return outcome;
    enterSeccomp(limits.seccomp, !policy.tcpPorts.empty(), outcome);
    return outcome;
}

} // namespace korvane::sandbox::linux_sandbox
