#pragma once

// Where the demo's files are. The code names them "data/NAME"; they are read from the working
// folder's data/ when it has one (a checkout, as always), else from the data/ installed beside
// the program (PREFIX/share/zarimo/data for PREFIX/bin/zarimo, an unpacked archive the same),
// else from the working folder's data/ again, so that what is missing is named as before.

// The file to open for path ("data/NAME"): path itself, or the installed file's path, which
// lasts as long as the process. Not for the sound thread (it may allocate once a name).
const char* data_path(const char* path);

// The folder data_path reads from: "data" or the installed data/ folder's path.
const char* data_folder();
