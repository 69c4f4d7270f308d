// Process fields, instances and the database file reader.
#include "debug/xoba/remote/PortmapDb.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <pwd.h>
#include <unistd.h>

using mdlapi::PortmapDb;
using mdlapi::PortmapInstance;

namespace {

// Each test gets a directory of its own process and points TOLVARPATH at it, so that a bare name
// such as "db" given to PortmapDb is looked up there and no real database file is touched.
class PortmapDbTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test programs that run at the same time out of each other's
        // directory.
        dir = std::filesystem::temp_directory_path() / ("pyx_portmap_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        ::setenv("TOLVARPATH", dir.c_str(), 1);
    }
    void TearDown() override
    {
        ::unsetenv("TOLVARPATH");
        std::filesystem::remove_all(dir);
    }
    // The stream is a temporary that ends with the statement, so the text is flushed and the file
    // closed before a test reads it.
    void write(const std::string& name, const std::string& text) { std::ofstream(dir / name) << text; }
    // read() with standard output captured.
    std::string read(PortmapDb& db)
    {
        // A malformed file is reported on standard output, so an empty result stands for a file
        // read without complaint.
        testing::internal::CaptureStdout();
        db.read();
        return testing::internal::GetCapturedStdout();
    }
    std::filesystem::path dir;
};

} // namespace

TEST_F(PortmapDbTest, ProcessFieldsDescribeThisProcess)
{
    PortmapDb db;
    EXPECT_EQ(std::to_string(getpid()), db.getPid());
    // The login name of the real user and the working directory.
    const passwd* pw = getpwuid(getuid());
    EXPECT_EQ(db.getUser(), pw != nullptr ? pw->pw_name : "Unknown");
    EXPECT_EQ(db.getWorkingdirectory(), std::filesystem::current_path().string());
    EXPECT_EQ("tlvr", db.getSimulatortype());
    EXPECT_EQ(std::filesystem::current_path().string(), db.getWorkingdirectory());
    // 24 characters is the length of a ctime() text without its newline.
    EXPECT_EQ(24u, db.getStarttime().size());
    EXPECT_FALSE(db.getUser().empty());
    // With no name given the path falls back to .tlvq.db in the TOLVARPATH directory; once the
    // variable is unset, a given name is used as it stands.
    EXPECT_EQ((dir / ".tlvq.db").string(), db.path());
    ::unsetenv("TOLVARPATH");
    EXPECT_EQ("target.xml", PortmapDb("target.xml").path());
}

TEST_F(PortmapDbTest, AddReplacesTheSameId)
{
    PortmapDb db;
    db.add(new PortmapInstance("core", "1", "7000"));
    db.add(new PortmapInstance("dsp", "2", "7001"));
    // The id is the key, not the type: this entry drops "core", which also has id 1, and goes to
    // the end, so id 2 moves to the front.
    db.add(new PortmapInstance("core2", "1", "7002"));
    ASSERT_EQ(2u, db.instances().size());
    EXPECT_EQ("2", db.instances().front()->getId());
    EXPECT_EQ("core2", db.findInstance("1")->getType());
    // An id that is not held is ignored: the later count of 1 comes from removing "2" alone.
    db.removeInstance("9");
    db.removeInstance("2");
    EXPECT_EQ(nullptr, db.findInstance("2"));
    EXPECT_EQ(1u, db.instances().size());
    db.clear();
    EXPECT_TRUE(db.instances().empty());
}

TEST_F(PortmapDbTest, ReadsFieldsAndInstances)
{
    write("db",
          "<portmap-db>\n"
          "<pid> 42 </pid>\n"
          "<hostname>  box  </hostname>\n"
          "<starttime>  Mon  </starttime>\n"
          "<user> me </user> <workingdirectory> /w d </workingdirectory>\n"
          "<simulatortype> tlvx </simulatortype>\n"
          "<unknown> skipped words </unknown>\n"
          "<instance> <id> 1 </id> <type> a </type> <port> 7000 </port> </instance>\n"
          "<instance> <id> 2 </id> <type> b </type> <port> 7001 </port> </instance>\n"
          "<instance> <id> 1 </id> <type> c </type> <port> 7002 </port> </instance>\n"
          "</portmap-db>");
    PortmapDb db("db");
    EXPECT_EQ("", read(db));
    EXPECT_EQ("42", db.getPid());
    EXPECT_EQ("box", db.getHostname());
    // The start time keeps the blanks around it, while the host name and the working directory
    // lose theirs; the blank inside "/w d" stays.
    EXPECT_EQ("  Mon  ", db.getStarttime());
    EXPECT_EQ("me", db.getUser());
    EXPECT_EQ("/w d", db.getWorkingdirectory());
    EXPECT_EQ("tlvx", db.getSimulatortype());
    // Three instances but two ids: the last one replaces the first, which leaves the order 2, 1.
    ASSERT_EQ(2u, db.instances().size());
    EXPECT_EQ("2", db.instances().front()->getId());
    EXPECT_EQ("c", db.instances().back()->getType());
    EXPECT_EQ("7002", db.instances().back()->getPort());
}

TEST_F(PortmapDbTest, MalformedFilesReportAndKeepWhatWasRead)
{
    const struct {
        const char* text;
        const char* out;
        // A null pid means that the field keeps the value it had before the read. In the second
        // case 42 stays because its closing tag came before the text broke off; with the wrong
        // closing tag </pidx> it is dropped. Tags count only as separate words, so <pid>42</pid>
        // raises no error but sets nothing either.
        const char* pid;
    } cases[] = {
        {"<portmap-db>\n</portmap-db>", "", nullptr},
        {"<portmap-db> <pid> 42 </pid>", "error in portmap db file.\n", "42"},
        {"<portmap-db> <pid> 42 </pidx> </portmap-db>", "error in portmap db file.\n", nullptr},
        {"<pid> 42 </pid>", "error in portmap db file.\n", nullptr},
        {"", "error in portmap db file.\n", nullptr},
        {"<portmap-db> <pid>42</pid> </portmap-db>", "", nullptr},
        {"<portmap-db> <instance> <id> 1 </id>", "error in portmap db file.\n", nullptr},
    };
    for (const auto& c : cases) {
        write("bad", c.text);
        PortmapDb db("bad");
        // Taken before the read, as a new database already holds the pid of this process.
        const std::string before = db.getPid();
        EXPECT_EQ(c.out, read(db)) << c.text;
        EXPECT_EQ(c.pid != nullptr ? std::string(c.pid) : before, db.getPid()) << c.text;
        // The last case breaks off inside an instance: the half-read one must not be added.
        EXPECT_TRUE(db.instances().empty()) << c.text;
    }
    // A single word of 5000 digits is refused as an error, even though the tags around it are well
    // formed.
    std::string huge = "<portmap-db> <pid> " + std::string(5000, '9') + " </pid> </portmap-db>";
    write("huge", huge);
    PortmapDb db("huge");
    EXPECT_EQ("error in portmap db file.\n", read(db));
}

// Many instances are read in time proportional to their count; a later one
// still replaces an earlier one of its id, also one held before the read,
// and goes to the end.
TEST_F(PortmapDbTest, ManyInstancesAreReadInLittleTime)
{
    // Searching the whole list for each id would take about 80000 * 80000 / 2 = 3.2 billion steps,
    // which the time limit below is meant to expose.
    const int count = 80000;
    std::string text = "<portmap-db>\n";
    for (int i = 0; i < count; ++i)
        text += "<instance> <id> " + std::to_string(i) + " </id> <type> t </type> <port> " +
            std::to_string(7000 + i % 1000) + " </port> </instance>\n";
    text += "<instance> <id> 5 </id> <type> again </type> <port> 1 </port> </instance>\n</portmap-db>";
    write("many", text);
    PortmapDb db("many");
    // Held before the read under an id that the file also has, so it must give way; the next one
    // has an id of its own and must stay.
    db.add(new PortmapInstance("held", "7", "2"));
    db.add(new PortmapInstance("kept", "held-only", "3"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ("", read(db));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);
    // The file has 80000 different ids, as its second 5 replaces the first, and "held-only" adds
    // one more.
    ASSERT_EQ(size_t(count) + 1, db.instances().size());
    // "held" stood in front of it until the file's id 7 replaced it.
    EXPECT_EQ("held-only", db.instances().front()->getId());
    EXPECT_EQ("0", (*std::next(db.instances().begin()))->getId());
    EXPECT_EQ("again", db.instances().back()->getType());
    EXPECT_EQ("t", db.findInstance("7")->getType());
}

TEST_F(PortmapDbTest, MissingFileIsReportedThroughPerror)
{
    PortmapDb db("absent.db");
    // A file that cannot be opened is reported on standard error, unlike a malformed one, so the
    // fixture's read() would not catch the text. The message has the name as given, without the
    // directory.
    testing::internal::CaptureStderr();
    db.read();
    EXPECT_EQ("error: cannot open portmap database file `absent.db': No such file or directory\n",
              testing::internal::GetCapturedStderr());
}

TEST_F(PortmapDbTest, RemoveFileNeverDeletesAFileItDidNotCreate)
{
    write("target.xml", "<portmap-db> </portmap-db>");
    PortmapDb db("target.xml");
    // The file is there and carries the right name, but this object did not write it, and that
    // decides.
    EXPECT_FALSE(db.removeFile());
    EXPECT_TRUE(std::filesystem::exists(dir / "target.xml"));
    PortmapDb missing("none.xml");
    EXPECT_FALSE(missing.removeFile());
}

// What writeFile writes, read() reads back; removeFile removes that file,
// and neither a file that was there before nor one put in its place.
TEST_F(PortmapDbTest, WrittenFileReadsBackAndOnlyItsOwnIsRemoved)
{
    PortmapDb db("target.xml");
    db.setHostname("host-a");
    db.add(new PortmapInstance("toycore", "top.core0", "7001"));
    // Both instances share port 7001: they are told apart by id alone.
    db.add(new PortmapInstance("ToySC", "top.sysc0", "7001"));
    ASSERT_TRUE(db.writeFile());
    PortmapDb back("target.xml");
    // Cleared so that "host-a" below can only have come from the file.
    back.setHostname("");
    EXPECT_EQ(read(back), "");
    EXPECT_EQ(back.getHostname(), "host-a");
    EXPECT_EQ(back.getPid(), db.getPid());
    EXPECT_EQ(back.getUser(), db.getUser());
    EXPECT_EQ(back.getWorkingdirectory(), db.getWorkingdirectory());
    EXPECT_EQ(back.getSimulatortype(), "tlvr");
    ASSERT_EQ(back.instances().size(), 2u);
    EXPECT_EQ(back.findInstance("top.sysc0")->getType(), "ToySC");
    EXPECT_EQ(back.findInstance("top.core0")->getPort(), "7001");
    // A second database finds the file there and leaves it alone.
    PortmapDb second("target.xml");
    // writeFile() does not overwrite an existing file, and its failure gives no claim to it, so
    // removeFile() fails too. Both must run while the first database's file is still there.
    EXPECT_FALSE(second.writeFile());
    EXPECT_FALSE(second.removeFile());
    EXPECT_TRUE(db.removeFile());
    EXPECT_FALSE(std::filesystem::exists(dir / "target.xml"));

    // A file that replaced the one written is another's.
    PortmapDb third("target.xml");
    // This succeeds only because db has removed its file above.
    ASSERT_TRUE(third.writeFile());
    std::filesystem::remove(dir / "target.xml");
    write("target.xml", "<portmap-db> </portmap-db>");
    // (It may reuse the inode; its time tells it apart even on a coarse clock.)
    std::filesystem::last_write_time(dir / "target.xml",
                                     std::filesystem::last_write_time(dir / "target.xml") - std::chrono::hours(1));
    // The object did write a file of this name, so a flag or the path alone would not do: the file
    // found must still be the one it wrote.
    EXPECT_FALSE(third.removeFile());
    EXPECT_TRUE(std::filesystem::exists(dir / "target.xml"));
}

// A process that ends through exit() without removing its file removes it
// then; one that never wrote it leaves another's file alone.
TEST_F(PortmapDbTest, FileWrittenIsRemovedWhenTheProcessExits)
{
    // The statement runs in a child process. The database is static because std::exit() destroys
    // static objects but not locals, so a local one would not be cleaned up by its destructor.
    // Status 3 would mean that nothing was written, which keeps the check after it from passing
    // for the wrong reason.
    EXPECT_EXIT(
        {
            static PortmapDb db("target.xml"); // its file is never removed here
            std::exit(db.writeFile() ? 0 : 3);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_FALSE(std::filesystem::exists(dir / "target.xml"));
    write("target.xml", "<portmap-db> </portmap-db>");
    // The statuses are swapped here: 0 means that writeFile() refused because the file exists, 3
    // that it wrote over it.
    EXPECT_EXIT(
        {
            static PortmapDb db("target.xml");
            std::exit(db.writeFile() ? 3 : 0);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_TRUE(std::filesystem::exists(dir / "target.xml"));
}
