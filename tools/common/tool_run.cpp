#include "common/tool_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "shell/std_fds.h"

namespace {

// Fixed storage: the handler may read it at any moment, and must not allocate.
constexpr int temp_slots = 16;
constexpr int temp_path_bytes = 4096;
char temp_paths[temp_slots][temp_path_bytes];
// 0 free, 1 being written, 2 holds a path to remove.
std::atomic<int> temp_state[temp_slots];
static_assert(std::atomic<int>::is_always_lock_free, "read by a signal handler");

char tool_name[64] = "tool";
void (*stop_hook)(int) = nullptr;

struct stop_signal {
    int number;
    const char* words;
};
// Every signal whose default action ends the process, but SIGXFSZ (ignored, so that a write
// past the limit fails with its reason) and those no handler can take or that mean a fault.
constexpr stop_signal stop_signals[] = {
    {SIGINT, "SIGINT (interrupt)"},
    {SIGTERM, "SIGTERM (terminate)"},
    {SIGHUP, "SIGHUP (hang-up)"},
    {SIGPIPE, "SIGPIPE (broken pipe: the reader of the output went away)"},
    {SIGQUIT, "SIGQUIT (quit)"},
    {SIGALRM, "SIGALRM (alarm clock)"},
    {SIGUSR1, "SIGUSR1 (user signal 1)"},
    {SIGUSR2, "SIGUSR2 (user signal 2)"},
    {SIGXCPU, "SIGXCPU (CPU time limit exceeded)"},
    {SIGVTALRM, "SIGVTALRM (virtual timer expired)"},
    {SIGPROF, "SIGPROF (profiling timer expired)"},
};

// A tool that stops on its own: the signal that came, the pipe that wakes the watchdog, and
// whether the end has begun (by the tool or by the watchdog, whichever is first).
bool stops_on_own = false;
std::atomic<int> pending{0};
std::atomic<bool> ending{false};
int wake_fds[2] = {-1, -1};
std::string (*last_words)() = nullptr; // what the stop line adds, when the watchdog says it
static_assert(std::atomic<bool>::is_always_lock_free, "read by a signal handler");

// How long a tool that stops on its own has to end before it is ended as any tool is.
constexpr int grace_ms = 1000;

void put(const char* text) {
    // Nothing to do about a failed write here.
    if (write(STDERR_FILENO, text, std::strlen(text)) < 0) return;
}

void remove_temps() {
    for (int i = 0; i < temp_slots; ++i)
        if (temp_state[i].load(std::memory_order_acquire) == 2) unlink(temp_paths[i]);
}

// Ends the process by signal with its default action (a core dump stays one). Async-signal-
// safe. From a handler, the signal is blocked until it returns and ends the process then.
void end_by(int signal) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    raise(signal);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
}

// Async-signal-safe only: kill (in the hook), unlink, write, raise.
void on_stop(int signal) {
    const int saved = errno;
    if (stop_hook) stop_hook(signal);
    if (stops_on_own) {
        int none = 0;
        if (pending.compare_exchange_strong(none, signal) && write(wake_fds[1], "", 1) < 0) {
        }
        errno = saved;
        return;
    }
    remove_temps();
    put(tool_name);
    put(": stopped by ");
    put(tool_stop_words(signal));
    put("\n");
    end_by(signal);
}

// A stop that the tool has not carried out within the grace time is carried out here: the
// tool may be blocked in a call no signal interrupts (a thread's write, an open of a pipe).
void watch_stops() {
    char byte;
    while (read(wake_fds[0], &byte, 1) < 0 && errno == EINTR) {
    }
    pollfd never{-1, 0, 0};
    (void)poll(&never, 1, grace_ms);
    if (ending.exchange(true)) return;
    const int signal = pending.load();
    if (stop_hook) stop_hook(signal);
    remove_temps();
    // An ordinary thread: the tool's account of what is left may look at files.
    const std::string more = last_words ? last_words() : std::string();
    std::fprintf(stderr, "%s: stopped by %s%s\n", tool_name, tool_stop_words(signal), more.c_str());
    std::fflush(stderr);
    end_by(signal);
    _exit(128 + signal);
}

} // namespace

void tool_start(const char* name) {
    std_fds_open();
    std::snprintf(tool_name, sizeof tool_name, "%s", name);
    struct sigaction action {};
    action.sa_handler = on_stop;
    // No SA_RESTART: a call blocked when the signal comes returns, so that a tool that stops
    // on its own gets to its end.
    action.sa_flags = 0;
    sigemptyset(&action.sa_mask);
    for (const stop_signal& s : stop_signals) sigaddset(&action.sa_mask, s.number);
    for (const stop_signal& s : stop_signals) {
        struct sigaction before {};
        // A signal ignored by whoever started us (nohup, a background job) stays ignored.
        if (sigaction(s.number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaction(s.number, &action, nullptr);
    }
    signal(SIGXFSZ, SIG_IGN);
}

int tool_temp_add(const char* path) {
    if (std::strlen(path) >= temp_path_bytes) return -1;
    for (int i = 0; i < temp_slots; ++i) {
        int expected = 0;
        if (!temp_state[i].compare_exchange_strong(expected, 1)) continue;
        std::strcpy(temp_paths[i], path);
        temp_state[i].store(2, std::memory_order_release);
        return i;
    }
    return -1;
}

void tool_temp_drop(int slot) {
    if (slot >= 0 && slot < temp_slots) temp_state[slot].store(0, std::memory_order_release);
}

tool_stops_held::tool_stops_held() {
    sigset_t stops;
    sigemptyset(&stops);
    for (const stop_signal& s : stop_signals) sigaddset(&stops, s.number);
    pthread_sigmask(SIG_BLOCK, &stops, &before_);
}

tool_stops_held::~tool_stops_held() {
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

void tool_on_stop(void (*hook)(int signal)) {
    stop_hook = hook;
}

void tool_stop_on_own(std::string (*what_is_left)()) {
    last_words = what_is_left;
#if defined(__EMSCRIPTEN__)
    // No threads in the browser build's tools; they stop in the handler.
    return;
#endif
    if (stops_on_own || pipe2(wake_fds, O_CLOEXEC) != 0) return;
    // The watchdog takes no signal itself: each one is for a thread that may be waiting.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    std::thread(watch_stops).detach();
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    stops_on_own = true;
}

int tool_stop_pending() {
    return pending.load();
}

void tool_stop_end(int signal, const char* more) {
    if (ending.exchange(true)) {
        // The watchdog is ending the process already.
        for (;;) pause();
    }
    remove_temps();
    std::fprintf(stderr, "%s: stopped by %s%s\n", tool_name, tool_stop_words(signal), more);
    std::fflush(stderr);
    end_by(signal);
    _exit(128 + signal);
}

const char* tool_stop_words(int signal) {
    for (const stop_signal& s : stop_signals)
        if (s.number == signal) return s.words;
    return "a signal";
}

bool tool_is_help(const char* arg) {
    return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0;
}

int tool_output_name_ok(const char* tool, const char* name) {
    if (name[0] != '-') return 1;
    std::fprintf(stderr,
                 "%s: '%s' looks like an option, not an output name; to write a file of that "
                 "name, give it as ./%s\nTry '%s --help'.\n",
                 tool, name, name, tool);
    return 0;
}
