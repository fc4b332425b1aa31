// compose OUT.mod: writes the demo's module. The same bytes on every run and every machine.
// The file is complete or absent: a full disk leaves the old one, or none, in place.

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/output_file.h"
#include "pattern.h"
#include "song.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: compose OUT.mod\n");
        return 2;
    }
    std::vector<std::uint8_t> bytes = module_bytes(compose_song());
    output_file out;
    if (!output_open(out, argv[1])) {
        std::fprintf(stderr, "compose: cannot write %s\n", output_error());
        return 1;
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), out.file) != bytes.size()) {
        const int error = errno;
        output_abandon(out);
        std::fprintf(stderr, "compose: cannot write %s: %s\n", argv[1], std::strerror(error));
        return 1;
    }
    if (!output_commit(out)) {
        std::fprintf(stderr, "compose: cannot write %s\n", output_error());
        return 1;
    }
    return 0;
}
