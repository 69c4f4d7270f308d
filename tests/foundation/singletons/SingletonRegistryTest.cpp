// The singleton registry shared by library copies in one process, and its published address.
#include "foundation/singletons/KVSingletonRegistry.h"
#include "foundation/singletons/ProcessSingletons.h"
#include "foundation/singletons/WildcardPattern.h"

#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using Result = pyxtest::CommandResult;

Result run(const std::string& cmd) { return pyxtest::runCommand(cmd, true); }

// The program's path is quoted for the shell; args is appended as it is, so callers quote their
// own paths and values.
std::string host(const std::string& args) { return std::string("'") + PYX_SINGLETON_HOST + "' " + args; }

} // namespace

TEST(SingletonRegistry, TwoCopiesOfTheLibraryShareOneRegistry)
{
    // mkdtemp replaces the six X characters in place, which is why the template is a writable
    // array.
    char tmpl[] = "/tmp/pyx-copies-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const Result r = run(host(std::string("two-copies '") + PYX_SHARED_LIBRARY + "' " + tmpl));
    // The directory is removed before the first check, so a failing run leaves nothing behind.
    fs::remove_all(tmpl);
    ASSERT_EQ(r.status, 0) << r.output;
    // The entry count of 2 stands for one shared EnvMutex entry referenced by both copies, where
    // separate registries would show 1.
    for (const char* line : {"same-registry=1", "adoption-adds=1", "same-envmutex=1", "same-glmutex=1",
                             "envmutex-entry-count=2", "find-gives-first=1", "published=1"})
        EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
}

TEST(SingletonRegistry, TwoCopiesShareOneProcessRecord)
{
    char tmpl[] = "/tmp/pyx-copies-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const Result r = run(host(std::string("global-data '") + PYX_SHARED_LIBRARY + "' " + tmpl));
    fs::remove_all(tmpl);
    ASSERT_EQ(r.status, 0) << r.output;
    // A single process entry and a count of 2 show that the second copy found the first one's
    // record instead of making its own.
    for (const char* line : {"same-global-data=1", "own-process-entries=1", "GlobalData size=56 count=2"})
        EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
}

TEST(SingletonRegistry, MalformedPublishedPointerEndsTheProcess)
{
    // "0x0" parses but is null, "0x1234zz" starts like a valid address and must not be accepted
    // for its prefix, and "(nil)" is how glibc prints a null pointer.
    for (const char* text : {"0x0", "garbage", "0x1234zz", "(nil)"}) {
        const Result r = run(host(std::string("preset '") + PYX_SHARED_LIBRARY + "' '" + text + "'"));
        EXPECT_EQ(r.status, 1) << text << ": " << r.output;
        EXPECT_NE(r.output.find("ERROR: Invalid environment var KV_SINGLETON_REGISTRY_"), std::string::npos)
            << r.output;
        EXPECT_NE(r.output.find(std::string(" value: ") + text), std::string::npos) << r.output;
        // The host never reports the library as loaded, so the process ended while loading it.
        EXPECT_EQ(r.output.find("loaded"), std::string::npos) << r.output;
    }
}

TEST(SingletonRegistry, ForeignOrUnreadableBlockIsReplaced)
{
    // Here the published text is a well-formed address, but what lies there is no usable registry.
    // That leads to a new registry being published instead of ending the process.
    for (const char* mode : {"block95", "unreadable"}) {
        const Result r = run(host(std::string(mode) + " '" + PYX_SHARED_LIBRARY + "'"));
        ASSERT_EQ(r.status, 0) << mode << ": " << r.output;
        EXPECT_NE(r.output.find("replaced=1"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("published-is-new=1"), std::string::npos) << r.output;
        // Memory that cannot be read has no content to compare, so this check applies to the
        // readable block alone.
        if (std::string(mode) == "block95") {
            EXPECT_NE(r.output.find("block-untouched=1"), std::string::npos) << r.output;
        }
    }
}

TEST(SingletonRegistry, ThisCopyPublishesItsRegistry)
{
    KVSingletonRegistry* r = KVSingletonRegistry::instance();
    ASSERT_NE(r, nullptr);
    const char* text = getenv(KVSingletonRegistry::variableName().c_str());
    ASSERT_NE(text, nullptr);
    char expected[32];
    // The registry publishes its address as text, and the comparison is exact, so the same %p
    // format is needed here.
    std::snprintf(expected, sizeof expected, "%p", static_cast<void*>(r));
    EXPECT_STREQ(text, expected);
    // The key is the type name as the Itanium C++ ABI encodes it, the length followed by the name:
    // EnvMutex has 8 letters, GLMutex 7.
    EXPECT_EQ(KVSingletonRegistry::find("8EnvMutex", false), EnvMutex::instance());
    EXPECT_EQ(KVSingletonRegistry::find("7GLMutex", false), GLMutex::instance());
}

TEST(SingletonRegistry, AddFindAndRelease)
{
    KVSingletonRegistry* r = KVSingletonRegistry::instance();
    // Other objects already hold references, so the checks below are relative to this starting
    // count.
    const uint64_t count = r->refCount.load();
    EXPECT_FALSE(KVSingletonRegistry::release("never-added"));
    EXPECT_EQ(r->refCount.load(), count);

    int a = 1, b = 2;
    KVSingletonRegistry::add("test-object", &a);
    // Passing true counts a reference: add gives 1 and this find makes it 2. Passing false only
    // looks.
    EXPECT_EQ(KVSingletonRegistry::find("test-object", true), &a);
    EXPECT_EQ(r->entries.at("test-object").count, 2u);
    KVSingletonRegistry::add("test-object", &b); // replaces and resets the count
    EXPECT_EQ(r->entries.at("test-object").count, 1u);
    EXPECT_EQ(KVSingletonRegistry::find("test-object", false), &b);
    // The replacement started at 1 and the lookup with false added nothing, so one release is
    // enough to remove the name.
    EXPECT_TRUE(KVSingletonRegistry::release("test-object"));
    EXPECT_EQ(KVSingletonRegistry::find("test-object", false), nullptr);
    // each add counts a reference for its entry, the replacing one too, and
    // the one release of the name gives back one of them
    EXPECT_EQ(r->refCount.load(), count + 1);
    KVSingletonRegistry::add("other-object", &a);
    EXPECT_EQ(r->refCount.load(), count + 2);
    EXPECT_TRUE(KVSingletonRegistry::release("other-object"));
    // For an object added once, add and release cancel out, and the total returns from count + 2
    // to count + 1.
    EXPECT_EQ(r->refCount.load(), count + 1);
}

TEST(WildcardPattern, ReducesReferencesToTheirNames)
{
    const std::regex& re = vq::wildcard_reference_pattern();
    EXPECT_TRUE(std::regex_search("cpu$<n>.freq", re));
    // The dollar sign is part of the reference, so plain angle brackets are left alone.
    EXPECT_FALSE(std::regex_search("cpu<n>.freq", re));
    // A match must end at the nearest '>'. One that ran on to the last would swallow ".b" between
    // the two references, while the expected text keeps it.
    EXPECT_EQ(std::regex_replace(std::string("a$<x>.b$<yy>"), re, vq::wildcard_reference_format), "ax.byy");
}
