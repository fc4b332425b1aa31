// compose OUT.mod: writes the demo's module. The same bytes on every run and every machine.

#include <cstdio>

#include "pattern.h"
#include "song.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: compose OUT.mod\n");
        return 2;
    }
    std::vector<std::uint8_t> bytes = module_bytes(compose_song());
    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out) {
        std::fprintf(stderr, "compose: cannot write %s\n", argv[1]);
        return 1;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    ok = std::fclose(out) == 0 && ok;
    if (!ok) std::fprintf(stderr, "compose: cannot write %s\n", argv[1]);
    return ok ? 0 : 1;
}
