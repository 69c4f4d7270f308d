// A component's trace face: its sources sorted by name, hidden sources kept
// apart, its type name and version, interface look-ups forwarded to the
// component's XOBA interface. Published as "ComponentTraceInterface1"
// (revision 2) and "vq.ComponentTrace" (revision 0).
#pragma once

#include "interfaces/Export.h"
#include "interfaces/xoba/XOBA.h"
#include "interfaces/yrb/ComponentTraceInterface.h"
#include "trace/EventSourceMirror.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace vq {

class EventSourceBase;

class PYX_EXPORT ComponentTrace : public YRB::v1::ComponentTraceInterface {
public:
    static constexpr const char* IFNAME() { return "vq.ComponentTrace"; }
    static constexpr uint32_t IFREVISION() { return 0; }

    // Type name and version come from the parent's features, fetched on first use.
    ComponentTrace();
    // Type name and version given here (each cut to 1023 characters; null is empty).
    ComponentTrace(const char* typeName, const char* typeVersion);
    // Destroys the owned sources; other listed sources are only forgotten.
    ~ComponentTrace() override;

    ComponentTrace(const ComponentTrace&) = delete;
    ComponentTrace& operator=(const ComponentTrace&) = delete;

    mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    uint32_t getNumTraceSources() override;
    YRB::v1::TraceSource* getTraceSource(uint32_t index) override;
    YRB::v1::TraceSource* getTraceSourceByName(const char* name) override;
    void* getReserved() override { return nullptr; }
    const char* getComponentTypeName() override;
    const char* getComponentTypeVersion() override;

    // The component's XOBA interface (not owned); set once after construction.
    void setParent(mdlapi::XOBA* parent) { m_parent = parent; }
    mdlapi::XOBA* getParent() const { return m_parent; }

    // Lists the source (not owned); it becomes visible and this object its owner.
    void addEventSource(EventSourceBase* source);
    // As addEventSource, and the source is destroyed with this object.
    void addOwnedEventSource(EventSourceBase* source);
    // Listed apart unless ORRERY_SHOW_HIDDEN_TRACE_SOURCES asks to show hidden sources.
    void addHiddenEventSource(EventSourceBase* source);
    void addOwnedHiddenEventSource(EventSourceBase* source);
    // Disconnects the source and takes it out of every list, the owned list
    // included: the caller owns it again. Unknown sources change nothing.
    void removeEventSource(EventSourceBase* source);

    uint32_t getNumHiddenTraceSources();
    // index must be below getNumHiddenTraceSources().
    EventSourceBase* getHiddenTraceSource(uint32_t index);
    // Position among the visible sources, or 0xFFFFFFFF.
    uint32_t indexOfTraceSource(const char* name);
    // Reads ORRERY_SHOW_HIDDEN_TRACE_SOURCES again (listed sources stay where they are).
    void readShowHidden();
    bool showHidden() const { return m_showHidden; }

    // Mirrors every listed source, and every source listed later, into a
    // Tarvo instance's event service; only the first call takes effect.
    void setTarvoInstance(std::shared_ptr<EventSourceMirror> mirror);
    EventSourceMirror* getTarvoInstance() const { return m_tarvo.get(); }

private:
    static void sortList(std::vector<EventSourceBase*>& list, bool& sorted);
    static EventSourceBase* findIn(const std::vector<EventSourceBase*>& list, const char* name);
    void fetchFeatures();
    void listSource(EventSourceBase* source, bool hidden);

    mdlapi::XOBA* m_parent = nullptr;
    mdlapi::XOBATargetFeatures_t m_features;
    bool m_featuresValid = false;
    std::vector<EventSourceBase*> m_visible;
    std::vector<EventSourceBase*> m_hidden;
    std::vector<EventSourceBase*> m_owned;
    bool m_visibleSorted = true;
    bool m_hiddenSorted = true;
    bool m_showHidden = false;
    std::shared_ptr<EventSourceMirror> m_tarvo;
};

} // namespace vq
