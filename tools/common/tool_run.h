#pragma once

// What every tool does the same way: its start (standard descriptors, stop signals), the
// temporary files a stop removes, and the command-line rules for help and output names.

#include <signal.h>

#include <string>

// First thing in main. Opens /dev/null on any of descriptors 0 to 2 that are closed. Catches
// every signal whose default is to end the process (INT, TERM, HUP, PIPE, QUIT, ALRM, USR1,
// USR2, XCPU, VTALRM, PROF), unless the tool was started with one ignored: the handler removes
// the registered temporary files, says "NAME: stopped by SIGINT (interrupt)" on standard error
// and ends the process by the same signal with its default action (exit status 128 + signal
// to a shell; a core dump for SIGQUIT). Ignores SIGXFSZ, so that a write past a file-size
// limit fails with its reason.
void tool_start(const char* name);

// Puts path on the list that a stop removes: the slot, or -1 when the list is full or the
// path too long (the file is then left behind by a stop, nothing worse). output_file does
// this for its own temporary files; a tool adds what it makes otherwise (a child's output).
int tool_temp_add(const char* path);
// Takes slot off the list (after the file was renamed into place or removed); -1 is ignored.
void tool_temp_drop(int slot);

// Holds the stop signals back while it lives, so that a file made and put on the list within
// its scope is never left between the two by a stop; a stop that came meanwhile is taken when
// it ends.
class tool_stops_held {
  public:
    tool_stops_held();
    ~tool_stops_held();
    tool_stops_held(const tool_stops_held&) = delete;
    tool_stops_held& operator=(const tool_stops_held&) = delete;
    // The mask before, for a program started meanwhile, which would inherit the held one.
    const sigset_t& before() const { return before_; }

  private:
    sigset_t before_;
};

// Called first by the stop handler with the signal number, for what the list cannot do (a tool
// that ends its children). Must be async-signal-safe. Null for none.
void tool_on_stop(void (*hook)(int signal));

// For a tool that ends its threads and children itself and says what is left: a stop signal
// then runs the hook and sets what tool_stop_pending returns (a blocked call returns EINTR);
// the tool ends by tool_stop_end. A tool that has not within a second is ended as above, the
// line completed by what_is_left (when given; called on an ordinary thread).
void tool_stop_on_own(std::string (*what_is_left)() = nullptr);
int tool_stop_pending(); // the signal, or 0
// Removes the listed files, says "NAME: stopped by WORDS" and `more`, and ends the process
// by the signal.
[[noreturn]] void tool_stop_end(int signal, const char* more);

// The words for a stop signal in the stop line, "SIGINT (interrupt)"; "a signal" for others.
// For a tool that stops on its own handler (capture ends its threads and children first).
const char* tool_stop_words(int signal);

// "--help" or "-h".
bool tool_is_help(const char* arg);

// Whether name may be taken as the name of an output file: a name that begins with '-' is
// refused (it is a mistyped option far more often than a file; ./-name writes one). 1 when it
// may; 0 after saying why on standard error as "TOOL: ..." (the caller exits with status 2).
int tool_output_name_ok(const char* tool, const char* name);
