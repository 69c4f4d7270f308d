// The instance builder: service slots created on first use, resource groups,
// parameters, registers and fields, register events and the register-aware
// breakpoint delegates.
#include "tarvo/services/TarvoInstanceBuilder.h"

#include "tarvo/core/TarvoErrorException.h"

namespace tarvo::r0main {

namespace {

// Drops the decoder entries that call into object, so that a service whose
// construction failed half-way leaves no entry pointing at freed memory.
template <class T>
void forgetFunctionsOf(TarvoFunctionDecoder& decoder, T* object)
{
    for (auto it = decoder.functionMap.begin(); it != decoder.functionMap.end();) {
        auto* entry = dynamic_cast<TarvoFunctionDecoder::FunctionMapEntryFunctionoid<T>*>(it->second.get());
        if (entry && entry->object == object) {
            it = decoder.functionMap.erase(it);
        } else {
            ++it;
        }
    }
}

template <class T, class Make>
T& createService(std::unique_ptr<T>& slot, TarvoInstance* instance, Make&& make)
{
    if (slot)
        return *slot;
    auto service = std::make_unique<T>();
    try {
        service->attachTo(instance);
        make(*service);
    } catch (...) {
        forgetFunctionsOf(instance->functionDecoder, service.get());
        throw;
    }
    slot = std::move(service);
    return *slot;
}

TarvoErrorCode setRegisterBreakpointThunk(void* context, BreakpointInfo& bpt)
{
    return static_cast<TarvoInstanceBuilder*>(context)->setRegisterBreakpoint(bpt);
}

TarvoErrorCode deleteRegisterBreakpointThunk(void* context, const BreakpointInfo& bpt)
{
    return static_cast<TarvoInstanceBuilder*>(context)->deleteRegisterBreakpoint(bpt);
}

EventSourceFieldInfo* findField(std::vector<EventSourceFieldInfo>& fields, const char* name)
{
    for (EventSourceFieldInfo& f : fields)
        if (f.name == name)
            return &f;
    return nullptr;
}

} // namespace

TarvoInstanceBuilder& TarvoInstance::getBuilder()
{
    if (!serviceContainer)
        serviceContainer = std::make_unique<TarvoInstanceBuilder>(this);
    return static_cast<TarvoInstanceBuilder&>(*serviceContainer);
}

TarvoInstanceBuilder::TarvoInstanceBuilder(TarvoInstance* owner) : instance(owner) { getEventService(); }

TarvoInstanceBuilder::~TarvoInstanceBuilder()
{
    // The instance keeps no pointer to an event service that is going away.
    if (event && instance && instance->eventService == event.get())
        instance->eventService = nullptr;
}

TarvoInstanceResource& TarvoInstanceBuilder::getResourceService()
{
    return createService(resource, instance, [](TarvoInstanceResource&) {});
}

TarvoInstanceEvent& TarvoInstanceBuilder::getEventService()
{
    TarvoInstanceEvent& service = createService(event, instance, [](TarvoInstanceEvent&) {});
    instance->eventService = &service;
    return service;
}

TarvoInstanceBreakpoint& TarvoInstanceBuilder::getBreakpointService()
{
    return createService(breakpoint, instance, [this](TarvoInstanceBreakpoint& service) {
        service.addBreakpointHitEventSource(getEventService());
        service.setSetBreakpointDelegate(this, &setRegisterBreakpointThunk);
        service.setDeleteBreakpointDelegate(this, &deleteRegisterBreakpointThunk);
    });
}

void TarvoInstanceBuilder::beginResourceGroup(const std::string& name, const std::string& description,
                                              uint64_t startSubRscId, const std::string& cname)
{
    getResourceService().beginResourceGroup(name, description, startSubRscId, cname);
}

ResourceEntry& TarvoInstanceBuilder::addValue(const std::string& type, const std::string& name,
                                              const std::string& description)
{
    ResourceEntry& entry = getResourceService().addResource(type, name, description);
    entry.readDelegate = defaultResourceRead;
    entry.writeDelegate = defaultResourceWrite;
    return entry;
}

ResourceEntry& TarvoInstanceBuilder::addParameter(const std::string& name, uint64_t bitWidth,
                                                  const std::string& description)
{
    ResourceEntry& entry = addValue("", name, description);
    entry.isParameter = true;
    entry.bitWidth = bitWidth;
    return entry;
}

ResourceEntry& TarvoInstanceBuilder::addStringParameter(const std::string& name, const std::string& description)
{
    ResourceEntry& entry = addValue("string", name, description);
    entry.isParameter = true;
    return entry;
}

void TarvoInstanceBuilder::setTag(uint64_t rscId, const std::string& tagName)
{
    getResourceService().setTag(rscId, tagName);
}

RegisterBuilder TarvoInstanceBuilder::addRegisterEntry(const std::string& type, const std::string& name,
                                                       const std::string& description)
{
    ResourceEntry& entry = addValue(type, name, description);
    entry.registerInfo.breakpointSupport = joinRegisterEvents(entry.rscId);
    entry.isRegister = true;
    return RegisterBuilder{&entry, resource.get(), this};
}

RegisterBuilder TarvoInstanceBuilder::addRegister(const std::string& name, uint64_t bitWidth,
                                                  const std::string& description, uint64_t addressOffset,
                                                  uint64_t canonicalRn)
{
    RegisterBuilder handle = addRegisterEntry("", name, description);
    ResourceEntry& entry = *handle.entry;
    entry.bitWidth = bitWidth;
    if (canonicalRn != kTarvoUnset) {
        entry.registerInfo.canonicalRn = canonicalRn;
        entry.registerInfo.hasCanonicalRn = true;
    }
    if (addressOffset != kTarvoUnset) {
        entry.registerInfo.addressOffset = addressOffset;
        entry.registerInfo.hasAddressOffset = true;
    }
    return handle;
}

RegisterBuilder TarvoInstanceBuilder::addStringRegister(const std::string& name, const std::string& description)
{
    return addRegisterEntry("string", name, description);
}

RegisterBuilder TarvoInstanceBuilder::addNoValueRegister(const std::string& name, const std::string& description,
                                                         const std::string& format)
{
    RegisterBuilder handle = addRegisterEntry("noValue", name, description);
    handle.entry->format = format;
    return handle;
}

FieldBuilder RegisterBuilder::addField(const std::string& name, uint64_t lsbOffset, uint64_t bitWidth,
                                       const std::string& description)
{
    FieldBuilder field = addLogicalField(name, bitWidth, description);
    field.entry->registerInfo.lsbOffset = lsbOffset;
    return field;
}

FieldBuilder RegisterBuilder::addLogicalField(const std::string& name, uint64_t bitWidth,
                                              const std::string& description)
{
    const uint64_t parentId = entry->rscId;
    ResourceEntry& field = service->addResource("", name, description);
    // The add may have moved the parent.
    entry = service->getResource(parentId);
    field.parentRscId = parentId;
    field.readDelegate = entry->readDelegate;
    field.writeDelegate = entry->writeDelegate;
    field.rwMode = entry->rwMode;
    field.registerInfo.breakpointSupport.clear();
    field.isRegister = true;
    field.bitWidth = bitWidth;
    return FieldBuilder{&field, this, builder};
}

void TarvoInstanceBuilder::setRegisterCanonicalRnScheme(const std::string& scheme)
{
    instance->properties["register.canonicalRnScheme"] = TarvoValue::makeString(scheme);
}

void TarvoInstanceBuilder::setMemoryCanonicalMsnScheme(const std::string& scheme)
{
    instance->properties["memory.canonicalMsnScheme"] = TarvoValue::makeString(scheme);
}

// ---- register events

RegisterEventRecord*
TarvoInstanceBuilder::findRegisterEvent(const std::vector<std::unique_ptr<RegisterEventRecord>>& list,
                                        const std::string& name)
{
    for (const auto& record : list)
        if (record->name == name)
            return record.get();
    return nullptr;
}

RegisterEventRecord& TarvoInstanceBuilder::findOrCreate(std::vector<std::unique_ptr<RegisterEventRecord>>& list,
                                                        const std::string& name, bool isRead)
{
    if (RegisterEventRecord* found = findRegisterEvent(list, name))
        return *found;
    auto record = std::make_unique<RegisterEventRecord>();
    record->name = name;
    const char* const access = isRead ? "read" : "update";
    record->addField("REGISTER", "uint", 8, "The Tarvo rscId of the register accessed.");
    record->addField("DEBUG", "bool", 1, std::string("True if the ") + access + " originated from a debug access.");
    if (isRead) {
        record->addField("VALUE", "", 0, "The value that was read.");
    } else {
        record->addField("OLD_VALUE", "", 0, "The value that would have been read before the access was made.");
        record->addField("NEW_VALUE", "", 0, "The value that would be read after the access was made.");
    }
    list.push_back(std::move(record));
    return *list.back();
}

void TarvoInstanceBuilder::attachEmitter(RegisterEventRecord& record, RegisterEventEmitter& emitter)
{
    emitter.attachTo(record, &getEventService());
    record.emitter = &emitter;
    emitter.instance = instance;
    emitter.breakpointService = &getBreakpointService();
}

RegisterEventRecord& TarvoInstanceBuilder::addRegisterReadEvent(const std::string& name, const std::string& description)
{
    RegisterEventRecord& record = findOrCreate(registerReadEvents, name, true);
    if (!description.empty())
        record.description = description;
    currentReadEvent = &record;
    return record;
}

RegisterEventRecord& TarvoInstanceBuilder::addRegisterReadEvent(const std::string& name, RegisterEventEmitter& emitter)
{
    RegisterEventRecord& record = findOrCreate(registerReadEvents, name, true);
    attachEmitter(record, emitter);
    currentReadEvent = &record;
    return record;
}

RegisterEventRecord& TarvoInstanceBuilder::addRegisterUpdateEvent(const std::string& name,
                                                                  const std::string& description)
{
    RegisterEventRecord& record = findOrCreate(registerUpdateEvents, name, false);
    if (!description.empty())
        record.description = description;
    currentUpdateEvent = &record;
    return record;
}

RegisterEventRecord& TarvoInstanceBuilder::addRegisterUpdateEvent(const std::string& name,
                                                                  RegisterEventEmitter& emitter)
{
    RegisterEventRecord& record = findOrCreate(registerUpdateEvents, name, false);
    attachEmitter(record, emitter);
    currentUpdateEvent = &record;
    return record;
}

std::string TarvoInstanceBuilder::joinRegisterEvents(uint64_t rscId)
{
    std::string support;
    if (currentReadEvent) {
        currentReadEvent->rscIds.push_back(rscId);
        support = "r";
    }
    if (currentUpdateEvent) {
        currentUpdateEvent->rscIds.push_back(rscId);
        support += "w";
    }
    return support;
}

std::string TarvoInstanceBuilder::registerFieldType(const std::string& resourceType)
{
    if (resourceType.empty() || resourceType == "numeric" || resourceType == "noValue")
        return "uint";
    if (resourceType == "numericSigned")
        return "int";
    if (resourceType == "numericFp")
        return "float";
    if (resourceType == "string")
        return "string";
    throw TarvoInternalError("Invalid resource type");
}

uint64_t TarvoInstanceBuilder::registerValueSize(uint64_t bitWidth)
{
    // Rounded up to 1, 2, 4 or 8 bytes. Taking bitWidth / 8 rounded down as the
    // index of the size table would make the field narrower than its register
    // whenever the width is not a multiple of 8 (a 5-bit register would get 0
    // bytes, 20 bits 2, 36 bits 4), so its values would lose their high bits.
    // For the same reason registers wider than 64 bits, not only those of 72
    // bits and more, are word arrays: 65 to 71 bits do not fit 8 bytes.
    if (bitWidth == 0)
        return 0;
    if (bitWidth <= 8)
        return 1;
    if (bitWidth <= 16)
        return 2;
    if (bitWidth <= 32)
        return 4;
    if (bitWidth <= 64)
        return 8;
    return 0; // a word array
}

void TarvoInstanceBuilder::finalizeRegisterEvent(RegisterEventRecord* record, bool isRead)
{
    if (!record)
        throw TarvoInternalError("No register event to finalize.");
    if (record->rscIds.empty())
        return;
    std::vector<EventSourceFieldInfo*> values;
    if (isRead)
        values.push_back(findField(record->fields, "VALUE"));
    else {
        values.push_back(findField(record->fields, "OLD_VALUE"));
        values.push_back(findField(record->fields, "NEW_VALUE"));
    }
    EventSourceFieldInfo* registerField = findField(record->fields, "REGISTER");
    for (EventSourceFieldInfo* f : values)
        if (!f || !registerField)
            throw TarvoInternalError("Register event has no value field.");
    TarvoInstanceResource& resources = getResourceService();
    for (uint64_t rscId : record->rscIds) {
        const ResourceEntry* r = resources.getResource(rscId);
        if (!r)
            throw TarvoInternalError("Register event is associated with invalid resource");
        registerField->enums.push_back({TarvoValue::makeU64(rscId), r->name, r->description});
        std::string fieldType = registerFieldType(r->type);
        uint64_t needed = registerValueSize(r->bitWidth);
        // From 65 bits on, as registerValueSize explains.
        if (r->bitWidth > 64) {
            fieldType = "uint[]";
            for (EventSourceFieldInfo* f : values) {
                f->type.clear();
                f->size = 0;
            }
            needed = 0;
        }
        for (EventSourceFieldInfo* f : values) {
            const bool narrowAfterWide = f->type == "uint[]" && (fieldType == "uint" || fieldType == "int");
            if (f->type.empty())
                f->type = fieldType;
            else if (f->type != fieldType && !narrowAfterWide)
                throw TarvoInternalError("Register event has mismatched resource types");
            if (f->size < needed && f->type != "uint[]")
                f->size = needed;
        }
        if (record->emitter) {
            auto& slot = registerEmitters[rscId];
            (isRead ? slot.first : slot.second) = record->emitter;
        }
    }
    const uint64_t id = getEventService().addEventSourceEntry(*record);
    if (record->emitter)
        record->emitter->evSrcId = id;
}

void TarvoInstanceBuilder::finalizeAll(std::vector<std::unique_ptr<RegisterEventRecord>>& list, bool isRead)
{
    RegisterEventRecord*& current = isRead ? currentReadEvent : currentUpdateEvent;
    while (!list.empty()) {
        finalizeRegisterEvent(list.front().get(), isRead);
        if (current == list.front().get())
            current = nullptr;
        list.erase(list.begin());
    }
    current = nullptr;
}

void TarvoInstanceBuilder::finalizeRegisterReadEvents() { finalizeAll(registerReadEvents, true); }

void TarvoInstanceBuilder::finalizeRegisterUpdateEvents() { finalizeAll(registerUpdateEvents, false); }

// ---- register breakpoints

TarvoErrorCode TarvoInstanceBuilder::setRegisterBreakpoint(BreakpointInfo& bpt)
{
    if (bpt.type != "register")
        return defaultSetBreakpoint(bpt);
    const auto it = registerEmitters.find(bpt.rscId);
    if (it == registerEmitters.end())
        return defaultSetBreakpoint(bpt);
    RegisterEventEmitter* read = it->second.first;
    RegisterEventEmitter* update = it->second.second;
    if (bpt.rwMode.empty() || bpt.rwMode == "rw") {
        if (read && update) {
            bpt.rwMode = "rw";
            read->addRegisterBreakpoint(bpt);
            update->addRegisterBreakpoint(bpt);
        } else if (read) {
            bpt.rwMode = "r";
            read->addRegisterBreakpoint(bpt);
        } else if (update) {
            bpt.rwMode = "w";
            update->addRegisterBreakpoint(bpt);
        } else {
            return E_error_setting_breakpoint;
        }
    } else if (bpt.rwMode == "r") {
        if (!read)
            return E_error_setting_breakpoint;
        read->addRegisterBreakpoint(bpt);
    } else if (bpt.rwMode == "w") {
        if (!update)
            return E_error_setting_breakpoint;
        update->addRegisterBreakpoint(bpt);
    } else {
        return E_invalid_rwMode;
    }
    return E_ok;
}

TarvoErrorCode TarvoInstanceBuilder::deleteRegisterBreakpoint(const BreakpointInfo& bpt)
{
    const auto it = bpt.type == "register" ? registerEmitters.find(bpt.rscId) : registerEmitters.end();
    if (it == registerEmitters.end())
        return defaultDeleteBreakpoint(bpt);
    RegisterEventEmitter* read = it->second.first;
    RegisterEventEmitter* update = it->second.second;
    if (bpt.rwMode.empty() || bpt.rwMode == "rw") {
        if (read)
            read->removeRegisterBreakpoint(bpt.bptId);
        if (update)
            update->removeRegisterBreakpoint(bpt.bptId);
    } else if (bpt.rwMode == "r") {
        if (read)
            read->removeRegisterBreakpoint(bpt.bptId);
    } else if (bpt.rwMode == "w") {
        if (update)
            update->removeRegisterBreakpoint(bpt.bptId);
    } else {
        return E_invalid_rwMode;
    }
    return E_ok;
}

} // namespace tarvo::r0main
