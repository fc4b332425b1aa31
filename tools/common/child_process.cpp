#include "common/child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

extern char** environ;

child_process child_spawn(const std::vector<std::string>& args, int* to_stdin, bool keep_messages,
                          int pass_fd) {
    child_process c;
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int fds[2] = {-1, -1};
    if (to_stdin && pipe2(fds, O_CLOEXEC) != 0) return c;
    if (keep_messages) c.messages = std::tmpfile();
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
    const int err = posix_spawnp(&c.pid, argv[0], &actions, nullptr, argv.data(), environ);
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

std::string child_wait(child_process& c) {
    int status = 0;
    std::string result;
    if (c.pid <= 0) {
        result = "it could not be started";
    } else if (waitpid(c.pid, &status, 0) != c.pid) {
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
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}
