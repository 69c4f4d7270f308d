// The remote XOBA server as the plug-in manager starts it, on a toy core,
// talked to by an independent Python debugger over loopback TCP.
#include "component/registry/ComponentRegistry.h"
#include "debug/xoba/remote/PortmapDb.h"
#include "debug/xoba/remote/XBIRegistry.h"
#include "debug/xoba/remote/XOBAConnServer.h"
#include "debug/xoba/remote/XOBAIPCRemoteConnection.h"
#include "RemoteServedSimulation.h"
#include "RemoteTestSupport.h"
#include "support/LoopbackPort.h"
#include "support/RemoteXobaToyTarget.h"
#include "support/RunCommand.h"
#include "trace/TracePluginInstancesManager.h"
#include "trace/TracePluginManager.h"

#include <dirent.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace {

using remotetest::PortmapDir;
using remotetest::ServedSimulation;

// Counts "." and ".." too, and for /proc/self/fd also the descriptor that opendir itself holds.
// These extras are the same at each call, so only a comparison of two counts is meaningful. A
// directory that cannot be opened counts as 0.
size_t entriesIn(const char* dir)
{
    size_t n = 0;
    if (DIR* d = opendir(dir)) {
        while (readdir(d) != nullptr)
            ++n;
        closedir(d);
    }
    return n;
}

// Threads of the server: the receiver's and the dispatcher's.
size_t serverThreads()
{
    size_t n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            // A thread that ends between the listing and this open leaves name empty and is not
            // counted.
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            // Matches the start of the name only, so both server threads count whatever follows
            // the prefix.
            n += name.rfind("KV XOBA", 0) == 0 ? 1 : 0;
        }
        closedir(d);
    }
    return n;
}

// Follows one server through its whole life: start, port-map file, threads, callbacks, a debugger
// in a process of its own, and teardown. What is counted at the end must be back at what it was
// before the start.
TEST(RemoteServer, PythonDebuggersOnTheToyCore)
{
    PortmapDir dir;
    // Taken before the server opens anything; the same count after the teardown shows that no
    // socket or file stayed open.
    const size_t fds = entriesIn("/proc/self/fd");
    {
        ServedSimulation s;
        // The default ports are used because the port is checked against 7000-7063 below.
        ASSERT_EQ(s.startOnTheDefaultPorts(), mdlapi::XOBA_STATUS_OK);
        // The port-map file describes the running server.
        {
            mdlapi::PortmapDb db("target.xml");
            // Reading back the file must print nothing on standard output.
            testing::internal::CaptureStdout();
            db.read();
            EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
            EXPECT_EQ(db.getPid(), std::to_string(getpid()));
            // An ASSERT, since the lines below dereference what findInstance returns.
            ASSERT_EQ(db.instances().size(), 2u);
            EXPECT_EQ(db.findInstance("top.core0")->getType(), "toycore");
            EXPECT_EQ(db.findInstance("top.sysc0")->getPort(), std::to_string(s.plugin->serverPort()));
        }
        // The threads name themselves once they run.
        for (int i = 0; i < 200 && serverThreads() < 2; ++i)
            usleep(10000);
        // The loop above waits at most 200 times 10 ms, about two seconds, before this count
        // decides.
        EXPECT_EQ(serverThreads(), 2u);
        const int port = s.plugin->serverPort();
        ASSERT_GE(port, 7000);
        ASSERT_LE(port, 7063);
        // The server registered itself with every target and enabled all callbacks.
        EXPECT_EQ(s.core.callbackCount(), 2u);
        // The client's exit status and its "OK" are both required, and its output is shown if
        // either is missing.
        const auto result = pyxtest::runCommand(
            pyxtest::pythonPeer("xoba_remote_client.py") + " 127.0.0.1 " + std::to_string(port), true);
        EXPECT_EQ(result.status, 0) << result.output;
        EXPECT_NE(result.output.find("OK"), std::string::npos) << result.output;
        // Stopped by hand and not by the destructor, so that the targets still exist when their
        // callbacks are counted.
        s.stop();
        // Release took every registration back.
        EXPECT_EQ(s.core.callbackCount(), 0u);
        EXPECT_EQ(s.sysc.callbackCount(), 0u);
    }
    EXPECT_EQ(entriesIn("/proc/self/fd"), fds);
    EXPECT_EQ(serverThreads(), 0u);
    // The server's teardown removed the file it wrote.
    EXPECT_FALSE(std::filesystem::exists(dir.file));
}

// A port-map file that was there before the server started is another's:
// the server neither overwrites nor removes it.
TEST(RemoteServer, LeavesAPortmapFileItDidNotWrite)
{
    PortmapDir dir;
    const std::string other = "<portmap-db>\n<pid> 1 </pid>\n</portmap-db>\n";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the server looks for it.
    std::ofstream(dir.file) << other;
    {
        ServedSimulation s;
        ASSERT_EQ(s.start(), mdlapi::XOBA_STATUS_OK);
        s.stop();
    }
    std::ifstream in(dir.file);
    // The extra parentheses keep this from being parsed as the declaration of a function.
    const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, other);
}

// SERVER_XOBA_TIMEOUT is read as a decimal number: a text without digits is 0.
TEST(RemoteServer, CallTimeoutFromTheEnvironment)
{
    PortmapDir dir;
    struct Case {
        const char* value;
        uint32_t timeoutMs;
    };
    // Unset gives the default of 5000 ms. Leading blanks are skipped and reading stops at the
    // first character that is no digit, so "  42ms" gives 42.
    const Case cases[] = {{nullptr, 5000}, {"250", 250}, {"  42ms", 42}, {"none", 0}, {"", 0}};
    for (const Case& c : cases) {
        if (c.value != nullptr)
            setenv("SERVER_XOBA_TIMEOUT", c.value, 1);
        else
            unsetenv("SERVER_XOBA_TIMEOUT");
        // Made after the variable is set, a new server for each value, so that each start reads
        // the environment afresh.
        ServedSimulation s;
        testing::internal::CaptureStderr();
        // start() without values would turn on enable_remote_xoba, which is noted on standard
        // error, and the check for an empty output below would fail.
        ASSERT_EQ(s.startOnTheDefaultPorts(), mdlapi::XOBA_STATUS_OK);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << (c.value ? c.value : "unset");
        // The sender is asked while the server runs, before stop takes it down.
        ASSERT_NE(mdlapi::DefaultXBIRegistry::getInstance()->callSender(), nullptr);
        EXPECT_EQ(mdlapi::DefaultXBIRegistry::getInstance()->callSender()->timeoutMs(), c.timeoutMs)
            << (c.value ? c.value : "unset");
        s.stop();
    }
    // Later tests in this process have to see the default again.
    unsetenv("SERVER_XOBA_TIMEOUT");
}

// The plug-in manager finds the built-in by name, hands it the list's
// parameters under "REMOTE_CONNECTION.XOBAServer" and registers it.
TEST(RemoteServer, LoadedByThePluginManagerAsBuiltin)
{
    PortmapDir dir;
    // Has to come before loadPlugins, which looks up the name between the angle brackets of the
    // list.
    XOBAIPCRemoteConnection::registerBuiltin();
    const char* savedTrace = std::getenv("KV_TRACE_PLUGINS");
    // Copied, because the text getenv points to may no longer be valid once the environment is
    // changed.
    const std::string keepTrace = savedTrace != nullptr ? savedTrace : "";
    unsetenv("KV_TRACE_PLUGINS");
    // A port free now, so that other programs on the machine do not take the range.
    uint32_t first = pyxtest::freeLoopbackPort();
    // Keeps first + 20 within the last port: 65515 still passes, since its range ends at 65535,
    // while 65516 is replaced by 7100, as is the 0 of a failed search.
    if (first == 0 || first > 65535 - 20)
        first = 7100;
    // The parameters stand in bars before the plug-in they belong to, which is given as its
    // instance name and the built-in's name.
    const std::string plugins = "|enable_remote_xoba=1||listen_address=127.0.0.1||port=" + std::to_string(first) +
        "||range=20|XOBAServer=<<internal><XOBAIPCRemoteConnection>>";
    setenv("KV_PLUGINS", plugins.c_str(), 1);
    {
        ServedSimulation s;
        auto manager = vq::TracePluginManagerImpl::create();
        manager->loadPlugins();
        std::vector<mdlapi::XOBAParameterValue_t> values;
        // Makes a value of each parameter's default. The list's settings arrive through these
        // defaults, as the checks of the address, port and range below show.
        for (const mdlapi::XOBAParameterInfo_t& d : manager->getParameterInfos()) {
            mdlapi::XOBAParameterValue_t v{};
            v.parameterID = d.id;
            v.dataType = d.dataType;
            v.intValue = d.defaultValue;
            std::memcpy(v.stringValue, d.defaultString, sizeof v.stringValue);
            values.push_back(v);
        }
        auto instances = manager->instantiatePlugins(values);
        ASSERT_EQ(instances.size(), 1u);
        EXPECT_STREQ(instances[0]->getName(), "REMOTE_CONNECTION.XOBAServer");
        // The manager hands out the general interface; the accessors checked here belong to the
        // concrete class.
        auto* plugin = dynamic_cast<XOBAIPCRemoteConnection::Plugin*>(instances[0]);
        ASSERT_NE(plugin, nullptr);
        EXPECT_TRUE(plugin->remoteEnabled());
        EXPECT_EQ(plugin->listenAddress(), "127.0.0.1");
        EXPECT_EQ(plugin->port(), first);
        EXPECT_EQ(plugin->range(), 20u);
        {
            vq::TracePluginInstancesManager instancesManager(instances);
            testing::internal::CaptureStderr();
            // This is what starts the server, so standard error is captured around it alone.
            EXPECT_TRUE(instancesManager.RegisterInstances(&s.offer, YRB::v1::REGISTER_SIMULATION));
            const std::string err = testing::internal::GetCapturedStderr();
            // On a loopback address the line says that only this host can connect.
            EXPECT_NE(err.find("enable_remote_xoba is set, but listen_address 127.0.0.1 is a loopback address: "
                               "only debuggers on this host can connect (ports " +
                               std::to_string(first) + "-" + std::to_string(first + 20) + ")"),
                      std::string::npos)
                << err;
            EXPECT_EQ(err.find("debuggers on other hosts"), std::string::npos) << err;
            EXPECT_GE(plugin->serverPort(), static_cast<int32_t>(first));
            EXPECT_LE(plugin->serverPort(), static_cast<int32_t>(first + 20));
            // The manager's instances are released here, while the simulation they registered with
            // is still alive. s.plugin was never set, so the stop in the destructor of s does not
            // release the plug-in a second time.
            instancesManager.releaseAll();
        }
    }
    unsetenv("KV_PLUGINS");
    // Put back only if it was set before; otherwise it stays unset, as it was found.
    if (savedTrace != nullptr)
        setenv("KV_TRACE_PLUGINS", keepTrace.c_str(), 1);
}

// The number of targets equals the size of one batch, so the server has to ask again to learn that
// there are no more.
TEST(RemoteServer, HundredTargetsMakeASecondBatchAndDuplicateNamesOneServer)
{
    PortmapDir dir;
    ServedSimulation s;
    std::vector<std::unique_ptr<pyxtest::ToyTarget>> more;
    // Drops the two default targets, so that the counts below rest on the hundred alone.
    s.sim.targets.clear();
    for (int i = 0; i < 100; ++i) {
        more.push_back(std::make_unique<pyxtest::ToyTarget>("toycore"));
        // The last two share a name: one entry, the later target.
        const std::string name = "top.core" + std::to_string(std::min(i, 98));
        s.sim.targets.push_back({name, "toycore", more.back().get()});
    }
    ASSERT_EQ(s.start(), mdlapi::XOBA_STATUS_OK);
    // The first request starts at 0 and returns all hundred; the second starts at 100 and finds
    // none.
    EXPECT_EQ(s.sim.infoStarts, (std::vector<uint32_t>{0, 100}));
    // Indices 98 and 99 are both named "top.core98", which leaves 99 different names.
    EXPECT_EQ(mdlapi::DefaultXBIRegistry::getInstance()->servers().size(), 99u);
    // Both got the plug-in's callback object; only the later one a server.
    EXPECT_EQ(more[98]->callbackCount(), 1u);
    EXPECT_EQ(more[99]->callbackCount(), 2u);
    // Must be called here: the targets in more are declared after s and destroyed before it, so
    // the destructor of s would come too late to take back the callbacks.
    s.stop();
    EXPECT_EQ(more[99]->callbackCount(), 0u);
}

// A target that makes a callback while the server lets it go (here from
// XOBAXfaceRemoveCallback) reaches no debugger whose channel the stopped
// receiver already deleted.
TEST(RemoteServer, ACallbackDuringTheTeardownReachesNoDeletedChannel)
{
    PortmapDir dir;
    ServedSimulation s;
    ASSERT_EQ(s.start(), mdlapi::XOBA_STATUS_OK);
    const int fd = remotetest::connectLoopback(static_cast<uint32_t>(s.plugin->serverPort()));
    ASSERT_GE(fd, 0);
    bool ok = false;
    // The greeting of two words has to be taken off the connection first, or it would be read as
    // the answer to the bind.
    EXPECT_EQ(remotetest::readFrame(fd, &ok).size(), 2u);
    const char bind[] = "\x07\0\0\0top.core0";
    // The array's size includes the closing zero of the literal: 4 + 9 + 1 = 14 bytes.
    const uint32_t len = sizeof bind;
    ASSERT_TRUE(remotetest::sendAll(fd, &len, 4) && remotetest::sendAll(fd, bind, sizeof bind));
    EXPECT_EQ(remotetest::readFrame(fd, &ok), (std::vector<uint32_t>{7, 0}));
    std::vector<uint8_t> add = {0, 0, 0, 0, 4, 0, 0, 0};
    // Call 4 with 14 argument bytes, all 1, which makes a payload of 22 bytes.
    add.resize(add.size() + 14, 1);
    const uint32_t addLen = static_cast<uint32_t>(add.size());
    ASSERT_TRUE(remotetest::sendAll(fd, &addLen, 4) && remotetest::sendAll(fd, add.data(), add.size()));
    // The answer repeats the zero word and the id and ends with the status, 0 for success.
    EXPECT_EQ(remotetest::readFrame(fd, &ok), (std::vector<uint32_t>{0, 4, 0}));
    // Set only now, so that the callback comes from the removal during stop, when a debugger is
    // bound and still connected.
    s.core.modeChangeOnRemove = true;
    s.stop();
    ::close(fd);
}

// Works on the factory and an instance that is never registered, so no server is started and no
// port is taken.
TEST(RemoteServer, ParametersAndFactory)
{
    auto* factory = static_cast<YRB::v1::PluginFactory*>(
        XOBAIPCRemoteConnection::getPluginFactory()->ObtainInterface("PluginFactory0", 1, nullptr));
    ASSERT_NE(factory, nullptr);
    EXPECT_STREQ(factory->getName(), "REMOTE_CONNECTION");
    EXPECT_EQ(factory->getParameterInfos(nullptr), mdlapi::XOBA_STATUS_IllegalArgument);
    // The call takes no count, so the caller must provide room for all four descriptions.
    mdlapi::XOBAParameterInfo_t infos[4];
    ASSERT_EQ(factory->getParameterInfos(infos), mdlapi::XOBA_STATUS_OK);
    EXPECT_STREQ(infos[0].name, "enable_remote_xoba");
    EXPECT_STREQ(infos[1].defaultString, "127.0.0.1");
    EXPECT_EQ(infos[2].defaultValue, 31627);
    EXPECT_EQ(infos[3].maxValue, 100);
    // The interface is given out by name and version together; the right name with version 2 gets
    // null.
    EXPECT_EQ(factory->ObtainInterface("PluginFactory0", 2, nullptr), nullptr);

    mdlapi::XOBAParameterValue_t values[3]{};
    values[0].parameterID = 0;
    values[0].intValue = 2; // any non-zero value enables
    values[1].parameterID = 2;
    values[1].intValue = 40000;
    values[2].parameterID = 9; // unknown ids are ignored
    auto* plugin =
        static_cast<XOBAIPCRemoteConnection::Plugin*>(factory->instantiate("REMOTE_CONNECTION.X", 3, values));
    EXPECT_TRUE(plugin->remoteEnabled());
    EXPECT_EQ(plugin->port(), 40000u);
    // No value was given for the range, and the instance does not take over the factory's default.
    EXPECT_EQ(plugin->range(), 0u);
    // Stays -1 until RegisterSimulation has started a server.
    EXPECT_EQ(plugin->serverPort(), -1);
    plugin->Release();
}

// With an empty registry the plug-in must fail with a line that names what it could not get, and
// must still be fit to be released.
TEST(RemoteServer, MissingSimulationIsReported)
{
    vq::SimpleComponentRegistry registry;
    pyxtest::RegistryOffer offer{&registry};
    auto* plugin = pyxtest::newXobaServerPlugin();
    testing::internal::CaptureStderr();
    EXPECT_EQ(plugin->RegisterSimulation(&offer), mdlapi::XOBA_STATUS_GeneralError);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: REMOTE_CONNECTION.XOBAServer: cannot get xobaSimulation component\n");
    plugin->Release();
}

// Calls the request handler directly, without a socket or a simulation. An answer is three words:
// zero, the id of the request and a status.
TEST(RemoteServer, ConnectionRequestsWithoutListing)
{
    mdlapi::XOBAConnServer conn(nullptr);
    const uint32_t heartbeat[2] = {0, 3};
    auto reply = conn.handleRequest(reinterpret_cast<const uint8_t*>(heartbeat), sizeof heartbeat);
    ASSERT_EQ(reply.size(), 12u);
    uint32_t w[3];
    // Copied out, as the reply is a vector of bytes and not an array of words.
    std::memcpy(w, reply.data(), 12);
    EXPECT_EQ(w[2], 0u);
    const uint32_t unknown[2] = {0, 7};
    reply = conn.handleRequest(reinterpret_cast<const uint8_t*>(unknown), sizeof unknown);
    ASSERT_EQ(reply.size(), 12u);
    std::memcpy(w, reply.data(), 12);
    EXPECT_EQ(w[1], 7u);
    // An id that is not known is repeated in the answer with status 2.
    EXPECT_EQ(w[2], 2u);
    // A request cut short is still answered from what arrived.
    reply = conn.handleRequest(reinterpret_cast<const uint8_t*>(heartbeat), 3);
    EXPECT_GE(reply.size(), 8u);
    // The registry is one object for the whole process; dropping it keeps what this test left
    // there from the tests that follow.
    mdlapi::DefaultXBIRegistry::destroyInstance();
}

} // namespace
