// The ObjectLoader's warning handler over the text formats and the
// environment parameters: each warning reaches it with its stream and
// without an offset (the texts name the line), and nothing is printed.
#include "loader/core/LoaderTestSupport.h"
#include "loader/core/LoaderWarnings.h"

#include <vector>

using namespace loadertest;

namespace {

class Recording : public pyx::LoaderWarningHandler {
public:
    void warning(const pyx::LoaderWarning& w) override { seen.push_back(w); }
    std::vector<pyx::LoaderWarning> seen;
};

struct Case {
    const char* fileName;
    const char* content;
    const char* parameters; // OBJECT_LOADER_PARAMETERS, or null
    pyx::LoaderStream stream;
    const char* text; // after "<path>" unless it starts with "Error"
};

const Case kCases[] = {
    {"a.hex", ":0100000011EF\n", nullptr, pyx::LoaderStream::Out,
     ":1: warning: checksum error in Intel-Hex file, should be zero instead of 0x01.\n"},
    {"b.hex", ":0100000011EE\nplain text\n", nullptr, pyx::LoaderStream::Out,
     ":2: warning: ignoring line in Intel-Hex formated file:\nplain text\n"},
    {"c.srec", "S1040000AA51\nplain text\n", nullptr, pyx::LoaderStream::Out,
     ":2: warning: ignoring non-S-Record line:\nplain text\n"},
    {"d.hex", ":0100000011EE\n", "nosuch=1", pyx::LoaderStream::Err,
     "Error setting parameter from environment variable OBJECT_LOADER_PARAMETERS:\n"
     "ObjectLoader::setLoaderParameter: unknown loader parameter 'nosuch'!\n"},
};

TEST(ObjectLoaderWarningHandler, TextFormatAndParameterWarningsReachTheHandler)
{
    ScopedEnv noVerbose{"OBJECT_LOADER_VERBOSE", nullptr};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.fileName);
        ScopedEnv parameters{"OBJECT_LOADER_PARAMETERS", c.parameters};
        ScratchDir dir;
        const std::string path = dir.write(c.fileName, c.content);
        RecordingClient client;
        ObjectLoader loader(nullptr, &client);
        Recording handler;
        loader.setWarningHandler(&handler);
        std::string out;
        const std::string err = captureStderr([&] { out = captureStdout([&] { loader.loadFile(path); }); });
        EXPECT_EQ(out, "");
        EXPECT_EQ(err, "");
        ASSERT_EQ(handler.seen.size(), 1u);
        const std::string expected = std::string(c.text).rfind("Error", 0) == 0 ? std::string(c.text) : path + c.text;
        EXPECT_EQ(handler.seen[0].text, expected);
        EXPECT_EQ(handler.seen[0].stream, c.stream);
        EXPECT_FALSE(handler.seen[0].hasOffset);

        // The same load without a handler prints that text on that stream.
        RecordingClient plainClient;
        ObjectLoader plain(nullptr, &plainClient);
        std::string plainOut;
        const std::string plainErr = captureStderr([&] { plainOut = captureStdout([&] { plain.loadFile(path); }); });
        EXPECT_EQ(c.stream == pyx::LoaderStream::Out ? plainOut : plainErr, expected);
        EXPECT_EQ(c.stream == pyx::LoaderStream::Out ? plainErr : plainOut, "");
    }
}

} // namespace
