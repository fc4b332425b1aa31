#include "common/tool_run.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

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
constexpr stop_signal stop_signals[] = {
    {SIGINT, "SIGINT (interrupt)"},
    {SIGTERM, "SIGTERM (terminate)"},
    {SIGHUP, "SIGHUP (hang-up)"},
    {SIGPIPE, "SIGPIPE (broken pipe: the reader of the output went away)"},
};

void put(const char* text) {
    // Nothing to do about a failed write here.
    if (write(STDERR_FILENO, text, std::strlen(text)) < 0) return;
}

// Async-signal-safe only: unlink, write, raise.
void on_stop(int signal) {
    if (stop_hook) stop_hook(signal);
    for (int i = 0; i < temp_slots; ++i)
        if (temp_state[i].load(std::memory_order_acquire) == 2) unlink(temp_paths[i]);
    put(tool_name);
    put(": stopped by ");
    put(tool_stop_words(signal));
    put("\n");
    // The disposition is back to the default (SA_RESETHAND); the signal is blocked until the
    // handler returns, and then ends the process as it would have without us.
    raise(signal);
}

} // namespace

void tool_start(const char* name) {
    std_fds_open();
    std::snprintf(tool_name, sizeof tool_name, "%s", name);
    struct sigaction action {};
    action.sa_handler = on_stop;
    action.sa_flags = SA_RESETHAND;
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
