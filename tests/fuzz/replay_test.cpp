// Every input the fuzzer kept or crashed on, played again under the sanitizers of this build.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// Defined in module_fuzz.cpp and called here directly, one file at a time.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fs = std::filesystem;

namespace {

// A missing folder gives an empty list, so its test passes with nothing to replay; names starting
// with a dot are skipped.
std::vector<fs::path> inputs_in(const char* dir) {
    std::vector<fs::path> files;
    if (fs::exists(dir))
        for (const auto& e : fs::directory_iterator(dir))
            if (e.is_regular_file() && e.path().filename().string()[0] != '.')
                files.push_back(e.path());
    // Directory order is unspecified; sorting makes runs repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

void replay(const char* dir) {
    for (const fs::path& p : inputs_in(dir)) {
        SCOPED_TRACE(p.filename().string());
        std::ifstream in(p, std::ios::binary);
        std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                        std::istreambuf_iterator<char>()};
        // The target returns 0 for rejected images as well, so what this really catches is a crash
        // or a sanitizer report.
        EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
    }
}

TEST(FuzzReplay, crashes) {
    replay(FUZZ_CRASHES_DIR);
}
TEST(FuzzReplay, corpus) {
    replay(FUZZ_CORPUS_DIR);
}

} // namespace
