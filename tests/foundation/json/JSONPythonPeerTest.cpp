// Documents made by Python's json module read with our reader, written back
// compact, pretty and in checkpoint form, and loaded again by Python.
#include "foundation/json/JSONReader.h"
#include "foundation/json/JSONWriter.h"
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

const std::string kPython = "/usr/bin/python3";
const std::string kPeer = std::string(PYX_TEST_SOURCE_DIR) + "/tests/peers/json_peer.py";

// Returns the command's exit code, or -1 if the shell could not be started or was ended by a
// signal, so comparing with 0 covers every failure.
int run(const std::string& command)
{
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A failed ASSERT leaves only this function; the caller's loop goes on with the next file.
void writeWith(vq::JSONStreamWriter& w, const vq::JSONValue& v, const fs::path& file)
{
    std::ofstream out(file, std::ios::binary);
    w.write(out, v);
    out << '\n';
    ASSERT_TRUE(out.good()) << file;
}

TEST(JSONPythonPeer, RoundTripsThroughPythonJson)
{
    if (!fs::exists(kPython))
        FAIL() << kPython << " is not installed (scripts/install-deps installs it)";
    // mkdtemp replaces the six X characters in place, so it needs a writable string, and dir can
    // be taken from tmpl only afterwards.
    std::string tmpl = (fs::temp_directory_path() / "pyx-json-peer-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    const fs::path dir = tmpl;
    ASSERT_EQ(run(kPython + " " + pyxtest::shellQuote(kPeer) + " generate " + pyxtest::shellQuote(dir.string()) +
                  " 60 20261231"),
              0);

    unsigned docs = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        // The loop writes its output into the directory it is walking; this test keeps those files
        // from being read as input.
        if (entry.path().extension() != ".json")
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        vq::JSONStreamReader reader(in);
        vq::JSONValue value;
        ASSERT_TRUE(reader.parseDocument(value, false)) << entry.path() << "\n" << reader.errors();
        // For doc_7.json the stem is doc_7, which gives the output names that the peer looks for.
        const fs::path stem = dir / entry.path().stem();
        vq::JSONStreamWriter compact(false, false), pretty(false, true);
        vq::JSONCheckpointWriter checkpoint(false, true);
        writeWith(compact, value, stem.string() + ".compact");
        writeWith(pretty, value, stem.string() + ".pretty");
        writeWith(checkpoint, value, stem.string() + ".checkpoint");
        ++docs;
    }
    // Must match the 60 passed to generate; it also catches a directory without documents, where
    // the loop would check nothing.
    EXPECT_EQ(docs, 60u);
    // the peer compares doc_N.compact, doc_N.pretty and doc_N.checkpoint with doc_N.json
    EXPECT_EQ(run(kPython + " " + pyxtest::shellQuote(kPeer) + " compare " + pyxtest::shellQuote(dir.string())), 0);

    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() == ".pretty") {
            EXPECT_EQ(run(kPython + " -m json.tool " + pyxtest::shellQuote(entry.path().string()) + " > /dev/null"), 0)
                << entry.path();
        }
    }
    // Reached only if no ASSERT in this function failed; otherwise the directory stays.
    fs::remove_all(dir);
}

} // namespace
