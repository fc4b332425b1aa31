#pragma once

// Child programs run without a shell: started with posix_spawnp, fed through a pipe, and
// waited for with their last words kept for the message when they fail.

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

struct child_process {
    pid_t pid = -1;                // -1 when it could not be started, or once waited for
    std::FILE* messages = nullptr; // its standard error, read once it has ended
};

// Starts args[0] (looked up in PATH) with args. Its standard input is a pipe whose writing end
// goes to *to_stdin when to_stdin is given, else /dev/null; its output goes to /dev/null and its
// messages to a temporary file when keep_messages is set, else to /dev/null. pass_fd, when
// given, becomes its descriptor 3. It inherits no other descriptor. env adds NAME=VALUE entries
// to its environment. The child is on the list that child_stop_all ends.
child_process child_spawn(const std::vector<std::string>& args, int* to_stdin, bool keep_messages,
                          int pass_fd = -1, const std::vector<std::string>& env = {});

// Ends every child started and not yet waited for: those with a handler of their own (another
// tool's process) by SIGTERM, woken should they be stopped; the others (the encoder, whose
// output is ours to remove) by SIGKILL. Async-signal-safe, for a stop handler.
void child_stop_all(int signal);
// Marks c as a child that ends itself on SIGTERM (and removes what it made).
void child_mark_ends_itself(const child_process& c);

// Waits for the child; "" when it ended with status 0, else what it wrote (its first few
// distinct lines, joined by "; "), or how it ended.
std::string child_wait(child_process& c);

// Writes all of data to fd (a child's pipe), through short writes and interruptions but those
// of a stop (tool_stop_pending). false when a write fails, with errno set.
bool child_write_all(int fd, const unsigned char* data, std::size_t size);

// "SIGXFSZ (File size limit exceeded)".
std::string child_signal_name(int signal);
