// Typed directed connectors: DirectedConnector0..4 take the direction,
// SlaveConnector and MasterConnector fix it.
#pragma once

#include "component/connectors/ConcreteConnectorBase.h"
#include "component/DirectedConnectorBase.h"

namespace vq {

template <class R>
class DirectedConnector0 : public ConcreteConnectorBase0<R>, public DirectedConnectorBase {
public:
    explicit DirectedConnector0(int32_t dir) : DirectedConnectorBase(dir) {}
    ~DirectedConnector0() override = default;
    // Same direction and local flag; default name, no links, no bindings.
    ConnectorBase* clone() override
    {
        auto* c = new DirectedConnector0(getDirection());
        c->setLocal(isLocal());
        return c;
    }
};

template <class A1, class R>
class DirectedConnector1 : public ConcreteConnectorBase1<A1, R>, public DirectedConnectorBase {
public:
    explicit DirectedConnector1(int32_t dir) : DirectedConnectorBase(dir) {}
    ~DirectedConnector1() override = default;
    // Same direction and local flag; default name, no links, no bindings.
    ConnectorBase* clone() override
    {
        auto* c = new DirectedConnector1(getDirection());
        c->setLocal(isLocal());
        return c;
    }
};

template <class A1, class A2, class R>
class DirectedConnector2 : public ConcreteConnectorBase2<A1, A2, R>, public DirectedConnectorBase {
public:
    explicit DirectedConnector2(int32_t dir) : DirectedConnectorBase(dir) {}
    ~DirectedConnector2() override = default;
    // Same direction and local flag; default name, no links, no bindings.
    ConnectorBase* clone() override
    {
        auto* c = new DirectedConnector2(getDirection());
        c->setLocal(isLocal());
        return c;
    }
};

template <class A1, class A2, class A3, class R>
class DirectedConnector3 : public ConcreteConnectorBase3<A1, A2, A3, R>, public DirectedConnectorBase {
public:
    explicit DirectedConnector3(int32_t dir) : DirectedConnectorBase(dir) {}
    ~DirectedConnector3() override = default;
    // Same direction and local flag; default name, no links, no bindings.
    ConnectorBase* clone() override
    {
        auto* c = new DirectedConnector3(getDirection());
        c->setLocal(isLocal());
        return c;
    }
};

template <class A1, class A2, class A3, class A4, class R>
class DirectedConnector4 : public ConcreteConnectorBase4<A1, A2, A3, A4, R>, public DirectedConnectorBase {
public:
    explicit DirectedConnector4(int32_t dir) : DirectedConnectorBase(dir) {}
    ~DirectedConnector4() override = default;
    // Same direction and local flag; default name, no links, no bindings.
    ConnectorBase* clone() override
    {
        auto* c = new DirectedConnector4(getDirection());
        c->setLocal(isLocal());
        return c;
    }
};

namespace detail {
template <class R, class... A>
struct DirectedConnectorOf;
template <class R>
struct DirectedConnectorOf<R> {
    using type = DirectedConnector0<R>;
};
template <class R, class A1>
struct DirectedConnectorOf<R, A1> {
    using type = DirectedConnector1<A1, R>;
};
template <class R, class A1, class A2>
struct DirectedConnectorOf<R, A1, A2> {
    using type = DirectedConnector2<A1, A2, R>;
};
template <class R, class A1, class A2, class A3>
struct DirectedConnectorOf<R, A1, A2, A3> {
    using type = DirectedConnector3<A1, A2, A3, R>;
};
template <class R, class A1, class A2, class A3, class A4>
struct DirectedConnectorOf<R, A1, A2, A3, A4> {
    using type = DirectedConnector4<A1, A2, A3, A4, R>;
};
} // namespace detail

// A behaviour implemented by the owner of the slave port, called from the master end.
template <class Signature>
class SlaveConnector;
template <class R, class... A>
class SlaveConnector<R(A...)> : public detail::DirectedConnectorOf<R, A...>::type {
    using Base = typename detail::DirectedConnectorOf<R, A...>::type;

public:
    SlaveConnector() : Base(DirectedConnectorBase::kSlaveBehaviour) {}
    ~SlaveConnector() override = default;
    ConnectorBase* clone() override { return new SlaveConnector(); }
};

// A behaviour implemented by the owner of the master port, called from the slave end.
template <class Signature>
class MasterConnector;
template <class R, class... A>
class MasterConnector<R(A...)> : public detail::DirectedConnectorOf<R, A...>::type {
    using Base = typename detail::DirectedConnectorOf<R, A...>::type;

public:
    MasterConnector() : Base(DirectedConnectorBase::kMasterBehaviour) {}
    ~MasterConnector() override = default;
    ConnectorBase* clone() override { return new MasterConnector(); }
};

} // namespace vq
