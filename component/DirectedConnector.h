// Typed directed connectors: DirectedConnector0..4 take the direction,
// SlaveConnector and MasterConnector fix it.
#pragma once

#include "component/ConcreteConnectorBase.h"
#include "component/DirectedConnectorBase.h"

namespace vq {

// Builds the typed directed connectors for zero to four arguments from one macro. Each generated
// class joins the typed call part, ConcreteConnectorBase, with the link handling of
// DirectedConnectorBase. DirectedConnectorOf then maps a result and argument types to the matching
// class. SlaveConnector and MasterConnector take a function signature, inherit from the class so
// chosen and pass it their fixed direction.
#define PYX_DIRECTED_CONNECTOR(N, TEMPLATE_PARAMS, TEMPLATE_ARGS)                                \
    template <TEMPLATE_PARAMS>                                                                   \
    class DirectedConnector##N : public ConcreteConnectorBase##N<TEMPLATE_ARGS>,                 \
                                 public DirectedConnectorBase {                                  \
    public:                                                                                      \
        explicit DirectedConnector##N(int32_t dir) : DirectedConnectorBase(dir) {}               \
        ~DirectedConnector##N() override = default;                                              \
        /* Same direction and local flag, default name, no links, no bindings. */                \
        ConnectorBase* clone() override                                                          \
        {                                                                                        \
            auto* c = new DirectedConnector##N(getDirection());                                  \
            c->setLocal(isLocal());                                                              \
            return c;                                                                            \
        }                                                                                        \
    };

// A plain comma would split a template list into several macro arguments. This name is replaced
// only after the arguments have been separated.
#define PYX_COMMA ,
PYX_DIRECTED_CONNECTOR(0, class R, R)
PYX_DIRECTED_CONNECTOR(1, class A1 PYX_COMMA class R, A1 PYX_COMMA R)
PYX_DIRECTED_CONNECTOR(2, class A1 PYX_COMMA class A2 PYX_COMMA class R, A1 PYX_COMMA A2 PYX_COMMA R)
PYX_DIRECTED_CONNECTOR(3, class A1 PYX_COMMA class A2 PYX_COMMA class A3 PYX_COMMA class R,
                       A1 PYX_COMMA A2 PYX_COMMA A3 PYX_COMMA R)
PYX_DIRECTED_CONNECTOR(4,
                       class A1 PYX_COMMA class A2 PYX_COMMA class A3 PYX_COMMA class A4 PYX_COMMA class R,
                       A1 PYX_COMMA A2 PYX_COMMA A3 PYX_COMMA A4 PYX_COMMA R)
#undef PYX_COMMA
#undef PYX_DIRECTED_CONNECTOR

namespace detail {
// The result comes first because the parameter pack must be last. The primary template stays
// undefined, so a signature with more than four arguments does not compile.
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
// The result moves to the end here: void(int, bool) arrives as <void, int, bool> and selects
// DirectedConnector2<int, bool, void>.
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
// Matches function types and splits them: for int(char), R is int and A holds char, which gives
// DirectedConnector1<char, int> as the base.
template <class R, class... A>
class SlaveConnector<R(A...)> : public detail::DirectedConnectorOf<R, A...>::type {
    using Base = typename detail::DirectedConnectorOf<R, A...>::type;

public:
    SlaveConnector() : Base(DirectedConnectorBase::kSlaveBehaviour) {}
    ~SlaveConnector() override = default;
    // The inherited clone would create a plain DirectedConnector, which canConnect refuses to link
    // with a SlaveConnector because it compares the exact dynamic types.
    ConnectorBase* clone() override { return new SlaveConnector(); }
};

// A behaviour implemented by the owner of the master port, called from the slave end.
template <class Signature>
class MasterConnector;
// Shares its base class with the SlaveConnector of the same signature, yet the two never link to
// each other: both type and direction differ.
template <class R, class... A>
class MasterConnector<R(A...)> : public detail::DirectedConnectorOf<R, A...>::type {
    using Base = typename detail::DirectedConnectorOf<R, A...>::type;

public:
    MasterConnector() : Base(DirectedConnectorBase::kMasterBehaviour) {}
    ~MasterConnector() override = default;
    // Overridden so that the copy is again a MasterConnector and can link with others of its
    // signature.
    ConnectorBase* clone() override { return new MasterConnector(); }
};

} // namespace vq
