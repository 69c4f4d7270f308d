// A component's trace face: its sources by name, hidden sources apart, interface look-ups forwarded.
#include "trace/ComponentTrace.h"

#include "foundation/env/KVEnvironmentVariables.h"
#include "trace/EventSourceBase.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace vq {

namespace {

// Taking the array by reference keeps its size in the type, so sizeof gives 1024 and not the size
// of a pointer.
void copyName(char (&out)[1024], const char* text)
{
    out[0] = '\0';
    if (text == nullptr)
        return;
    size_t n = strnlen(text, sizeof out - 1);
    std::memcpy(out, text, n);
    out[n] = '\0';
}

// Set to a number (automatic base, so "0x1" counts) other than 0.
bool readShowHiddenSwitch(bool& present)
{
    std::string value;
    present = KVEnvironmentVariables::get_env_default("ORRERY_SHOW_HIDDEN_TRACE_SOURCES", value);
    return present && std::strtoull(value.c_str(), nullptr, 0) != 0;
}

// Byte order by strcmp. The binary searches below compare the same way and would miss entries if
// the two orders differed.
bool nameLess(const EventSourceBase* a, const EventSourceBase* b)
{
    return std::strcmp(a->getName(), b->getName()) < 0;
}

} // namespace

ComponentTrace::ComponentTrace()
{
    std::memset(&m_features, 0, sizeof m_features);
    bool present = false;
    m_showHidden = readShowHiddenSwitch(present);
}

ComponentTrace::ComponentTrace(const char* typeName, const char* typeVersion) : ComponentTrace()
{
    copyName(m_features.targetName, typeName);
    copyName(m_features.targetVersion, typeVersion);
    // Marks the given texts as final, so fetchFeatures does not replace them with the parent's.
    m_featuresValid = true;
}

ComponentTrace::~ComponentTrace()
{
    // Listed sources must not reach back into this object while it goes.
    std::vector<EventSourceBase*> owned;
    // The lists are emptied before the first delete, so a removeEventSource call made during a
    // delete finds nothing and returns, and the loop below walks a vector that nobody else can
    // change.
    owned.swap(m_owned);
    for (EventSourceBase* s : m_visible)
        s->setOwner(nullptr);
    for (EventSourceBase* s : m_hidden)
        s->setOwner(nullptr);
    m_visible.clear();
    m_hidden.clear();
    for (EventSourceBase* s : owned) {
        s->setOwner(nullptr);
        delete s;
    }
}

mdlapi::CAInterface* ComponentTrace::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev)
{
    // A minRev of 0, 1 or 2 is answered with revision 2. A minRev of 3 goes on to the parent, as
    // does any other name.
    if (ifName != nullptr && std::strcmp(ifName, YRB::v1::ComponentTraceInterface::IFNAME()) == 0 && minRev < 3) {
        if (actualRev != nullptr)
            *actualRev = 2;
        return this;
    }
    if (m_parent == nullptr)
        return nullptr;
    return m_parent->ObtainInterface(ifName, minRev, actualRev);
}

// Sorting waits for a look-up, so listing many sources costs one sort and not one per source.
// Sources with equal names end up in no particular order. A source's name must not change while it
// is listed, or the flag would vouch for a wrong order.
void ComponentTrace::sortList(std::vector<EventSourceBase*>& list, bool& sorted)
{
    if (sorted)
        return;
    std::sort(list.begin(), list.end(), nameLess);
    sorted = true;
}

// The list must already be sorted by nameLess.
EventSourceBase* ComponentTrace::findIn(const std::vector<EventSourceBase*>& list, const char* name)
{
    auto it = std::lower_bound(list.begin(), list.end(), name, [](const EventSourceBase* s, const char* n) {
        return std::strcmp(s->getName(), n) < 0;
    });
    if (it != list.end() && std::strcmp((*it)->getName(), name) == 0)
        return *it;
    return nullptr;
}

uint32_t ComponentTrace::getNumTraceSources() { return static_cast<uint32_t>(m_visible.size()); }

// An index holds only until the list changes: after "b" and "c" are listed, adding "a" moves "b"
// from 0 to 1.
YRB::v1::TraceSource* ComponentTrace::getTraceSource(uint32_t index)
{
    sortList(m_visible, m_visibleSorted);
    return index < m_visible.size() ? m_visible[index] : nullptr;
}

YRB::v1::TraceSource* ComponentTrace::getTraceSourceByName(const char* name)
{
    if (name == nullptr)
        return nullptr;
    sortList(m_visible, m_visibleSorted);
    if (EventSourceBase* s = findIn(m_visible, name))
        return s;
    // Hidden sources are left out of the count and the index look-up, yet can be had by exact
    // name. A visible source of the same name wins.
    sortList(m_hidden, m_hiddenSorted);
    return findIn(m_hidden, name);
}

// Until the parent answers with success, each call asks again, so a parent that is set or becomes
// ready later still supplies the texts.
void ComponentTrace::fetchFeatures()
{
    if (m_featuresValid)
        return;
    // Cleared first, so a failing parent that writes nothing leaves empty texts and not those of
    // an earlier try.
    m_features.targetName[0] = '\0';
    m_features.targetVersion[0] = '\0';
    if (m_parent == nullptr)
        return;
    if (m_parent->XOBAXfaceGetFeatures(&m_features) == mdlapi::XOBA_STATUS_OK)
        m_featuresValid = true;
    // A target may fill the texts without their NUL.
    m_features.targetName[sizeof m_features.targetName - 1] = '\0';
    m_features.targetVersion[sizeof m_features.targetVersion - 1] = '\0';
}

const char* ComponentTrace::getComponentTypeName()
{
    fetchFeatures();
    // Points into this object, so the text lives no longer than the trace does.
    return m_features.targetName;
}

const char* ComponentTrace::getComponentTypeVersion()
{
    fetchFeatures();
    return m_features.targetVersion;
}

void ComponentTrace::listSource(EventSourceBase* source, bool hidden)
{
    source->setOwner(this);
    source->setHidden(hidden);
    // A source that already has a mirror keeps it.
    if (m_tarvo && source->getTarvoInstance() == nullptr)
        source->setTarvoInstance(m_tarvo);
    if (hidden) {
        m_hidden.push_back(source);
        m_hiddenSorted = false;
    } else {
        m_visible.push_back(source);
        m_visibleSorted = false;
    }
}

// A null mirror is ignored and does not use up the one setting. Sources listed before this call
// are served by the loop, later ones by listSource.
void ComponentTrace::setTarvoInstance(std::shared_ptr<EventSourceMirror> mirror)
{
    if (m_tarvo || !mirror)
        return;
    m_tarvo = std::move(mirror);
    for (auto* list : {&m_visible, &m_hidden})
        for (EventSourceBase* source : *list)
            if (source->getTarvoInstance() == nullptr)
                source->setTarvoInstance(m_tarvo);
}

void ComponentTrace::addEventSource(EventSourceBase* source)
{
    if (source == nullptr)
        return;
    listSource(source, false);
}

// Nothing checks for duplicates, so a source may be added only once: the destructor deletes each
// entry of m_owned.
void ComponentTrace::addOwnedEventSource(EventSourceBase* source)
{
    if (source == nullptr)
        return;
    m_owned.push_back(source);
    addEventSource(source);
}

void ComponentTrace::addHiddenEventSource(EventSourceBase* source)
{
    if (source == nullptr)
        return;
    // With the switch on, the source joins the visible list and is not flagged as hidden either.
    listSource(source, !m_showHidden);
}

void ComponentTrace::addOwnedHiddenEventSource(EventSourceBase* source)
{
    if (source == nullptr)
        return;
    m_owned.push_back(source);
    addHiddenEventSource(source);
}

// A source is taken out of every list, not the visible one only. A source
// calls this from its destructor: a hidden source would otherwise stay
// listed after it is gone, and an owned one would be destroyed a second
// time with the trace. Every
// list lets go of it here, and the source no longer names this trace.
void ComponentTrace::removeEventSource(EventSourceBase* source)
{
    auto vis = std::find(m_visible.begin(), m_visible.end(), source);
    auto hid = std::find(m_hidden.begin(), m_hidden.end(), source);
    if (vis == m_visible.end() && hid == m_hidden.end())
        return;
    source->disconnectAll();
    // Erasing keeps the order of the rest, so the sorted flags stay true.
    if (vis != m_visible.end())
        m_visible.erase(vis);
    hid = std::find(m_hidden.begin(), m_hidden.end(), source);
    if (hid != m_hidden.end())
        m_hidden.erase(hid);
    // Only the pointer is dropped; the source itself is not destroyed.
    m_owned.erase(std::remove(m_owned.begin(), m_owned.end(), source), m_owned.end());
    // A source that has since been given another owner keeps it.
    if (source->getOwner() == this)
        source->setOwner(nullptr);
    source->setHidden(false);
}

uint32_t ComponentTrace::getNumHiddenTraceSources() { return static_cast<uint32_t>(m_hidden.size()); }

EventSourceBase* ComponentTrace::getHiddenTraceSource(uint32_t index)
{
    sortList(m_hidden, m_hiddenSorted);
    return index < m_hidden.size() ? m_hidden[index] : nullptr;
}

// The position is the one getTraceSource takes: with "b" listed before "a", the answer for "b" is
// 1. Hidden sources are not searched.
uint32_t ComponentTrace::indexOfTraceSource(const char* name)
{
    if (name == nullptr)
        return 0xFFFFFFFFu;
    sortList(m_visible, m_visibleSorted);
    auto it = std::lower_bound(m_visible.begin(), m_visible.end(), name, [](const EventSourceBase* s, const char* n) {
        return std::strcmp(s->getName(), n) < 0;
    });
    if (it != m_visible.end() && std::strcmp((*it)->getName(), name) == 0)
        return static_cast<uint32_t>(it - m_visible.begin());
    return 0xFFFFFFFFu;
}

void ComponentTrace::readShowHidden()
{
    bool present = false;
    bool on = readShowHiddenSwitch(present);
    // An unset variable keeps the present setting, whereas the constructor takes it as off.
    if (present)
        m_showHidden = on;
}

} // namespace vq
