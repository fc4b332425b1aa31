// The tools' JPEG reader: every refusal names the file and the real reason, and a header that
// claims a huge picture is refused before its pixels are allocated.

#include "common/jpeg_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/scratch_dir.h"

namespace {

// Builds a small valid JPEG in memory, patches the size in its header or damages its bytes, and
// feeds each variant to read_jpeg through a scratch file. Refused files must return 0 and leave a
// message in jpeg_error; the unpatched picture, read last, shows that the refusals come from the
// damage.
std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A 16 x 16 picture, then its bytes with the header's size changed (SOF0: height, width).
std::string picture_claiming(int width, int height) {
    scratch_dir dir("jpeg-file");
    const std::string path = dir.file("p.jpg");
    if (!write_jpeg(path, std::vector<std::uint8_t>(16 * 16 * 3, 128), 16, 16, 90)) return "";
    std::string bytes = read_all(path);
    // The marker's two bytes are followed by a two-byte length and one precision byte, so height
    // starts at offset 5 and width at 7.
    const std::size_t sof = bytes.find("\xFF\xC0");
    if (sof == std::string::npos) return "";
    // Sizes are stored high byte first: 20000 is 0x4E20, written as 0x4E then 0x20.
    bytes[sof + 5] = static_cast<char>(height >> 8);
    bytes[sof + 6] = static_cast<char>(height);
    bytes[sof + 7] = static_cast<char>(width >> 8);
    bytes[sof + 8] = static_cast<char>(width);
    return bytes;
}

} // namespace

TEST(JpegFile, refusals_name_the_file_and_the_reason) {
    scratch_dir dir("jpeg-file");
    const std::string good = picture_claiming(16, 16);
    // The cut.jpg case halves these bytes, so an empty picture has to end the test here.
    ASSERT_FALSE(good.empty());
    struct refusal {
        std::string name, bytes, reason;
    } const cases[] = {
        {"huge.jpg", picture_claiming(20000, 20000),
         "20000 x 20000 pixels, larger than the 16384 x 16384"},
        {"wide.jpg", picture_claiming(65500, 65500), "65500 x 65500 pixels, larger than"},
        {"text.jpg", "this is no picture at all", "Not a JPEG file: starts with 0x74 0x68"},
        {"cut.jpg", good.substr(0, good.size() / 2), "Premature end of JPEG file"},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write(c.name, c.bytes);
        std::vector<std::uint8_t> rgb;
        int width = 0, height = 0;
        EXPECT_EQ(read_jpeg(path, rgb, width, height), 0);
        // rfind with position 0 matches only at the start, making this a prefix test that leaves
        // the message's tail free.
        EXPECT_EQ(std::string(jpeg_error()).rfind(path + ": " + c.reason, 0), 0u) << jpeg_error();
        if (c.name == "huge.jpg" || c.name == "wide.jpg") {
            EXPECT_TRUE(rgb.empty()) << "allocated for a picture it refused";
        }
    }
    std::vector<std::uint8_t> rgb;
    int width = 0, height = 0;
    EXPECT_EQ(read_jpeg(dir.write("good.jpg", good), rgb, width, height), 1) << jpeg_error();
    EXPECT_EQ(width, 16);
}
