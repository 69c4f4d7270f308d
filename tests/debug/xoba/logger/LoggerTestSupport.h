// Mocks of a XOBA target, a callback object and a disassembler, and helpers
// that read a call log and check it with independent XML parsers.
#pragma once

#include "debug/xoba/logger/XOBALogger.h"
#include "interfaces/xoba/XOBA.h"
#include "interfaces/xoba/XOBACallbackObj.h"
#include "interfaces/xoba/XOBADisassembler.h"

#include "support/RunCommand.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace loggertest {

namespace fs = std::filesystem;
using namespace mdlapi;

// Every method is declared with override, so a signature that differs from the XOBA interface
// breaks the build instead of leaving a mock that is never called. Tests wrap this class in
// StrictMock or NiceMock to choose whether unexpected calls are errors.
class MockTarget : public XOBA {
public:
    MOCK_METHOD(CAInterface*, ObtainInterface, (const char*, uint32_t, uint32_t*), (override));
    MOCK_METHOD(XOBAReturn_t, XOBAXfaceGetFeatures, (XOBATargetFeatures_t*), (override));
    MOCK_METHOD(XOBAReturn_t, XOBAXfaceGetError, (uint32_t, uint32_t*, char*), (override));
    MOCK_METHOD(XOBAReturn_t, XOBAXfaceAddCallback, (XOBACallbackObj*, char*), (override));
    MOCK_METHOD(XOBAReturn_t, XOBAXfaceRemoveCallback, (XOBACallbackObj*), (override));
    MOCK_METHOD(XOBAReturn_t, XOBAXfaceBypass, (uint32_t, const char*, uint32_t, char*), (override));
    MOCK_METHOD(XOBAReturn_t, XOBAGetTargetInfo, (XOBATargetInfo_t*), (override));
    MOCK_METHOD(XOBAReturn_t, XOBAGetParameters, (uint32_t, uint32_t, uint32_t*, XOBAParameterInfo_t*), (override));
    MOCK_METHOD(XOBAReturn_t, XOBAGetParameterInfo, (const char*, XOBAParameterInfo_t*), (override));
    MOCK_METHOD(XOBAReturn_t, XOBAGetParameterValues, (uint32_t, uint32_t*, XOBAParameterValue_t*), (override));
    MOCK_METHOD(XOBAReturn_t, XOBASetParameters, (uint32_t, XOBAParameterValue_t*, XOBAFactoryErrorMessage_t*),
                (override));
    MOCK_METHOD(XOBAReturn_t, XOBAExecGetModes, (uint32_t, uint32_t, uint32_t*, XOBAExecMode_t*), (override));
    MOCK_METHOD(XOBAReturn_t, XOBAExecGetResetLevels, (uint32_t, uint32_t, uint32_t*, XOBAResetLevel_t*), (override));
    MOCK_METHOD(XOBAReturn_t, XOBAExecSetMode, (uint32_t), (override));
    MOCK_METHOD(XOBAReturn_t, XOBAExecGetMode, (uint32_t*), (override));
    MOCK_METHOD(XOBAReturn_t, XOBAExecSingleStep, (uint32_t, int8_t, int8_t), (override));
    MOCK_METHOD(XOBAReturn_t, XOBAExecReset, (uint32_t), (override));
    MOCK_METHOD(XOBAReturn_t, XOBAExecContinue, (), (override));
    MOCK_METHOD(XOBAReturn_t, XOBAExecStop, (), (override));
    MOCK_METHOD(XOBAReturn_t, XOBAExecGetExceptions, (uint32_t, uint32_t, uint32_t*, XOBAException_t*), (override));
    MOCK_METHOD(XOBAReturn_t, XOBAExecAssertException, (uint32_t, XOBAExceptionAction_t), (override));
    MOCK_METHOD(XOBAReturn_t, XOBAExecGetPipeStages, (uint32_t, uint32_t, uint32_t*, XOBAPipeStage_t*), (override));
    MOCK_METHOD(XOBAReturn_t, XOBAExecGetPipeStageFields, (uint32_t, uint32_t, uint32_t*, XOBAPipeStageField_t*),
                (override));
    MOCK_METHOD(XOBAReturn_t, XOBAExecLoadApplication, (const char*, bool, bool, const char*), (override));
    MOCK_METHOD(XOBAReturn_t, XOBAExecUnloadApplication, (const char*), (override));
    MOCK_METHOD(XOBAReturn_t, XOBAExecGetLoadedApplications,
                (uint32_t, uint32_t, uint32_t*, char*, uint32_t, char*, uint32_t), (override));
    MOCK_METHOD(XOBAReturn_t, XOBAGetInstructionCount, (uint64_t&), (override));
    // The count is passed by reference, so a test sets it by assigning to the first parameter in
    // its action. A plain Return leaves the caller's variable as it was.
    MOCK_METHOD(XOBAReturn_t, XOBAGetCycleCount, (uint64_t&, bool), (override));
    MOCK_METHOD(XOBAReturn_t, XOBARegGetGroups, (uint32_t, uint32_t, uint32_t*, XOBARegGroup_t*), (override));
    MOCK_METHOD(XOBAReturn_t, XOBARegGetMap, (uint32_t, uint32_t, uint32_t, uint32_t*, XOBARegInfo_t*), (override));
    MOCK_METHOD(XOBAReturn_t, XOBARegGetCompound, (uint32_t, uint32_t, uint32_t, uint32_t*, uint32_t*), (override));
    MOCK_METHOD(XOBAReturn_t, XOBARegWrite, (uint32_t, XOBAReg_t*, uint32_t*, uint8_t), (override));
    MOCK_METHOD(XOBAReturn_t, XOBARegRead, (uint32_t, XOBAReg_t*, uint32_t*, uint8_t), (override));
    // The two overloads differ only in their parameters, so an expectation has to give an argument
    // list, empty or with one matcher, to pick one of them.
    MOCK_METHOD(uint64_t, XOBAGetPC, (), (override));
    MOCK_METHOD(uint64_t, XOBAGetPC, (bool*), (override));
    MOCK_METHOD(XOBAReturn_t, XOBAGetCommitedPCs, (uint32_t, uint32_t, uint32_t*, uint64_t*), (override));
    MOCK_METHOD(XOBAReturn_t, XOBAMemGetSpaces, (uint32_t, uint32_t, uint32_t*, XOBAMemSpaceInfo_t*), (override));
    MOCK_METHOD(XOBAReturn_t, XOBAMemGetBlocks, (uint32_t, uint32_t, uint32_t, uint32_t*, XOBAMemBlockInfo_t*),
                (override));
    MOCK_METHOD(XOBAReturn_t, XOBAMemWrite,
                (XOBAAddrComplete_t, uint32_t, uint32_t, const uint8_t*, uint32_t*, uint8_t), (override));
    MOCK_METHOD(XOBAReturn_t, XOBAMemRead, (XOBAAddrComplete_t, uint32_t, uint32_t, uint8_t*, uint32_t*, uint8_t),
                (override));
    MOCK_METHOD(XOBAReturn_t, XOBAMemGetOverlays, (uint32_t, uint32_t, uint32_t*, uint32_t*), (override));
    MOCK_METHOD(XOBAReturn_t, XOBABptGetList, (uint32_t, uint32_t, uint32_t*, XOBABptDescription_t*), (override));
    MOCK_METHOD(XOBAReturn_t, XOBABptRead, (uint32_t, XOBABptRequest_t*), (override));
    MOCK_METHOD(XOBAReturn_t, XOBABptSet, (XOBABptRequest_t*, uint32_t*), (override));
    MOCK_METHOD(XOBAReturn_t, XOBABptClear, (uint32_t), (override));
    MOCK_METHOD(XOBAReturn_t, XOBABptConfigure, (uint32_t, XOBABptConfigure_t), (override));
    MOCK_METHOD(XOBAReturn_t, XOBAGetCacheInfo, (uint32_t, XOBACacheInfo_t*), (override));
    MOCK_METHOD(XOBAReturn_t, XOBACacheRead,
                (XOBAAddr_t, uint32_t, uint8_t*, uint8_t*, bool*, bool*, uint32_t*, uint8_t), (override));
    MOCK_METHOD(XOBAReturn_t, XOBACacheWrite,
                (XOBAAddr_t, uint32_t, const uint8_t*, const uint8_t*, const bool*, const bool*, uint32_t*, uint8_t),
                (override));
    MOCK_METHOD(XOBADisassembler*, XOBAGetDisassembler, (), (override));
    MOCK_METHOD(XOBAAddrComplete_t, XOBAVirtualToPhysical, (XOBAAddrComplete_t), (override));
    MOCK_METHOD(XOBAAddrComplete_t, XOBAPhysicalToVirtual, (XOBAAddrComplete_t), (override));
};

// It stands in for the debugger's callback object. Tests register it through the logger and then
// call the object the target received, so an expectation here proves that the call was passed on.
class MockCallback : public XOBACallbackObj {
public:
    MOCK_METHOD(CAInterface*, ObtainInterface, (const char*, uint32_t, uint32_t*), (override));
    MOCK_METHOD(uint32_t, appliOpen, (const char*, const char*), (override));
    MOCK_METHOD(void, appliInput, (uint32_t, uint32_t, uint32_t*, char*), (override));
    // The method returns nothing; the number of characters handled goes back through the third
    // parameter. Without an action that sets it, the caller's value stays unchanged.
    MOCK_METHOD(void, appliOutput, (uint32_t, uint32_t, uint32_t*, char*), (override));
    MOCK_METHOD(uint32_t, appliClose, (uint32_t), (override));
    MOCK_METHOD(void, doString, (const char*), (override));
    MOCK_METHOD(void, modeChange, (uint32_t, uint32_t), (override));
    MOCK_METHOD(void, reset, (uint32_t), (override));
    MOCK_METHOD(void, cycleTick, (), (override));
    MOCK_METHOD(void, killInterface, (), (override));
    MOCK_METHOD(uint32_t, bypass, (uint32_t, const char*, uint32_t, char*), (override));
    MOCK_METHOD(uint32_t, lookupSymbol, (uint32_t, const char*, uint32_t, char*), (override));
    MOCK_METHOD(void, refresh, (uint32_t), (override));
};

class MockDisassembler : public XOBADisassembler {
public:
    MOCK_METHOD(CAInterface*, ObtainInterface, (const char*, uint32_t, uint32_t*), (override));
    MOCK_METHOD(XOBADisassemblerType_t, GetType, (), (override));
    MOCK_METHOD(uint32_t, GetModeCount, (), (override));
    MOCK_METHOD(void, GetModeNames, (XOBADisassemblerCB*), (override));
    MOCK_METHOD(uint32_t, GetCurrentMode, (), (override));
    MOCK_METHOD(XOBADisassemblerStatus_t, GetSourceReferenceForAddress, (XOBADisassemblerCB*, const XOBAAddr_t&),
                (override));
    MOCK_METHOD(XOBADisassemblerStatus_t, GetAddressForSourceReference, (const char*, uint32_t, XOBAAddr_t*),
                (override));
    MOCK_METHOD(XOBADisassemblerStatus_t, GetDisassembly,
                (XOBADisassemblerCB*, const XOBAAddr_t&, XOBAAddr_t*, uint32_t, uint32_t), (override));
    MOCK_METHOD(XOBADisassemblerStatus_t, GetInstructionType, (const XOBAAddr_t&, uint32_t*), (override));
};

// This is the receiving end for a disassembler: names, source references and disassembly text
// arrive as calls on this object, so a test checks them as expectations and not as return values.
class MockReceiver : public XOBADisassemblerCB {
public:
    MOCK_METHOD(CAInterface*, ObtainInterface, (const char*, uint32_t, uint32_t*), (override));
    MOCK_METHOD(void, ReceiveModeName, (uint32_t, const char*), (override));
    MOCK_METHOD(void, ReceiveSourceReference, (const XOBAAddr_t&, const char*, uint32_t), (override));
    MOCK_METHOD(void, ReceiveDisassembly, (const XOBAAddr_t&, const char*, const char*), (override));
};

// Binary mode keeps the bytes as they are, so sizes and offsets taken from the text match the
// file. A file that cannot be opened gives an empty string. Data still held in a writer's buffer
// is not seen, which lets tests check what has really been written out.
inline std::string readFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline int countOf(const std::string& text, const std::string& what)
{
    int n = 0;
    // The search moves on by one character after each hit, so overlapping matches count too: "aa"
    // is found twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

struct CommandResult {
    // The value -1 stays in place when the command could not be started, and is also used when it
    // did not exit normally. No exit code can be negative, so the two cannot be confused.
    int status = -1;
    std::string output;
};

inline CommandResult run(const std::string& command)
{
    CommandResult r;
    // Error output is merged into the pipe, because that is where parsers report their findings
    // and popen reads only standard output. The command goes through a shell, so callers have to
    // quote file names themselves.
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p)
        return r;
    char buf[4096];
    size_t n;
    // The loop reads until the pipe ends, so the child cannot block on a full pipe, and appending
    // by length keeps any zero bytes in the output.
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        r.output.append(buf, n);
    const int status = pclose(p);
    // pclose returns a wait status and not the exit code. A command ending with exit code 1, for
    // example, gives a raw value of 256 on Linux, from which WEXITSTATUS takes the 1.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// A scratch directory below the build tree, and a log prefix inside it.
class LogDir {
public:
    explicit LogDir(const std::string& tag)
    {
        // mkdtemp replaces the six X characters in place, so it needs a writable string, and the
        // finished name is read back from the same buffer. Each run thus gets a directory of its
        // own.
        std::string tmpl = std::string(PYX_TEST_BINARY_DIR) + "/xobalog-" + tag + "-XXXXXX";
        if (mkdtemp(tmpl.data()))
            path_ = tmpl;
    }
    ~LogDir()
    {
        std::error_code ec;
        // After a failed test the directory is kept so that the logs can be looked at. The
        // error_code overload reports problems without throwing, which matters because an
        // exception leaving a destructor ends the program.
        if (!path_.empty() && !::testing::Test::HasFailure())
            fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    // This is only the start of a file name; the generator adds a dash, the process id and ".xml".
    // The default name also turns up in the root element that the tests look for.
    std::string prefix(const std::string& name = "XOBAlog-core0") const { return (path_ / name).string(); }

    // Copies the log as it is now; the copies are checked together later.
    void snapshot(const std::string& logFile)
    {
        // The list size numbers the copies from 0, so the names follow the order of the calls.
        // Nothing here is locked: tests with several threads must make sure that two snapshots
        // cannot overlap.
        const fs::path to = path_ / ("snapshot-" + std::to_string(snapshots_.size()) + ".xml");
        std::error_code ec;
        fs::copy_file(logFile, to, fs::copy_options::overwrite_existing, ec);
        snapshots_.push_back(to.string());
    }
    const std::vector<std::string>& snapshots() const { return snapshots_; }

private:
    fs::path path_;
    std::vector<std::string> snapshots_;
};

// Runs the Python checker (and xmllint when installed) over files.
inline void expectWellFormed(const std::vector<std::string>& files)
{
    // An empty list would mean that nothing was checked, so it counts as a failure. The assertion
    // leaves only this helper; the calling test goes on.
    ASSERT_FALSE(files.empty());
    // All names go into one argument string, each with a leading space and in quotes, so each
    // parser is started once for the whole set.
    std::string list;
    for (const std::string& f : files)
        list += " '" + f + "'";
    const CommandResult py = run(pyxtest::pythonPeer("xoba_log_check.py") + list);
    EXPECT_EQ(py.status, 0) << py.output;
    // With --noout, xmllint does not print the parsed document, so the output holds only its
    // messages. If the program cannot be found, the shell exits with 127 and the check below
    // fails.
    const CommandResult lint = run("xmllint --noout" + list);
    EXPECT_EQ(lint.status, 0) << "xmllint (libxml2-utils) checks the log: " << lint.output;
}

} // namespace loggertest
