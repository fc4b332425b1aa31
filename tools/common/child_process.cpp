#include "common/child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <atomic>

#include "common/tool_run.h"

extern char** environ;

namespace {

// The children running, for a stop handler: pid, or 0 for a free slot; negative for one
// that ends itself on SIGTERM.
constexpr int max_children = 80;
std::atomic<pid_t> running[max_children];
static_assert(std::atomic<pid_t>::is_always_lock_free, "read by a signal handler");

void note_running(pid_t pid) {
    for (std::atomic<pid_t>& slot : running) {
        pid_t free = 0;
        if (slot.compare_exchange_strong(free, pid)) return;
    }
}

void note_ended(pid_t pid) {
    for (std::atomic<pid_t>& slot : running) {
        pid_t was = pid;
        if (slot.compare_exchange_strong(was, 0)) return;
        was = -pid;
        if (slot.compare_exchange_strong(was, 0)) return;
    }
}

} // namespace

void child_stop_all(int) {
    for (std::atomic<pid_t>& slot : running) {
        const pid_t pid = slot.load();
        if (pid > 0) kill(pid, SIGKILL);
        if (pid < 0) {
            kill(-pid, SIGTERM);
            kill(-pid, SIGCONT);
        }
    }
}

void child_mark_ends_itself(const child_process& c) {
    for (std::atomic<pid_t>& slot : running) {
        pid_t was = c.pid;
        if (slot.compare_exchange_strong(was, -c.pid)) return;
    }
}

namespace {

// A file for a child's messages, gone once closed: in the temporary folder ($TMPDIR, else
// /tmp), or in /tmp when that one is full or missing.
std::FILE* messages_file() {
    const char* tmp = std::getenv("TMPDIR");
    for (const char* folder : {tmp && *tmp ? tmp : "/tmp", "/tmp"}) {
        const int fd = open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0) continue;
        if (std::FILE* f = fdopen(fd, "w+")) return f;
        close(fd);
    }
    return nullptr;
}

} // namespace

child_process child_spawn(const std::vector<std::string>& args, int* to_stdin, bool keep_messages,
                          int pass_fd, const std::vector<std::string>& env) {
    child_process c;
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int fds[2] = {-1, -1};
    if (to_stdin && pipe2(fds, O_CLOEXEC) != 0) return c;
    if (keep_messages) c.messages = messages_file();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (to_stdin)
        posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (c.messages)
        posix_spawn_file_actions_adddup2(&actions, fileno(c.messages), 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (pass_fd >= 0 && pass_fd != 3) posix_spawn_file_actions_adddup2(&actions, pass_fd, 3);
    // Only those above: an output file of ours left open in the child would keep it alive (and
    // writable) behind our back.
    posix_spawn_file_actions_addclosefrom_np(&actions, pass_fd >= 0 ? 4 : 3);
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    envp.push_back(nullptr);
    // Listed before a stop can miss it.
    int err = 0;
    {
        const tool_stops_held held;
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setsigmask(&attr, &held.before());
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
        err = posix_spawnp(&c.pid, argv[0], &actions, &attr, argv.data(), envp.data());
        posix_spawnattr_destroy(&attr);
        if (err == 0) note_running(c.pid);
    }
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) c.pid = -1;
    if (to_stdin) {
        close(fds[0]);
        if (c.pid < 0) {
            close(fds[1]);
        } else {
            // A larger pipe lets a whole row of frames wait for the encoder.
            (void)fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
            *to_stdin = fds[1];
        }
    }
    return c;
}

std::string child_signal_name(int signal) {
    const char* abbrev = sigabbrev_np(signal);
    if (!abbrev) return "signal " + std::to_string(signal);
    return std::string("SIG") + abbrev + " (" + strsignal(signal) + ")";
}

namespace {

// "[rawvideo @ 0x5581c0] Picture size 16384x16384 is invalid" without the brackets, which
// name the parts of the program and their addresses.
std::string without_context(std::string line) {
    while (line.size() > 1 && line[0] == '[') {
        const std::size_t close = line.find("] ");
        if (close == std::string::npos) break;
        line.erase(0, close + 2);
    }
    return line;
}

// Its distinct lines, joined: the first usually says why, the last what it gave up on.
std::string messages_of(std::FILE* messages) {
    std::rewind(messages);
    char line[512];
    std::vector<std::string> said;
    while (std::fgets(line, sizeof line, messages) && said.size() < 4) {
        std::string text = line;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        text = without_context(text);
        if (!text.empty() && std::find(said.begin(), said.end(), text) == said.end())
            said.push_back(text);
    }
    std::string result;
    for (const std::string& text : said) result += (result.empty() ? "" : "; ") + text;
    return result;
}

} // namespace

namespace {

bool wait_for(pid_t pid, int& status) {
    for (;;) {
        if (waitpid(pid, &status, 0) == pid) {
            note_ended(pid);
            return true;
        }
        if (errno != EINTR) return false;
    }
}

} // namespace

std::string child_wait(child_process& c) {
    int status = 0;
    std::string result;
    if (c.pid <= 0) {
        result = "it could not be started";
    } else if (!wait_for(c.pid, status)) {
        result = std::strerror(errno);
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        result = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                   : "killed by " + child_signal_name(WTERMSIG(status));
        if (c.messages) {
            const std::string said = messages_of(c.messages);
            if (!said.empty()) result = said;
        }
    }
    if (c.messages) std::fclose(c.messages);
    c = child_process{};
    return result;
}

bool child_write_all(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR && !tool_stop_pending()) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}
