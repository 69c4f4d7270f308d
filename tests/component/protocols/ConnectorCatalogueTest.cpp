// The 25 connector classes of the built-in protocol ports: their names as
// the toolchain spells them, their direction, the bases they share, the
// answer of an unbound call and which of them connect to which.
#include "../ConnectorTestSupport.h"

#include "component/protocols/ConnectorCatalogue.h"
#include "component/protocols/Runnable.h"

#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

namespace {

using namespace conntest;
using mdlapi::XOBAReturn_t;
using StringMap = std::map<std::string, mdlapi::CAInterface*>;

// The concrete base that the catalogue names for a connector class.
template <class R, class... A>
struct ConcreteOf;
// The function type puts the result first, while the concrete bases take it last, so these
// specialisations reorder the parameters. R(A1, A2) becomes ConcreteConnectorBase2<A1, A2, R>. The
// primary template has no definition, so a signature with three or more arguments stops the build
// instead of picking a wrong base.
template <class R>
struct ConcreteOf<R> {
    using type = vq::ConcreteConnectorBase0<R>;
};
template <class R, class A1>
struct ConcreteOf<R, A1> {
    using type = vq::ConcreteConnectorBase1<A1, R>;
};
template <class R, class A1, class A2>
struct ConcreteOf<R, A1, A2> {
    using type = vq::ConcreteConnectorBase2<A1, A2, R>;
};

// Declared without a definition: a class that is neither a slave, a master nor the void() peer
// connector fails to compile when it is put into the catalogue.
template <class C>
struct BaseOf;
template <class R, class... A>
struct BaseOf<vq::SlaveConnector<R(A...)>> {
    using type = typename ConcreteOf<R, A...>::type;
};
template <class R, class... A>
struct BaseOf<vq::MasterConnector<R(A...)>> {
    using type = typename ConcreteOf<R, A...>::type;
};
// The peer connector shares its concrete base with the slave and master connectors for void(),
// which matters for the count of distinct bases below.
template <>
struct BaseOf<vq::PeerConnector<void()>> {
    using type = vq::ConcreteConnectorBase0<void>;
};

// The fold over || yields false for an empty pack, which the last element of a list relies on.
template <class T, class... U>
constexpr bool kContains = (std::is_same_v<T, U> || ...);
// Ends the recursion for the empty list.
template <class... T>
struct DistinctCount {
    static constexpr int value = 0;
};
template <class T, class... R>
struct DistinctCount<T, R...> {
    // A type counts where it occurs for the last time, that is, when the rest of the list no
    // longer contains it. For <X, Y, X> the first X adds 0, Y adds 1 and the last X adds 1, giving
    // 2.
    static constexpr int value = (kContains<T, R...> ? 0 : 1) + DistinctCount<R...>::value;
};

// Evaluates a list of connector classes at compile time: how many there are, how many different
// concrete bases they have, and whether each class really derives from the base that BaseOf names
// for it.
template <class... C>
struct Catalogue {
    static constexpr int size = sizeof...(C);
    static constexpr int bases = DistinctCount<typename BaseOf<C>::type...>::value;
    static constexpr bool derived = (std::is_base_of_v<typename BaseOf<C>::type, C> && ...);
};

using SlaveVoid = vq::SlaveConnector<void()>;
using SlaveText = vq::SlaveConnector<void(std::string const&)>;
using SlaveCText = vq::SlaveConnector<void(char const*)>;
using SlaveGlobal = vq::SlaveConnector<mdlapi::CAInterface*()>;
using SlaveStatus = vq::SlaveConnector<XOBAReturn_t()>;
using SlaveStep = vq::SlaveConnector<XOBAReturn_t(unsigned long)>;
using SlaveLevel = vq::SlaveConnector<XOBAReturn_t(unsigned int)>;
using SlaveProperty = vq::SlaveConnector<std::string(std::string const&)>;
using SlaveTargetInfo = vq::SlaveConnector<XOBAReturn_t(mdlapi::XOBA*, mdlapi::XOBATargetInfo_t*)>;
using SlaveMode = vq::SlaveConnector<unsigned int()>;
using SlaveLock = vq::SlaveConnector<void*()>;
using SlaveRelease = vq::SlaveConnector<void(void*)>;
using SlaveRunnable = vq::SlaveConnector<XOBAReturn_t(vq::Runnable&)>;
using SlaveBool = vq::SlaveConnector<bool()>;
using MasterVoid = vq::MasterConnector<void()>;
using MasterLevel = vq::MasterConnector<void(unsigned int)>;
using MasterText = vq::MasterConnector<void(std::string const&)>;
using SlaveParams = vq::SlaveConnector<void(vq::Params const&)>;
using SlaveInt = vq::SlaveConnector<void(int)>;
using SlaveSerialize = vq::SlaveConnector<void(char const*, cp::SerializationInterface*)>;
using SlavePopulate = vq::SlaveConnector<void(StringMap&, std::string const&)>;
using MasterProperty = vq::MasterConnector<std::string(std::string const&)>;
using PeerVoid = vq::PeerConnector<void()>;
using SlaveEngine = vq::SlaveConnector<void(vq::SimulationEngine*)>;
using MasterMessage = vq::MasterConnector<void(std::string const&, int)>;

using All = Catalogue<SlaveVoid, SlaveText, SlaveCText, SlaveGlobal, SlaveStatus, SlaveStep, SlaveLevel, SlaveProperty,
                      SlaveTargetInfo, SlaveMode, SlaveLock, SlaveRelease, SlaveRunnable, SlaveBool, MasterVoid,
                      MasterLevel, MasterText, SlaveParams, SlaveInt, SlaveSerialize, SlavePopulate, MasterProperty,
                      PeerVoid, SlaveEngine, MasterMessage>;
static_assert(All::size == 25);
// Four fewer than the classes, because bases depend on the signature and not on the direction. The
// three void() classes share one base, which saves two; the slave and master for void(std::string
// const&) share one, and so do those for std::string(std::string const&).
static_assert(All::bases == 21);
static_assert(All::derived);
// The shared bases the catalogue names.
static_assert(std::is_base_of_v<vq::ConcreteConnectorBase0<void>, PeerVoid>);
// A peer connector has this intermediate base in addition to the concrete one checked above.
static_assert(std::is_base_of_v<vq::PeerConnector0<void>, PeerVoid>);
static_assert(std::is_base_of_v<vq::ConcreteConnectorBase1<std::string const&, void>, MasterText>);
static_assert(std::is_base_of_v<vq::ConcreteConnectorBase1<std::string const&, std::string>, MasterProperty>);
// Directed connectors have an intermediate base per argument count too, again with the result as
// the last parameter.
static_assert(
    std::is_base_of_v<vq::DirectedConnector2<mdlapi::XOBA*, mdlapi::XOBATargetInfo_t*, XOBAReturn_t>, SlaveTargetInfo>);
static_assert(std::is_base_of_v<vq::DirectedConnector1<unsigned long, XOBAReturn_t>, SlaveStep>);

// One row of the table that drives the tests below. A new connector class needs a row here as well
// as a place in All; nothing ties the two lists together at compile time.
struct Entry {
    std::string spelling; // as the catalogue writes the class
    std::function<vq::ConnectorBase*()> make;
    // Tests treat any negative value as a peer connector, so this works as a marker only while the
    // slave and master constants are not negative.
    int direction; // -1 for the peer connector
    // Takes the common base because the table mixes all classes. Each function casts back to its
    // own class, and a row whose maker and cast disagree throws std::bad_cast.
    std::function<std::string(vq::ConnectorBase&)> callUnbound; // empty: not callable here
    std::string unboundResult;
};

// The function returns a new object that the caller owns; the tests put it into a unique_ptr at
// once.
template <class C>
std::function<vq::ConnectorBase*()> maker()
{
    return [] { return new C(); };
}

// Prints the numeric value, so the table's "status 4" is the number of
// XOBA_STATUS_CmdNotSupported.
std::string status(XOBAReturn_t s) { return "status " + std::to_string(s); }

// Builds the table on first use and hands out the same one afterwards.
const std::vector<Entry>& catalogue()
{
    // These objects are static so that the lambdas below can use them without a capture, and so
    // that they live as long as the static table that refers to them.
    static mdlapi::XOBATargetInfo_t info;
    static StringMap map;
    // Its run() answers OK, which differs from the expected "status 4". An unbound connector that
    // ran the work and passed its result on would therefore be noticed.
    struct NoWork : vq::Runnable {
        XOBAReturn_t run() override { return mdlapi::XOBA_STATUS_OK; }
    };
    static NoWork work;
    constexpr int S = vq::DirectedConnectorBase::kSlaveBehaviour;
    constexpr int M = vq::DirectedConnectorBase::kMasterBehaviour;
    // For void signatures the comma expression makes the call first and then yields the text
    // "void", so that word means the call returned. Strings are wrapped in brackets so that an
    // empty answer shows as "[]", and pointers are reduced to "pointer" or "null".
    static const std::vector<Entry> entries = {
        {"vq::SlaveConnector<void ()>", maker<SlaveVoid>(), S,
         [](vq::ConnectorBase& c) { return (dynamic_cast<SlaveVoid&>(c)(), std::string("void")); }, "void"},
        {"vq::SlaveConnector<void (std::string const&)>", maker<SlaveText>(), S,
         [](vq::ConnectorBase& c) { return (dynamic_cast<SlaveText&>(c)("x"), std::string("void")); }, "void"},
        {"vq::SlaveConnector<void (char const*)>", maker<SlaveCText>(), S,
         [](vq::ConnectorBase& c) { return (dynamic_cast<SlaveCText&>(c)("x"), std::string("void")); }, "void"},
        {"vq::SlaveConnector<mdlapi::CAInterface* ()>", maker<SlaveGlobal>(), S,
         [](vq::ConnectorBase& c) { return std::string(dynamic_cast<SlaveGlobal&>(c)() ? "pointer" : "null"); },
         "null"},
        {"vq::SlaveConnector<mdlapi::XOBAReturn_t ()>", maker<SlaveStatus>(), S,
         [](vq::ConnectorBase& c) { return status(dynamic_cast<SlaveStatus&>(c)()); }, "status 4"},
        {"vq::SlaveConnector<mdlapi::XOBAReturn_t (unsigned long)>", maker<SlaveStep>(), S,
         [](vq::ConnectorBase& c) { return status(dynamic_cast<SlaveStep&>(c)(10)); }, "status 4"},
        {"vq::SlaveConnector<mdlapi::XOBAReturn_t (unsigned int)>", maker<SlaveLevel>(), S,
         [](vq::ConnectorBase& c) { return status(dynamic_cast<SlaveLevel&>(c)(1)); }, "status 4"},
        {"vq::SlaveConnector<std::string (std::string const&)>", maker<SlaveProperty>(), S,
         [](vq::ConnectorBase& c) { return "[" + dynamic_cast<SlaveProperty&>(c)("name") + "]"; }, "[]"},
        {"vq::SlaveConnector<mdlapi::XOBAReturn_t (mdlapi::XOBA*, mdlapi::XOBATargetInfo_t*)>",
         maker<SlaveTargetInfo>(), S,
         [](vq::ConnectorBase& c) { return status(dynamic_cast<SlaveTargetInfo&>(c)(nullptr, &info)); }, "status 4"},
        {"vq::SlaveConnector<unsigned int ()>", maker<SlaveMode>(), S,
         [](vq::ConnectorBase& c) { return std::to_string(dynamic_cast<SlaveMode&>(c)()); }, "0"},
        {"vq::SlaveConnector<void* ()>", maker<SlaveLock>(), S,
         [](vq::ConnectorBase& c) { return std::string(dynamic_cast<SlaveLock&>(c)() ? "pointer" : "null"); }, "null"},
        {"vq::SlaveConnector<void (void*)>", maker<SlaveRelease>(), S,
         [](vq::ConnectorBase& c) { return (dynamic_cast<SlaveRelease&>(c)(nullptr), std::string("void")); }, "void"},
        {"vq::SlaveConnector<mdlapi::XOBAReturn_t (vq::Runnable&)>", maker<SlaveRunnable>(), S,
         [](vq::ConnectorBase& c) { return status(dynamic_cast<SlaveRunnable&>(c)(work)); }, "status 4"},
        {"vq::SlaveConnector<bool ()>", maker<SlaveBool>(), S,
         [](vq::ConnectorBase& c) { return std::string(dynamic_cast<SlaveBool&>(c)() ? "true" : "false"); }, "false"},
        {"vq::MasterConnector<void ()>", maker<MasterVoid>(), M,
         [](vq::ConnectorBase& c) { return (dynamic_cast<MasterVoid&>(c)(), std::string("void")); }, "void"},
        {"vq::MasterConnector<void (unsigned int)>", maker<MasterLevel>(), M,
         [](vq::ConnectorBase& c) { return (dynamic_cast<MasterLevel&>(c)(2), std::string("void")); }, "void"},
        {"vq::MasterConnector<void (std::string const&)>", maker<MasterText>(), M,
         [](vq::ConnectorBase& c) { return (dynamic_cast<MasterText&>(c)("m"), std::string("void")); }, "void"},
        // Called with a parameter set by the tests of the parameter sets.
        {"vq::SlaveConnector<void (vq::Params const&)>", maker<SlaveParams>(), S, nullptr, ""},
        {"vq::SlaveConnector<void (int)>", maker<SlaveInt>(), S,
         [](vq::ConnectorBase& c) { return (dynamic_cast<SlaveInt&>(c)(-1), std::string("void")); }, "void"},
        {"vq::SlaveConnector<void (char const*, cp::SerializationInterface*)>", maker<SlaveSerialize>(), S,
         [](vq::ConnectorBase& c) { return (dynamic_cast<SlaveSerialize&>(c)("d", nullptr), std::string("void")); },
         "void"},
        {"vq::SlaveConnector<void (std::map<std::string, mdlapi::CAInterface*>&, std::string const&)>",
         maker<SlavePopulate>(), S,
         [](vq::ConnectorBase& c) { return (dynamic_cast<SlavePopulate&>(c)(map, "p"), std::string("void")); }, "void"},
        {"vq::MasterConnector<std::string (std::string const&)>", maker<MasterProperty>(), M,
         [](vq::ConnectorBase& c) { return "[" + dynamic_cast<MasterProperty&>(c)("q") + "]"; }, "[]"},
        {"vq::PeerConnector<void ()>", maker<PeerVoid>(), -1,
         [](vq::ConnectorBase& c) { return (dynamic_cast<PeerVoid&>(c)(), std::string("void")); }, "void"},
        {"vq::SlaveConnector<void (vq::SimulationEngine*)>", maker<SlaveEngine>(), S,
         [](vq::ConnectorBase& c) { return (dynamic_cast<SlaveEngine&>(c)(nullptr), std::string("void")); }, "void"},
        {"vq::MasterConnector<void (std::string const&, int)>", maker<MasterMessage>(), M,
         [](vq::ConnectorBase& c) { return (dynamic_cast<MasterMessage&>(c)("t", 2), std::string("void")); }, "void"},
    };
    return entries;
}

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty: an empty string is found at any
// position and the loop would not end.
std::string replaceAll(std::string s, const std::string& from, const std::string& to)
{
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// c++filt's spelling, with the standard library's defaults folded away.
std::string demangled(const std::string& mangled)
{
    std::string out;
    // If the tool cannot be started, the result stays empty and the comparison with the
    // catalogue's spelling fails, so a missing c++filt does not go unnoticed.
    if (FILE* p = popen(("c++filt -t " + mangled).c_str(), "r")) {
        char buf[1024];
        size_t n;
        // Reads until the pipe is at its end, so a name longer than the buffer is put together
        // from several pieces.
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    // The tool ends its output with a newline, which the catalogue's spellings do not have.
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    // Strings have to be folded first, because the map pattern below is written with std::string
    // already in place. The space in "std::less<std::string >" is what remains of the "> >" that
    // closed the long form.
    out = replaceAll(out, "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >",
                     "std::string");
    return replaceAll(out,
                      "std::map<std::string, mdlapi::CAInterface*, std::less<std::string >, "
                      "std::allocator<std::pair<std::string const, mdlapi::CAInterface*> > >",
                      "std::map<std::string, mdlapi::CAInterface*>");
}

TEST(ConnectorCatalogue, ClassNamesAsTheToolchainSpellsThem)
{
    for (const Entry& e : catalogue()) {
        std::unique_ptr<vq::ConnectorBase> c(e.make());
        EXPECT_EQ(demangled(c->getTypeName()), e.spelling);
        // A class that inherited clone() from a base instead of overriding it would give a copy
        // with another type name.
        std::unique_ptr<vq::ConnectorBase> copy(c->clone());
        EXPECT_EQ(copy->getTypeName(), c->getTypeName()) << e.spelling;
    }
}

TEST(ConnectorCatalogue, DirectionFollowsTheClass)
{
    for (const Entry& e : catalogue()) {
        SCOPED_TRACE(e.spelling);
        std::unique_ptr<vq::ConnectorBase> c(e.make());
        // A connector that was given neither a name nor a parent reports this placeholder.
        EXPECT_EQ(c->getName(), "(unused connector)");
        // A connector answers to one of the two kinds: the peer class has no directed side, and
        // asking for it gives null.
        if (e.direction < 0) {
            EXPECT_NE(c->asPeerConnectorBase(), nullptr);
            EXPECT_EQ(c->asDirectedConnectorBase(), nullptr);
        } else {
            // A fatal check, because the next line dereferences the pointer.
            ASSERT_NE(c->asDirectedConnectorBase(), nullptr);
            EXPECT_EQ(c->asDirectedConnectorBase()->getDirection(), e.direction);
        }
    }
}

// Unbound: the report, then 0, null, false or an empty string; a XOBA status
// is XOBA_STATUS_CmdNotSupported.
TEST(ConnectorCatalogue, UnboundCallsReportAndAnswerEmpty)
{
    for (const Entry& e : catalogue()) {
        SCOPED_TRACE(e.spelling);
        std::unique_ptr<vq::ConnectorBase> c(e.make());
        // Asked before the call, on a connector that has neither bindings nor links.
        EXPECT_TRUE(c->isUnbound());
        // The row for vq::Params holds nullptr, which makes an empty std::function. Calling it
        // would throw, so the row stops here after its isUnbound check.
        if (!e.callUnbound)
            continue;
        std::string result;
        // The inner capture swallows the connector's description on standard output; the outer one
        // returns the report on standard error. The result gets out through the reference capture.
        const std::string err = captureStderr([&] { captureStdout([&] { result = e.callUnbound(*c); }); });
        EXPECT_EQ(err, "*** Call to undefined behaviour:\n");
        EXPECT_EQ(result, e.unboundResult);
    }
}

// Same class connects; every other class of the catalogue is refused, also
// where two behaviours share a name ("stop", "reset").
TEST(ConnectorCatalogue, OnlyTheSameClassConnects)
{
    const auto& all = catalogue();
    for (size_t i = 0; i < all.size(); ++i) {
        for (size_t j = 0; j < all.size(); ++j) {
            // Both objects are new for each pair, so no link from an earlier pair can affect the
            // answer. On the diagonal they are two objects of one class, not a connector linked to
            // itself. b is destroyed first, on the diagonal while still connected to a.
            std::unique_ptr<vq::ConnectorBase> a(all[i].make()), b(all[j].make());
            // Sharing a base is not enough: the slave and the master for void() have the same
            // concrete base and still refuse each other, in both orders, because the loops visit
            // (i, j) and (j, i).
            EXPECT_EQ(a->canConnect(b.get()), i == j) << all[i].spelling << " -> " << all[j].spelling;
            // connect must agree with canConnect, so a refusal shows in its return value too.
            EXPECT_EQ(a->connect(b.get()), i == j) << all[i].spelling << " -> " << all[j].spelling;
        }
    }
}

// A bound XOBA-status behaviour returns what its implementation returns,
// 0 included.
TEST(ConnectorCatalogue, BoundStatusIsPassedThrough)
{
    // The bindings keep the address of impl, which is therefore declared before the connectors and
    // outlives them.
    struct Impl {
        XOBAReturn_t ok() { return mdlapi::XOBA_STATUS_OK; }
        XOBAReturn_t level(unsigned int l) { return static_cast<XOBAReturn_t>(l); }
    } impl;
    SlaveStatus caller, callee;
    // The implementation is bound to callee alone, so the answer of caller() has to come across
    // the connection. It also makes caller count as bound.
    callee.addBinding(vq::Binding(&impl, &Impl::ok));
    ASSERT_TRUE(caller.connect(&callee));
    EXPECT_EQ(caller(), mdlapi::XOBA_STATUS_OK);
    EXPECT_FALSE(caller.isUnbound());
    SlaveLevel level;
    level.addBinding(vq::Binding(&impl, &Impl::level));
    // The argument is turned straight into the result, so a status other than OK arrives
    // unchanged.
    EXPECT_EQ(level(mdlapi::XOBA_STATUS_TargetBusy), mdlapi::XOBA_STATUS_TargetBusy);
    // After the binding goes, the unbound answer comes back.
    level.removeBinding(vq::Binding(&impl, &Impl::level));
    // Starts as OK, so the check below passes only if the call really delivered the unbound
    // answer.
    XOBAReturn_t r = mdlapi::XOBA_STATUS_OK;
    captureStderr([&] { captureStdout([&] { r = level(0); }); });
    EXPECT_EQ(r, mdlapi::XOBA_STATUS_CmdNotSupported);
    // The unbound dispatcher under its template name answers the same.
    SlaveStatus nobody;
    // Calls the unbound path directly, without going through the call operator, on a connector
    // that never had a binding.
    captureStderr([&] { captureStdout([&] { r = nobody.callUndefined(); }); });
    EXPECT_EQ(r, mdlapi::XOBA_STATUS_CmdNotSupported);
}

// A XOBA-status connector named without the catalogue's rule in sight does
// not compile, whatever the include order; with it, it does.
TEST(ConnectorCatalogue, StatusConnectorNeedsTheCatalogue)
{
    // The sources are written below the test's build directory and removed again at the end.
    const std::string dir = std::string(PYX_TEST_BINARY_DIR) + "/catalogue-rule";
    std::filesystem::create_directories(dir);
    struct Source {
        std::string includes;
        bool compiles;
    };
    // The first two rows contain the same two headers in both orders, which shows that neither
    // order brings the rule in. The third row includes the catalogue header alone, so that header
    // has to supply everything the declaration needs.
    const std::vector<Source> sources = {
        {"#include \"component/connectors/DirectedConnector.h\"\n#include \"interfaces/xoba/XOBAReturn.h\"\n", false},
        {"#include \"interfaces/xoba/XOBAReturn.h\"\n#include \"component/connectors/DirectedConnector.h\"\n", false},
        {"#include \"component/protocols/ConnectorCatalogue.h\"\n", true},
    };
    for (size_t i = 0; i < sources.size(); ++i) {
        const std::string src = dir + "/use" + std::to_string(i) + ".cpp";
        {
            // The inner scope closes the stream, so the text is on disk before the compiler opens
            // the file.
            std::ofstream out(src);
            out << sources[i].includes << "vq::SlaveConnector<mdlapi::XOBAReturn_t(unsigned int)> c;\n";
        }
        std::string output;
        // -fsyntax-only checks the source without producing an object file. 2>&1 sends the
        // diagnostics into the pipe, where the search for the message text needs them.
        const std::string command = "g++ -std=c++20 -fsyntax-only -I" + pyxtest::shellQuote(PYX_TEST_SOURCE_DIR) + " " +
            pyxtest::shellQuote(src) + " 2>&1";
        // Stays -1 when the command cannot be started. The row that should compile then fails on
        // the status, and the other rows fail because the output lacks the expected message.
        int status = -1;
        if (FILE* p = popen(command.c_str(), "r")) {
            char buf[1024];
            size_t n;
            // The output is read to its end before pclose, which waits for the compiler; a
            // compiler blocked on a full pipe would otherwise never finish.
            while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
                output.append(buf, n);
            // pclose gives a wait status and not the plain exit code. Comparing with 0 is enough,
            // since 0 means a normal exit with code 0.
            status = pclose(p);
        }
        SCOPED_TRACE(sources[i].includes);
        if (sources[i].compiles) {
            EXPECT_EQ(status, 0) << output;
        } else {
            EXPECT_NE(status, 0);
            // A nonzero status alone could come from a header that was not found. The message ties
            // the failure to a type that is declared but not defined for this signature.
            EXPECT_NE(output.find("incomplete type"), std::string::npos) << output;
        }
    }
    std::filesystem::remove_all(dir);
}

} // namespace
