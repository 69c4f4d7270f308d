// The typed calling layer of connectors: a cached fast path that is either
// the one reachable behaviour itself or one of the dispatchers below, chosen
// lazily on the first call after a change.
#pragma once

#include "component/Binding.h"
#include "component/ConnectorBase.h"

#include <iostream>
#include <type_traits>
#include <utility>

namespace vq {

namespace detail {
// Keeps the result of the last behaviour run; value-initialised until then.
template <class R>
struct LastResult {
    R value{};
    template <class F>
    void run(F&& f)
    {
        value = f();
    }
    R take() { return std::move(value); }
};
template <>
struct LastResult<void> {
    template <class F>
    void run(F&& f)
    {
        f();
    }
    void take() {}
};
} // namespace detail

// Calling layer for the signature R (A...); ConcreteConnectorBase0..4 name it
// per argument count.
template <class R, class... A>
class TypedConnectorCore : public virtual ConnectorBase {
public:
    using Result = R;

    TypedConnectorCore() : fastPath(this, &TypedConnectorCore::resolveAndCall) {}

    // Calls the behaviour: one indirect call once resolved.
    R operator()(A... a) { return fastPath.template invoke<R, A...>(std::forward<A>(a)...); }

    void resetBinding() override
    {
        this->activeList = nullptr;
        fastPath = Binding(this, &TypedConnectorCore::resolveAndCall);
    }

    virtual void resolveBinding()
    {
        BehaviourList* p = this->getActiveBehaviourList();
        this->activeList = p;
        if (p && !p->callIdBehaviours.empty()) {
            fastPath = Binding(this, &TypedConnectorCore::callCallIdBehaviours);
        } else if (p && p->normalBehaviours.size() == 1) {
            fastPath = p->normalBehaviours.front();
        } else if (p && p->normalBehaviours.size() > 1) {
            fastPath = Binding(this, &TypedConnectorCore::callNormalBehaviours);
        } else if (this->defaultBindings.size() == 1) {
            fastPath = this->defaultBindings.front();
        } else if (this->defaultBindings.size() > 1) {
            fastPath = Binding(this, &TypedConnectorCore::callDefaultBindings);
        } else {
            fastPath = Binding(this, &TypedConnectorCore::reportUnboundCall);
        }
    }

    // The binding a call runs now (for inspection).
    const Binding& getFastPath() const { return fastPath; }

    // The fast path's possible targets; reached only through it.
    R resolveAndCall(A... a)
    {
        resolveBinding();
        return fastPath.template invoke<R, A...>(std::forward<A>(a)...);
    }

    // A change to the bindings or links during a walk resets activeList
    // (resetBinding); the walk then stops instead of reading a list that may
    // have been freed.
    R callNormalBehaviours(A... a)
    {
        detail::LastResult<R> r;
        const BehaviourList* list = this->activeList;
        for (std::size_t i = 0; this->activeList == list && list && i < list->normalBehaviours.size(); ++i) {
            const Binding b = list->normalBehaviours[i];
            r.run([&] { return b.template invoke<R, A...>(a...); });
        }
        return r.take();
    }

    R callDefaultBindings(A... a)
    {
        detail::LastResult<R> r;
        for (std::size_t i = 0; i < this->defaultBindings.size(); ++i) {
            const Binding b = this->defaultBindings[i];
            r.run([&] { return b.template invoke<R, A...>(a...); });
        }
        return r.take();
    }

    R callCallIdBehaviours(A... a)
    {
        const CallId id{static_cast<ConnectorBase*>(this), this->callIdSerial++};
        detail::LastResult<R> r;
        const BehaviourList* list = this->activeList;
        for (std::size_t i = 0; this->activeList == list && list && i < list->callIdBehaviours.size(); ++i) {
            const Binding b = list->callIdBehaviours[i];
            r.run([&] { return b.template invoke<R, CallId, A...>(id, a...); });
        }
        for (std::size_t i = 0; this->activeList == list && list && i < list->normalBehaviours.size(); ++i) {
            const Binding b = list->normalBehaviours[i];
            r.run([&] { return b.template invoke<R, A...>(a...); });
        }
        return r.take();
    }

    R reportUnboundCall(A...)
    {
        std::cerr << "*** Call to undefined behaviour:\n" << std::flush;
        this->dump();
        if constexpr (!std::is_void_v<R>)
            return R{};
    }

    // The same operations under the names of the typed-template
    // description: invalidate / resolve the cached call target, and the
    // dispatchers it may point at (reached through the fast path only).
    void invalidateCallTarget() { resetBinding(); }
    void resolveCallTarget() { resolveBinding(); }
    R callAllWithCallId(A... a) { return callCallIdBehaviours(std::forward<A>(a)...); }
    R callAll(A... a) { return callNormalBehaviours(std::forward<A>(a)...); }
    R callDefaults(A... a) { return callDefaultBindings(std::forward<A>(a)...); }
    R callUndefined(A... a) { return reportUnboundCall(std::forward<A>(a)...); }

protected:
    Binding fastPath;
};

template <class R>
class ConcreteConnectorBase0 : public TypedConnectorCore<R> {};

// void(): callAll runs every reachable behaviour under a busy mark that is
// cleared however the walk ends, a throwing behaviour included. It stands in
// for the dispatcher of the same name: with two or more behaviours reachable
// (the only case the fast path dispatches to it) both run the same list.
template <>
class ConcreteConnectorBase0<void> : public TypedConnectorCore<void> {
public:
    void callAll()
    {
        struct BusyMark {
            bool& mark;
            explicit BusyMark(bool& m) : mark(m) { mark = true; }
            ~BusyMark() { mark = false; }
        } busyMark(busy);
        // A copy: a behaviour that rebinds must not free the list being walked.
        const BehaviourList* list = this->getActiveBehaviourList();
        const std::vector<Binding> bindings =
            list && !list->normalBehaviours.empty() ? list->normalBehaviours : this->defaultBindings;
        for (const Binding& b : bindings)
            b.template invoke<void>();
    }

    bool isBusy() const { return busy; }

private:
    bool busy = false;
};
template <class A1, class R>
class ConcreteConnectorBase1 : public TypedConnectorCore<R, A1> {};
template <class A1, class A2, class R>
class ConcreteConnectorBase2 : public TypedConnectorCore<R, A1, A2> {};
template <class A1, class A2, class A3, class R>
class ConcreteConnectorBase3 : public TypedConnectorCore<R, A1, A2, A3> {};
template <class A1, class A2, class A3, class A4, class R>
class ConcreteConnectorBase4 : public TypedConnectorCore<R, A1, A2, A3, A4> {};

} // namespace vq
