#pragma once

// Output files that are either complete or absent. A regular file (or a new path) is written
// to a temporary file beside it, synced, and renamed into place only when every byte was
// written; a symbolic link is followed, so the link stays and its target is replaced. The
// replacement keeps the old file's mode, owner and extended attributes. Everything is decided
// when the file is opened, so that a result that could not be put in place is refused before
// the work is done:
// - a target nobody may write (mode 0444 and the like) is refused, not replaced;
// - where a rename cannot keep what the target is, the bytes go into the target itself: a file
//   with more than one name (hard links), one whose owner this user cannot give the new file,
//   one in a folder that does not let this user replace it (read-only, or sticky and not ours);
//   such a file is incomplete after a failure;
// - a pipe, a device, a socket and an open descriptor named as /dev/stdout, /dev/stderr,
//   /dev/fd/N or /proc/self/fd/N are written straight into, never truncated (a descriptor
//   opened for appending goes on appending) and never removed.
// A temporary file is on tool_run's list, so a stop by a signal removes it. None of the
// descriptors is inherited by a program the tool starts.

#include <cstdio>
#include <string>

struct output_file {
    std::FILE* file = nullptr;       // open for writing between output_open and commit/abandon
    std::string target;              // the path as given, for messages
    std::string final_path;          // where the data ends up (a link's target)
    std::string temp_path;           // empty when writing in place
    int temp_slot = -1;              // the temporary file's entry in tool_run's list
    bool truncate_at_commit = false; // a regular file written in place: cut at its new end
};

// Opens path for writing. 1 on success; 0 with output_error set when it cannot be opened or
// its result could not be put in place.
int output_open(output_file& out, const char* path);

// Flushes and closes the file, then renames the temporary file into place. 1 when the whole
// file is in place; 0 with output_error set, and the temporary file removed.
int output_commit(output_file& out);

// Closes the file and removes the temporary file, if any; a target written in place stays
// as far as it got.
void output_abandon(output_file& out);

// "PATH: reason" of the last failure of the functions above.
const char* output_error();

// Where output_open puts the bytes for path: a link's target (which need not exist yet, as the
// output would create it), else path itself.
std::string output_path_of(const char* path);

// The folder of path: "." for a bare name, "/" for one in the root.
std::string output_folder_of(const std::string& path);
