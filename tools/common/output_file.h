#pragma once

// Output files that are either complete or absent. A regular file (or a new path) is written
// to a temporary file beside it and renamed into place only when every byte was written; a
// symbolic link is followed, so the link stays and its target is replaced. Anything that is
// not a regular file (a device, a pipe) is written in place and never removed.

#include <cstdio>
#include <string>

struct output_file {
    std::FILE* file = nullptr; // open for writing between output_open and commit/abandon
    std::string target;        // the path as given, for messages
    std::string final_path;    // where the data ends up (a link's target)
    std::string temp_path;     // empty when writing in place
};

// Opens path for writing. 1 on success; 0 with output_error set when it cannot be opened.
int output_open(output_file& out, const char* path);

// Flushes and closes the file, then renames the temporary file into place. 1 when the whole
// file is in place; 0 with output_error set, and the temporary file removed.
int output_commit(output_file& out);

// Closes the file and removes the temporary file, if any; the target is left as it was.
void output_abandon(output_file& out);

// "PATH: reason" of the last failure of the functions above.
const char* output_error();
