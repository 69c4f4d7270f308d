// Loader warning handlers: the printing default writes exactly the text on
// its stream, scoped handlers nest per thread, and each warning keeps its
// stream and offset.
#include "loader/core/LoaderWarnings.h"

#include "loader/core/LoaderTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using pyx::LoaderStream;
using pyx::LoaderWarning;

// Keeps a copy of each warning instead of printing it, so a test can check stream, offset and text
// after the warning call has returned. It does not make itself current: a test either passes it to
// the warn functions directly or installs it through a ScopedLoaderWarningHandler.
class Recording : public pyx::LoaderWarningHandler {
public:
    void warning(const LoaderWarning& w) override { seen.push_back(w); }
    std::vector<LoaderWarning> seen;
};

TEST(LoaderWarningsTest, DefaultPrintsExactlyTheTextOnItsStream)
{
    pyx::LoaderWarningHandler& printing = pyx::defaultLoaderWarningHandler();
    std::string err;
    const std::string out = loadertest::captureStdout([&] {
        err = loadertest::captureStderr([&] {
            // The offset argument 0x40 is not part of the output; the "0x40" expected below comes
            // from the format's own %x.
            pyx::loaderWarnAt(printing, LoaderStream::Out, 0x40, "w: %s at 0x%x\n", "cut", 0x40u);
            pyx::loaderWarn(printing, LoaderStream::Err, "no newline %d", 7);
            // An empty text must add no bytes, not even a newline, so the expected output stays
            // that of the first call.
            pyx::loaderWarn(printing, LoaderStream::Out, "%s", "");
        });
    });
    EXPECT_EQ(out, "w: cut at 0x40\n");
    EXPECT_EQ(err, "no newline 7");
}

TEST(LoaderWarningsTest, WarningsKeepStreamOffsetAndWholeText)
{
    Recording r;
    const std::string longText(3000, 'x');
    // The offset needs 33 bits; cut to 32 it would come back as 0x23456789.
    pyx::loaderWarnAt(r, LoaderStream::Out, 0x123456789ull, "at %s\n", "here");
    pyx::loaderWarn(r, LoaderStream::Err, "%s", longText.c_str());
    ASSERT_EQ(r.seen.size(), 2u);
    EXPECT_EQ(r.seen[0].stream, LoaderStream::Out);
    EXPECT_TRUE(r.seen[0].hasOffset);
    EXPECT_EQ(r.seen[0].offset, 0x123456789ull);
    EXPECT_EQ(r.seen[0].text, "at here\n");
    EXPECT_EQ(r.seen[1].stream, LoaderStream::Err);
    EXPECT_FALSE(r.seen[1].hasOffset);
    EXPECT_EQ(r.seen[1].text, longText);
}

TEST(LoaderWarningsTest, ScopedHandlersNestAndRestore)
{
    Recording outer, inner;
    // Also a precondition: a handler left current on this thread by an earlier test would break
    // the checks below.
    EXPECT_EQ(&pyx::currentLoaderWarningHandler(), &pyx::defaultLoaderWarningHandler());
    {
        pyx::ScopedLoaderWarningHandler a(&outer);
        EXPECT_EQ(&pyx::currentLoaderWarningHandler(), &outer);
        {
            pyx::ScopedLoaderWarningHandler b(&inner);
            EXPECT_EQ(&pyx::currentLoaderWarningHandler(), &inner);
            {
                // No handler given: the one around stays current.
                pyx::ScopedLoaderWarningHandler c(nullptr);
                EXPECT_EQ(&pyx::currentLoaderWarningHandler(), &inner);
            }
            // The end of the null scope must leave the inner handler in place too, not put back an
            // older one.
            EXPECT_EQ(&pyx::currentLoaderWarningHandler(), &inner);
        }
        EXPECT_EQ(&pyx::currentLoaderWarningHandler(), &outer);
    }
    EXPECT_EQ(&pyx::currentLoaderWarningHandler(), &pyx::defaultLoaderWarningHandler());
}

TEST(LoaderWarningsTest, TheCurrentHandlerBelongsToOneThread)
{
    Recording mine;
    pyx::ScopedLoaderWarningHandler scope(&mine);
    pyx::LoaderWarningHandler* other = nullptr;
    std::thread t([&] { other = &pyx::currentLoaderWarningHandler(); });
    // The join orders the other thread's write to the pointer before the read below.
    t.join();
    EXPECT_EQ(other, &pyx::defaultLoaderWarningHandler());
    EXPECT_EQ(&pyx::currentLoaderWarningHandler(), &mine);
}

} // namespace
