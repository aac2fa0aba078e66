/* Start-up time of a windowed program: from just before fork() to the X server's MapNotify of
 * the first top-level window whose _NET_WM_PID is the started process (or one of its
 * children). Events, not polling: the probe listens for CreateNotify on the root window, asks
 * every new top-level window for its own StructureNotify events, and takes the time when the
 * MapNotify arrives. The program is then stopped (TERM, then KILL after 3 s).
 *
 *   probe_mapped [-n RUNS] [--timeout S] [--fresh-home DIR] [--reap] -- CMD [ARGS...]
 *                [-- CMD [ARGS...]]...
 *
 * One warm-up run, then RUNS timed ones. Prints "median min max" in ms, then every run on
 * stderr. Exit 1 when a run saw no window in time. Several commands, each after its own "--",
 * are run in turn (a warm-up of each, then round after round), and a line is printed for each.
 *
 * --fresh-home DIR: every run starts in a new empty home DIR/run-N (HOME and the XDG folders
 * in it), as on a first start.
 * --reap: whatever a run leaves behind (a session bus that libdbus autolaunched, daemons that
 * detached) is stopped after it, so that every run finds the session as the first did. The
 * probe is their subreaper: orphans of the started program become its children. */

#define _DEFAULT_SOURCE

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

static int ignore_x_errors(Display* display, XErrorEvent* event)
{
    (void)display;
    (void)event; /* a window gone before we asked about it */
    return 0;
}

static long window_pid(Display* display, Window window)
{
    static Atom net_wm_pid = None;
    if (net_wm_pid == None)
        net_wm_pid = XInternAtom(display, "_NET_WM_PID", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = NULL;
    long pid = -1;
    if (XGetWindowProperty(display, window, net_wm_pid, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data != NULL && format == 32 && count == 1)
        pid = (long)*(unsigned long*)data;
    if (data != NULL)
        XFree(data);
    return pid;
}

/* The parent pid of pid from /proc, or -1. */
static long parent_of(long pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    FILE* f = fopen(path, "r");
    if (f == NULL)
        return -1;
    char buffer[1024];
    const size_t n = fread(buffer, 1, sizeof buffer - 1, f);
    fclose(f);
    buffer[n] = '\0';
    const char* close = strrchr(buffer, ')');
    long parent = -1;
    if (close == NULL || sscanf(close + 1, " %*c %ld", &parent) != 1)
        return -1;
    return parent;
}

/* Whether pid is root or one of its descendants. */
static int descends_from(long pid, pid_t root)
{
    for (int depth = 0; pid > 1 && depth < 8; ++depth) {
        if (pid == (long)root)
            return 1;
        pid = parent_of(pid);
    }
    return 0;
}

static int is_ours(Display* display, Window window, pid_t child)
{
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.override_redirect)
        return 0;
    return descends_from(window_pid(display, window), child);
}

static void stop_child(pid_t child)
{
    kill(child, SIGTERM);
    for (int i = 0; i < 300; ++i) {
        if (waitpid(child, NULL, WNOHANG) == child)
            return;
        usleep(10000);
    }
    kill(child, SIGKILL);
    waitpid(child, NULL, 0);
}

/* Stops every child of this process (as subreaper: every orphan a run left); their count. */
static int reap_leftovers(void)
{
    int stopped = 0;
    for (int round = 0; round < 2; ++round) {
        DIR* proc = opendir("/proc");
        if (proc == NULL)
            return stopped;
        const long self = (long)getpid();
        struct dirent* entry;
        while ((entry = readdir(proc)) != NULL) {
            char* end = NULL;
            const long pid = strtol(entry->d_name, &end, 10);
            if (pid <= 0 || *end != '\0' || parent_of(pid) != self)
                continue;
            stop_child((pid_t)pid);
            ++stopped;
        }
        closedir(proc);
    }
    return stopped;
}

/* Points HOME and the XDG folders at a new empty folder and goes there (in the child). */
static void enter_fresh_home(const char* base, int run)
{
    static char home[4096];
    snprintf(home, sizeof home, "%s/run-%d", base, run);
    if (mkdir(home, 0700) != 0 && errno != EEXIST)
        _exit(126);
    static char config[4200], cache[4200], data[4200], state[4200];
    snprintf(config, sizeof config, "%s/.config", home);
    snprintf(cache, sizeof cache, "%s/.cache", home);
    snprintf(data, sizeof data, "%s/.local/share", home);
    snprintf(state, sizeof state, "%s/.local/state", home);
    setenv("HOME", home, 1);
    setenv("XDG_CONFIG_HOME", config, 1);
    setenv("XDG_CACHE_HOME", cache, 1);
    setenv("XDG_DATA_HOME", data, 1);
    setenv("XDG_STATE_HOME", state, 1);
    if (chdir(home) != 0)
        _exit(126);
}

/* One start; the time to the map in ms, or a negative number. fresh_home: NULL, or the folder
 * of the new homes, this run's being number run. */
static double run_once(Display* display, char** command, double timeout_s, const char* fresh_home,
                       int run)
{
    const Window root = DefaultRootWindow(display);
    XSync(display, True); /* drop what earlier runs left */
    const double start = now_ms();
    const pid_t child = fork();
    if (child < 0) {
        perror("probe_mapped: fork");
        return -1;
    }
    if (child == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        if (fresh_home != NULL)
            enter_fresh_home(fresh_home, run);
        execvp(command[0], command);
        _exit(127);
    }
    double mapped = -1;
    const int fd = ConnectionNumber(display);
    while (mapped < 0) {
        while (mapped < 0 && XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == CreateNotify && event.xcreatewindow.parent == root &&
                !event.xcreatewindow.override_redirect) {
                const Window w = event.xcreatewindow.window;
                XSelectInput(display, w, StructureNotifyMask);
                /* Mapped before we asked: count it now (late by at most our own delay). */
                XWindowAttributes attributes;
                if (XGetWindowAttributes(display, w, &attributes) &&
                    attributes.map_state != IsUnmapped && is_ours(display, w, child))
                    mapped = now_ms();
            } else if (event.type == MapNotify && event.xmap.event == event.xmap.window &&
                       is_ours(display, event.xmap.window, child)) {
                mapped = now_ms();
            }
        }
        if (mapped >= 0)
            break;
        const double left = start + timeout_s * 1e3 - now_ms();
        if (left <= 0 || waitpid(child, NULL, WNOHANG) == child)
            break;
        struct pollfd p = {fd, POLLIN, 0};
        poll(&p, 1, left < 50 ? (int)left + 1 : 50);
        XEventsQueued(display, QueuedAfterReading);
    }
    stop_child(child);
    return mapped < 0 ? -1 : mapped - start;
}

static int compare_doubles(const void* a, const void* b)
{
    const double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

enum
{
    MaxCommands = 8
};

int main(int argc, char** argv)
{
    int runs = 7;
    double timeout_s = 20;
    const char* fresh_home = NULL;
    int reap = 0;
    int i = 1;
    for (; i < argc; ++i) {
        if (strcmp(argv[i], "--") == 0)
            break;
        if (i + 1 < argc && strcmp(argv[i], "-n") == 0)
            runs = atoi(argv[++i]);
        else if (i + 1 < argc && strcmp(argv[i], "--timeout") == 0)
            timeout_s = atof(argv[++i]);
        else if (i + 1 < argc && strcmp(argv[i], "--fresh-home") == 0)
            fresh_home = argv[++i];
        else if (strcmp(argv[i], "--reap") == 0)
            reap = 1;
        else
            break;
    }
    /* Each "--" starts a command; the argument vector is cut at the next one. */
    char** commands[MaxCommands];
    int count = 0;
    while (i < argc && strcmp(argv[i], "--") == 0 && count < MaxCommands) {
        argv[i] = NULL;
        if (++i >= argc || strcmp(argv[i], "--") == 0)
            break;
        commands[count++] = argv + i;
        while (i < argc && strcmp(argv[i], "--") != 0)
            ++i;
    }
    if (count == 0 || i < argc || runs < 1) {
        fprintf(stderr, "usage: probe_mapped [-n RUNS] [--timeout S] [--fresh-home DIR] [--reap] "
                        "-- CMD [ARGS...] [-- CMD [ARGS...]]...\n");
        return 2;
    }
    if (reap && prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        perror("probe_mapped: PR_SET_CHILD_SUBREAPER");
        return 1;
    }
    Display* display = XOpenDisplay(NULL);
    if (display == NULL) {
        fprintf(stderr, "probe_mapped: no X server\n");
        return 1;
    }
    XSetErrorHandler(ignore_x_errors);
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);

    /* Round robin: whatever slows the machine down for a while slows every command alike. */
    double* times = calloc((size_t)(runs * count), sizeof *times);
    int failed = 0, started = 0;
    for (int r = -1; r < runs; ++r) {
        for (int c = 0; c < count; ++c) {
            char** command = commands[c];
            const double t = run_once(display, command, timeout_s, fresh_home, ++started);
            const int left = reap ? reap_leftovers() : 0;
            fprintf(stderr, "probe_mapped: %s %s: %.1f ms", command[0], r < 0 ? "warm-up" : "run",
                    t);
            if (left > 0)
                fprintf(stderr, " (%d left behind, stopped)", left);
            fputc('\n', stderr);
            if (t < 0)
                failed = 1;
            else if (r >= 0)
                times[c * runs + r] = t;
            usleep(300000); /* let the window manager and the sound server settle */
        }
    }
    if (failed) {
        free(times);
        return 1;
    }
    for (int c = 0; c < count; ++c) {
        double* own = times + c * runs;
        qsort(own, (size_t)runs, sizeof *own, compare_doubles);
        const double median = runs % 2 ? own[runs / 2] : (own[runs / 2 - 1] + own[runs / 2]) / 2;
        printf("%.1f %.1f %.1f\n", median, own[0], own[runs - 1]);
    }
    free(times);
    XCloseDisplay(display);
    return 0;
}
