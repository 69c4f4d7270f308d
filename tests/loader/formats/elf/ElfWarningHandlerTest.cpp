// The warnings of an ELF load reach the handler given to the ObjectLoader,
// with the file offset of what was wrong; without one they print as always.
#include "loader/core/LoaderTestSupport.h"
#include "loader/core/LoaderWarnings.h"

#include "ElfBuilder.h"

#include <vector>

using namespace loadertest;
using namespace elftest;

namespace {

class Recording : public pyx::LoaderWarningHandler {
public:
    void warning(const pyx::LoaderWarning& w) override { seen.push_back(w); }
    std::vector<pyx::LoaderWarning> seen;
};

// A .text section whose data runs 0x10 bytes past the end of the file, and
// a .note section header that claims 4 GB.
struct Malformed {
    std::string content;
    uint64_t textSize = 0;
    uint64_t noteHeader = 0;
};

Malformed malformedImage()
{
    Image img;
    img.secs.push_back(Sec{".text", 1, 6, 0x10000, std::string(0x40, 'x')});
    img.secs.push_back(Sec{".note", 7, 0, 0, "", 0, 0, 0, 0x100000000ull});
    Malformed m;
    m.content = img.build();
    const uint64_t textOffset = 0x40; // first data after the 64-byte header
    m.textSize = m.content.size() - textOffset + 0x10;
    img.put(m.content, img.shdr(1) + 32, m.textSize, 8);
    m.noteHeader = img.shdr(2);
    return m;
}

std::string cutWarning(const std::string& path, const Malformed& m)
{
    char line[400];
    std::snprintf(line, sizeof line,
                  "Warning: tried to read 0x%lx bytes from file '%s' at offset 0x00000040 while file is only 0x%08zx "
                  "bytes long (bytes successfully read: 0x%lx)!\n",
                  static_cast<unsigned long>(m.textSize), path.c_str(), m.content.size(),
                  static_cast<unsigned long>(m.textSize - 0x10));
    return line;
}

const std::string kLarge = "warning: large section (size=0x100000000 >= 4GB)\n";

TEST(ElfWarningHandler, ARecordingHandlerGetsEachWarningWithItsOffset)
{
    ScratchDir dir;
    const Malformed m = malformedImage();
    const std::string path = dir.write("cut.elf", m.content);
    ASSERT_EQ(m.content.substr(0x40, 0x40), std::string(0x40, 'x')) << "the builder moved .text";

    RecordingClient client;
    ObjectLoader loader(nullptr, &client);
    Recording handler;
    loader.setWarningHandler(&handler);
    const std::string out = captureStdout([&] { loader.loadFile(path); });
    EXPECT_EQ(out, "");

    const pyx::LoaderWarning* cut = nullptr;
    size_t large = 0;
    for (const pyx::LoaderWarning& w : handler.seen) {
        EXPECT_EQ(w.stream, pyx::LoaderStream::Out);
        EXPECT_TRUE(w.hasOffset) << w.text;
        if (w.text == kLarge) {
            EXPECT_EQ(w.offset, m.noteHeader);
            ++large;
        } else {
            cut = &w;
        }
    }
    EXPECT_EQ(large, 2u); // the header is read in both passes
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(cut->text, cutWarning(path, m));
    EXPECT_EQ(cut->offset, 0x40u);
    EXPECT_EQ(handler.seen.size(), 3u);

    // The handler is current only while the loader loads.
    EXPECT_EQ(&pyx::currentLoaderWarningHandler(), &pyx::defaultLoaderWarningHandler());
}

TEST(ElfWarningHandler, WithoutAHandlerTheWarningsPrintUnchanged)
{
    ScratchDir dir;
    const Malformed m = malformedImage();
    const std::string path = dir.write("cut.elf", m.content);
    RecordingClient client;
    ObjectLoader loader(nullptr, &client);
    const std::string out = captureStdout([&] { loader.loadFile(path); });
    EXPECT_EQ(out, kLarge + cutWarning(path, m) + kLarge);
}

} // namespace
