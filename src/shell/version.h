#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// The release's version, from the build (project(... VERSION) in CMakeLists.txt).
extern const char* const zarimo_version;

// The POSIX checksum of a file's bytes (what `cksum FILE` prints first), as the song's
// fingerprint in --version: 0 and false when the file cannot be read.
bool version_cksum(const char* path, std::uint32_t& sum, std::uint64_t& bytes);

// Prints "PROGRAM VERSION" and the song read (its path, size and checksum, computed now from
// the file, so that a changed song shows) on standard output; 0, the exit status.
int version_print(const char* program, std::FILE* out = stdout);
