// Shared helpers of the connector and port tests: recording components,
// output capture, and a throwing exit hook.
#pragma once

#include "component/connectors/DirectedConnector.h"
#include "component/connectors/PeerConnector.h"
#include "component/Port.h"
#include "foundation/os/ProcessExit.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace conntest {

// Appends its tag to a shared log on every call, so tests can check which
// bindings ran and in which order.
class Recorder {
public:
    Recorder(std::vector<std::string>& log, std::string tag) : log_(log), tag_(std::move(tag)) {}
    virtual ~Recorder() = default;

    void ping() { log_.push_back(tag_); }
    void take(unsigned v) { log_.push_back(tag_ + ":" + std::to_string(v)); }
    unsigned value(unsigned v)
    {
        log_.push_back(tag_);
        return v + result;
    }
    std::string text(const std::string& s)
    {
        log_.push_back(tag_);
        return tag_ + "(" + s + ")";
    }
    void withId(vq::CallId id)
    {
        ids.push_back(id);
        log_.push_back(tag_ + "#" + std::to_string(id.serial));
    }
    unsigned valueWithId(vq::CallId id, unsigned v)
    {
        ids.push_back(id);
        log_.push_back(tag_ + "#" + std::to_string(id.serial));
        return v + result + 1000;
    }
    virtual unsigned kind() const { return 1; }

    unsigned result = 0;
    std::vector<vq::CallId> ids;

private:
    std::vector<std::string>& log_;
    std::string tag_;
};

class DerivedRecorder : public Recorder {
public:
    using Recorder::Recorder;
    unsigned kind() const override { return 2; }
};

// Exit through a C++ exception, so the report before the exit can be read.
struct ExitCalled {
    int status;
};
inline void throwingExitHook(int status, vq::ExitKind) { throw ExitCalled{status}; }

class ExitHookGuard {
public:
    ExitHookGuard() : previous_(vq::set_exit_hook(&throwingExitHook)) {}
    ~ExitHookGuard() { vq::set_exit_hook(previous_); }

private:
    vq::ExitHook previous_;
};

inline std::string addressOf(const void* p)
{
    std::ostringstream os;
    os << p;
    return os.str();
}

// Runs f and returns what it wrote to standard output.
template <class F>
std::string captureStdout(F&& f)
{
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

template <class F>
std::string captureStderr(F&& f)
{
    testing::internal::CaptureStderr();
    f();
    return testing::internal::GetCapturedStderr();
}

// A protocol port with one behaviour of each kind.
class SamplePort : public vq::Port {
public:
    SamplePort()
    {
        addBehaviour("value", &value);
        addBehaviour("notify", &notify);
        addBehaviour("idle", &idle);
    }
    ~SamplePort() override = default;

    vq::SlaveConnector<unsigned(unsigned)> value;
    vq::MasterConnector<void(unsigned)> notify;
    vq::PeerConnector<void()> idle;
};

// A node that stands for a component in hierarchical names.
class NamedNode : public vq::NodeImplWithBase<vq::Node> {
public:
    explicit NamedNode(const std::string& n) : vq::NodeImplWithBase<vq::Node>(n) {}
    std::string getTypeName() const override { return "NamedNode"; }
};

} // namespace conntest
