// Saves and restores through a checkpoint directory's record of its saves:
// a restore never takes streams of two saves, or of a save that did not
// finish, without saying so.
#include "foundation/checkpoint/CheckpointDirectory.h"
#include "foundation/checkpoint/PYXStreamInterface.h"
#include "support/TextCheckpoint.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using cp::CheckpointDirectory;
using Mode = CheckpointDirectory::Mode;
using Scope = CheckpointDirectory::Scope;
using pyxtest::TextCheckpoint;

// Gives each test its own directory, with helpers that save and restore named objects the way a
// whole run would.
class RecordDir : public testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = (fs::temp_directory_path() / "pyx-cp-record-XXXXXX").string();
        // mkdtemp() writes the final name over the XXXXXX, so it needs the string's own writable
        // buffer.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }

    // An object with two streams: "core0 x" gives "core0 x a" in stream a and "core0 x b" in
    // stream b. The text therefore tells which save a restored stream came from.
    static TextCheckpoint object(const std::string& text)
    {
        TextCheckpoint c;
        c.state = {{"a", text + " a"}, {"b", text + " b"}};
        return c;
    }
    // One whole save of the objects named, each holding its name and tag.
    void saveWhole(const std::vector<std::string>& names, const std::string& tag)
    {
        CheckpointDirectory d(dir, Mode::Save, Scope::Whole);
        // A failed ASSERT leaves only this helper; the calling test goes on and has to notice
        // through its own checks.
        ASSERT_TRUE(d.begin()) << d.error();
        for (const std::string& n : names) {
            TextCheckpoint c = object(n + " " + tag);
            ASSERT_TRUE(d.run(&c, n)) << d.error();
        }
        // Only end() makes the save count as finished; leaving the scope does not.
        ASSERT_TRUE(d.end()) << d.error();
    }
    // What one restore gave. If begun is false, errors holds just the message of begin().
    struct Outcome {
        bool begun = false;
        std::vector<std::string> restored;
        std::vector<std::string> errors;
        std::vector<std::string> warnings;
        std::map<std::string, std::string> state;
    };
    // Tries every name even after one has failed, so a test can see which objects are refused and
    // which still come back.
    Outcome restoreWhole(const std::vector<std::string>& names, Scope scope = Scope::Whole)
    {
        Outcome o;
        CheckpointDirectory d(dir, Mode::Restore, scope);
        o.begun = d.begin();
        if (!o.begun)
            o.errors.push_back(d.error());
        for (size_t i = 0; o.begun && i < names.size(); ++i) {
            // The object starts with a text that no save wrote, so a restored value can only come
            // from the directory.
            TextCheckpoint c = object("before");
            if (d.run(&c, names[i])) {
                o.restored.push_back(names[i]);
                o.state[names[i]] = c.state["a"];
            } else
                o.errors.push_back(d.error());
        }
        if (o.begun)
            d.end();
        // Taken after end() so that a warning raised at any step is included, and also when
        // begin() failed.
        o.warnings = d.takeWarnings();
        return o;
    }
    // True if at least one text contains the part; the order and number of the messages do not
    // matter.
    static bool anyHas(const std::vector<std::string>& texts, const std::string& part)
    {
        for (const std::string& t : texts)
            if (t.find(part) != std::string::npos)
                return true;
        return false;
    }

    std::string dir;
};

TEST_F(RecordDir, AWholeSaveRestoresWithoutANotice)
{
    saveWhole({"top.core0", "SIMULATIONENGINE"}, "one");
    EXPECT_TRUE(fs::exists(dir + "/CHECKPOINT.json"));
    EXPECT_TRUE(fs::exists(dir + "/top.core0-a"));
    const Outcome o = restoreWhole({"top.core0", "SIMULATIONENGINE"});
    EXPECT_EQ(o.restored, (std::vector<std::string>{"top.core0", "SIMULATIONENGINE"}));
    // The message after << is evaluated only if the check fails, and then there is a first element
    // to show.
    EXPECT_TRUE(o.errors.empty()) << o.errors[0];
    EXPECT_TRUE(o.warnings.empty()) << o.warnings[0];
    EXPECT_EQ(o.state.at("top.core0"), "top.core0 one a");
    // the record is JSON that an outside reader takes
    CheckpointDirectory::Record record;
    std::string error;
    ASSERT_TRUE(CheckpointDirectory::readRecord(dir, record, error)) << error;
    // An empty saving field is the mark of a finished save.
    EXPECT_TRUE(record.saving.empty());
    // The record keeps the size of each stream: "top.core0 one a" has 15 bytes.
    EXPECT_EQ(record.objects.at("top.core0").streams.at("a").size, std::string("top.core0 one a").size());
}

// Four objects saved, then two into the same directory: the older streams
// of the other two stay on the disk but are no part of the newer save.
TEST_F(RecordDir, ALaterSaveOfFewerObjectsLeavesTheOthersOut)
{
    saveWhole({"top.core0", "top.core1", "top.core2", "top.core3", "SIMULATIONENGINE"}, "first");
    saveWhole({"top.core0", "top.core1", "SIMULATIONENGINE"}, "second");
    EXPECT_TRUE(fs::exists(dir + "/top.core3-a"));
    // Asks for all five. The streams of core2 and core3 are still there, but the record of the
    // second save does not name them, so they are refused and the other three come back.
    const Outcome four = restoreWhole({"top.core0", "top.core1", "top.core2", "top.core3", "SIMULATIONENGINE"});
    EXPECT_EQ(four.restored, (std::vector<std::string>{"top.core0", "top.core1", "SIMULATIONENGINE"}));
    ASSERT_EQ(four.errors.size(), 2u);
    EXPECT_TRUE(anyHas(four.errors, "holds no save of top.core2")) << four.errors[0];
    EXPECT_TRUE(anyHas(four.errors, "holds no save of top.core3")) << four.errors[1];
    const Outcome two = restoreWhole({"top.core0", "top.core1", "SIMULATIONENGINE"});
    EXPECT_TRUE(two.errors.empty());
    EXPECT_EQ(two.state.at("top.core1"), "top.core1 second a");
}

// A save that ends without end() (a process killed half-way) is never
// taken for a finished one.
TEST_F(RecordDir, AnUnfinishedSaveIsNotRestored)
{
    saveWhole({"top.core0", "top.core1"}, "old");
    {
        // The object goes out of scope after one run() and without end(), which leaves the record
        // open as a killed process would.
        CheckpointDirectory d(dir, Mode::Save, Scope::Whole);
        ASSERT_TRUE(d.begin());
        TextCheckpoint c = object("top.core0 new");
        ASSERT_TRUE(d.run(&c, "top.core0"));
    }
    const Outcome o = restoreWhole({"top.core0", "top.core1"});
    // The refusal comes from begin(), so core1, whose old streams were not touched, is not
    // restored either.
    EXPECT_FALSE(o.begun);
    ASSERT_EQ(o.errors.size(), 1u);
    EXPECT_NE(o.errors[0].find("did not finish: its checkpoint is not restored"), std::string::npos) << o.errors[0];
}

// Two saves into one directory at once: the record that ends last names
// streams the other save wrote over.
TEST_F(RecordDir, InterleavedSavesAreRefusedWhereTheyDiffer)
{
    CheckpointDirectory first(dir, Mode::Save, Scope::Whole);
    CheckpointDirectory second(dir, Mode::Save, Scope::Whole);
    ASSERT_TRUE(first.begin());
    ASSERT_TRUE(second.begin());
    TextCheckpoint a1 = object("core0 first"), a2 = object("core0 second");
    TextCheckpoint b1 = object("core1 first"), b2 = object("core1 second");
    // The order decides who owns the bytes: core0 is written by first and then second, core1 by
    // second and then first. On the disk core0 is second's and core1 is first's.
    ASSERT_TRUE(first.run(&a1, "core0"));
    ASSERT_TRUE(second.run(&a2, "core0"));
    ASSERT_TRUE(second.run(&b2, "core1"));
    ASSERT_TRUE(first.run(&b1, "core1"));
    ASSERT_TRUE(second.end());
    // Ending last makes first's record the valid one. It matches core1 but not core0, so only
    // core1 comes back.
    ASSERT_TRUE(first.end());
    // first's record is the last: core0's streams hold second's bytes
    const Outcome o = restoreWhole({"core0", "core1"});
    EXPECT_EQ(o.restored, (std::vector<std::string>{"core1"}));
    ASSERT_EQ(o.errors.size(), 1u);
    EXPECT_NE(o.errors[0].find("/core0-a is not what its save wrote"), std::string::npos) << o.errors[0];
}

TEST_F(RecordDir, AStreamChangedAfterItsSaveIsRefused)
{
    saveWhole({"core0"}, "x");
    for (const char* change : {"longer", "other", ""}) {
        // The temporary stream truncates the file and closes it at the end of this statement, so
        // the restore below sees the new content. An empty text leaves an empty file.
        std::ofstream(dir + "/core0-b", std::ios::binary) << (*change ? change : "");
        const Outcome o = restoreWhole({"core0"});
        // One changed stream refuses the whole object, although core0-a still matches.
        EXPECT_TRUE(o.restored.empty()) << change;
        EXPECT_TRUE(anyHas(o.errors, "core0-b is not what its save wrote")) << change;
    }
    // A missing stream is refused like a changed one.
    fs::remove(dir + "/core0-b");
    EXPECT_TRUE(restoreWhole({"core0"}).restored.empty());
}

// One object at a time (a debugger's saves): each replaces its own entry,
// and a restore of all says that they come from different saves.
TEST_F(RecordDir, SingleSavesMixAndTheRestoreSaysSo)
{
    saveWhole({"core0", "core1"}, "whole");
    {
        // Single scope replaces the entry for core1 alone; the entry for core0 from the whole save
        // stays in the record.
        CheckpointDirectory d(dir, Mode::Save, Scope::Single);
        ASSERT_TRUE(d.begin());
        TextCheckpoint c = object("core1 alone");
        ASSERT_TRUE(d.run(&c, "core1")) << d.error();
        ASSERT_TRUE(d.end());
    }
    const Outcome o = restoreWhole({"core0", "core1"});
    // Both objects are intact, each by its own save, so the mix gives a warning and not an error.
    EXPECT_EQ(o.restored.size(), 2u);
    ASSERT_EQ(o.warnings.size(), 1u);
    EXPECT_NE(o.warnings[0].find("mixes different saves: core0 (save "), std::string::npos) << o.warnings[0];
    EXPECT_EQ(o.state.at("core1"), "core1 alone a");
    // one object alone is one save
    const Outcome single = restoreWhole({"core1"}, Scope::Single);
    EXPECT_EQ(single.restored.size(), 1u);
    EXPECT_TRUE(single.warnings.empty());
}

// A single save that does not end leaves its object marked as not saved.
TEST_F(RecordDir, AnInterruptedSingleSaveLeavesItsObjectOut)
{
    saveWhole({"core0"}, "whole");
    {
        CheckpointDirectory d(dir, Mode::Save, Scope::Single);
        ASSERT_TRUE(d.begin());
        TextCheckpoint c = object("never");
        // The stream name "Bad" is refused, so run() fails part-way, and the block then ends
        // without end().
        c.state = {{"a", "x"}, {"Bad", "refused name"}};
        EXPECT_FALSE(d.run(&c, "core0"));
    }
    const Outcome o = restoreWhole({"core0"}, Scope::Single);
    // The earlier whole save of core0 no longer counts either, because its entry was already
    // marked as being replaced.
    EXPECT_TRUE(o.restored.empty());
    EXPECT_TRUE(anyHas(o.errors, "of core0 into " + dir + " did not complete: not restored")) << o.errors[0];
}

TEST_F(RecordDir, DirectoriesWithoutARecordRestoreWithANotice)
{
    {
        // Writes the streams directly, past CheckpointDirectory, so the directory holds files but
        // no record. The block closes the interface before the restore reads them.
        pyx::PYXStreamInterface streams(dir, "core0");
        TextCheckpoint c = object("legacy");
        ASSERT_TRUE(c.save(&streams));
    }
    const Outcome o = restoreWhole({"core0"});
    // Without a record there is nothing to check against, so the object is restored and the
    // warning says as much.
    EXPECT_EQ(o.restored.size(), 1u);
    ASSERT_EQ(o.warnings.size(), 1u);
    EXPECT_EQ(o.warnings[0],
              dir + " holds no record of its saves (CHECKPOINT.json): its streams are restored unchecked");
}

// An empty directory is named as one before the objects' failures, not as
// streams restored unchecked.
TEST_F(RecordDir, AnEmptyDirectorySaysItHoldsNoCheckpoint)
{
    const Outcome o = restoreWhole({"core0"});
    EXPECT_TRUE(o.restored.empty());
    // Only the first warning is fixed here; others may follow it.
    ASSERT_FALSE(o.warnings.empty());
    EXPECT_EQ(o.warnings[0],
              dir +
                  " holds no checkpoint (no record of its saves, CHECKPOINT.json, and no streams): "
                  "there is nothing to restore");
}

// Each case overwrites a valid record while the streams stay intact, and the restore must still
// stop at begin() and not fall back to unchecked streams.
TEST_F(RecordDir, ADamagedRecordRestoresNothing)
{
    saveWhole({"core0"}, "x");
    // In turn: an empty file, a record of another format number, a save field that is a number,
    // and JSON whose top level is no object.
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "is not a checkpoint record: it is not one JSON document"},
        {"{\"record\": 2, \"objects\": {}}", "is not a checkpoint record of format 1"},
        {"{\"record\": 1, \"objects\": {\"core0\": {\"save\": 5}}}", "is not a checkpoint record: malformed"},
        {"[1]", "is not a checkpoint record of format 1"},
    };
    for (const auto& c : cases) {
        std::ofstream(dir + "/CHECKPOINT.json", std::ios::binary) << c.text;
        const Outcome o = restoreWhole({"core0"});
        EXPECT_FALSE(o.begun) << c.text;
        ASSERT_EQ(o.errors.size(), 1u);
        EXPECT_NE(o.errors[0].find(c.error), std::string::npos) << o.errors[0];
        EXPECT_NE(o.errors[0].find(": nothing is restored"), std::string::npos) << o.errors[0];
    }
}

// The record takes the mode the umask gives, as the streams do: whoever
// may read every stream may read the record and restore.
TEST_F(RecordDir, TheRecordTakesTheUmaskModeAsTheStreamsDo)
{
    // The expected mode is 0666 without the bits of the umask: 0666 & ~027 = 0640.
    const struct {
        mode_t umask;
        fs::perms mode;
    } cases[] = {
        {022, fs::perms(0644)},
        {027, fs::perms(0640)},
        {002, fs::perms(0664)},
    };
    for (const auto& c : cases) {
        // The umask holds for the whole process, so the old one is kept and put back before the
        // checks, which could otherwise affect later files.
        const mode_t old = ::umask(c.umask);
        // Opening an existing file keeps its mode, so the files of the previous round must go
        // first or the new umask would not show.
        fs::remove(dir + "/CHECKPOINT.json");
        fs::remove(dir + "/core0-a");
        saveWhole({"core0"}, "mode");
        ::umask(old);
        // Keeps the nine read, write and execute bits and leaves out set-id and sticky bits.
        const auto mask = fs::perms::all;
        EXPECT_EQ(fs::status(dir + "/CHECKPOINT.json").permissions() & mask, c.mode) << std::oct << c.umask;
        EXPECT_EQ(fs::status(dir + "/core0-a").permissions() & mask, c.mode) << std::oct << c.umask;
    }
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        // rfind() with position 0 matches only at the start of the name. The record itself has no
        // dot after "json", so only a leftover temporary would match.
        EXPECT_EQ(e.path().filename().string().rfind("CHECKPOINT.json.", 0), std::string::npos) << e.path();
        ++entries;
    }
    EXPECT_EQ(entries, 3u); // the record and the two streams, no temporary left
}

TEST_F(RecordDir, WhatDidNotReachTheDiskFailsTheSave)
{
    // An empty name is refused by begin() itself and does not turn into paths at the root.
    CheckpointDirectory empty("", Mode::Save, Scope::Whole);
    EXPECT_FALSE(empty.begin());
    EXPECT_EQ(empty.error(), "no checkpoint directory given (an empty name)");
    // A missing directory is an error from the system; begin() does not create it.
    CheckpointDirectory missing(dir + "/absent", Mode::Save, Scope::Whole);
    EXPECT_FALSE(missing.begin());
    EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos) << missing.error();
    // The checks above have already run at this point; only the part that needs the device is
    // skipped.
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    // /dev/full accepts an open but fails writes for lack of space, so the link makes stream b of
    // core0 fail as on a full disk.
    fs::create_symlink("/dev/full", dir + "/core0-b");
    CheckpointDirectory d(dir, Mode::Save, Scope::Whole);
    ASSERT_TRUE(d.begin());
    TextCheckpoint c = object("full");
    EXPECT_FALSE(d.run(&c, "core0"));
    // The save as a whole can still end after one object has failed, but that object is left out,
    // so the restore below gives nothing for core0.
    ASSERT_TRUE(d.end());
    EXPECT_TRUE(restoreWhole({"core0"}).restored.empty());
}

} // namespace
