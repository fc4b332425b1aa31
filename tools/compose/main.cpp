// compose OUT.mod: writes the demo's module. The same bytes on every run and every machine.
// The file is complete or absent: a full disk leaves the old one, or none, in place.

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/output_file.h"
#include "common/tool_run.h"
#include "pattern.h"
#include "song.h"

namespace {

constexpr char usage[] = "usage: compose OUT.mod\n";

} // namespace

int main(int argc, char** argv) {
    tool_start("compose");
    if (argc == 2 && tool_is_help(argv[1])) {
        std::printf("%s"
                    "Writes the demo's module to OUT.mod: the same bytes on every run. The file\n"
                    "is complete or absent; a name that begins with '-' is written as ./-name.\n",
                    usage);
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "%s", usage);
        return 2;
    }
    if (!tool_output_name_ok("compose", argv[1])) return 2;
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
