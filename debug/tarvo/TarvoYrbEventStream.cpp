// Event streams fed by trace event classes: one Tarvo event per trace record.
#include "debug/tarvo/TarvoYrbEventStream.h"

#include "component/scheduler/SchedulerInterface.h"
#include "interfaces/yrb/EventFieldType.h"
#include "tarvo/core/TarvoHelpers.h"
#include "tarvo/core/TarvoValue.h"

#include <cstring>
#include <string>
#include <vector>

namespace vq {

using namespace tarvo::r0main;

TarvoYrbEventStream::~TarvoYrbEventStream() = default;

TarvoErrorCode TarvoYrbEventStream::enable() { return E_not_supported_for_event_source; }
TarvoErrorCode TarvoYrbEventStream::disable() { return E_not_supported_for_event_source; }

TarvoErrorCode TarvoYrbEventStream::setOptions(const TarvoValueMap& options, bool, std::string&)
{
    // The base stream knows no options: an empty map or entries with an empty name pass, and the
    // first named option is refused. The stream made by makeYrbEventStream overrides this with its
    // own list.
    for (const auto& option : options)
        if (!option.first.empty())
            return E_not_supported_for_event_source;
    return E_ok;
}

namespace {

// What a record field becomes, fixed when the stream is made.
struct FieldPlan {
    std::string name;
    std::string sizeName; // name + "__size"
    uint32_t type = 0;
    uint16_t size = 0;
    uint64_t offset = 0;
};

// The constructor copies the field layout of the event class into plan, so a record is decoded by
// walking plan without asking the class again. enable() hooks onTraceRecord into the class with
// this stream as user data, and each record then goes through build(). The scratch buffers are
// reused from field to field, so build() must not run twice at once on one stream.
class YRBEventStream final : public TarvoYrbEventStream {
public:
    YRBEventStream(YRB::v1::EventClass* ec, v1_scheduler::SchedulerInterfaceForComponents* sched)
        : eventClass(ec), scheduler(sched)
    {
        const uint32_t n = eventClass->getNumFields();
        for (uint32_t k = 0; k < n; ++k) {
            const YRB::v1::EventFieldType* f = eventClass->getField(k);
            FieldPlan p;
            p.name = f->getName();
            p.sizeName = p.name + "__size";
            p.type = f->getType();
            p.size = f->getSize();
            p.offset = eventClass->getFieldOffset(static_cast<int32_t>(k));
            plan.push_back(std::move(p));
        }
    }
    ~YRBEventStream() override = default;

    TarvoErrorCode enable() override
    {
        if (eventClass->registerCallback(&YRBEventStream::onTraceRecord, this) != YRB::v1::E_ok)
            return E_error_enabling_event_stream;
        enabled = true;
        return E_ok;
    }

    TarvoErrorCode disable() override
    {
        // Function and user data have to be the same pair that enable() registered; the user data
        // tells this stream from others on the same class.
        if (eventClass->unregisterCallback(&YRBEventStream::onTraceRecord, this) != YRB::v1::E_ok)
            return E_error_disabling_event_stream;
        enabled = false;
        return E_ok;
    }

    TarvoErrorCode setOptions(const TarvoValueMap& options, bool, std::string& message) override
    {
        for (const auto& [name, value] : options) {
            if (name != "useByteArray") {
                message = "Unknown option '" + name + "'";
                return E_unsupported_option_name;
            }
            useByteArray = readBool(value);
        }
        return E_ok;
    }

    static void onTraceRecord(void* userData, const YRB::v1::EventClass*, const YRB::v1::EventRecord* record)
    {
        static_cast<YRBEventStream*>(userData)->build(record);
    }

    void build(const YRB::v1::EventRecord* record)
    {
        // The null pointer carries no data: its type alone selects the overload of
        // getCurrentSimulatedTime.
        const uint64_t time =
            scheduler ? scheduler->getCurrentSimulatedTime(static_cast<v1_scheduler::Tag<unsigned long>*>(nullptr)) : 0;
        beginEvent(time, kNoEventId);
        const auto* base = reinterpret_cast<const uint8_t*>(record);
        for (const FieldPlan& p : plan)
            addRecordField(p, base + p.offset);
        sendEvent(true);
    }

    bool useByteArray = true;

private:
    static bool readBool(const TarvoValue& v)
    {
        switch (v.type) {
        case U64JSON_BOOLEAN:
            return v.number != 0;
        case U64JSON_NUMBER_DOUBLE: {
            const double d = v.toDouble();
            // Both comparisons fail for NaN, which therefore reads as false; a test for d != 0
            // would make it true.
            return d < 0 || d > 0;
        }
        case U64JSON_NUMBER_U64:
        case U64JSON_NUMBER_S64:
            return v.number != 0;
        case U64JSON_STRING: {
            bool error = false;
            const bool b = tarvo_string_toBool(v.data, error);
            return !error && b;
        }
        default:
            return false;
        }
    }

    void aspectCheck(const std::string& name, uint64_t value)
    {
        if (!aspect.empty() && aspect == name)
            setAspectValue(value);
    }

    // Takes the values that do not fit one number. A byte array keeps the exact length. As 64-bit
    // words the value is padded with zeros, so 10 bytes become (10 + 7) / 8 = 2 words and the
    // length is no longer visible; a variable field therefore sends it first in its "__size"
    // field.
    void addWide(const FieldPlan& p, const uint8_t* data, uint64_t length, bool variable)
    {
        if (useByteArray) {
            scratchBytes.assign(data, data + length);
            addField(p.name, TarvoValue::makeByteArray(scratchBytes));
            return;
        }
        if (variable) {
            addField(p.sizeName, length);
            aspectCheck(p.sizeName, length);
        }
        scratchWords.assign((length + 7) / 8, 0);
        // An empty vector may return a null data(), which memcpy must not be given even for 0
        // bytes.
        if (length != 0)
            std::memcpy(scratchWords.data(), data, length);
        addField(p.name, TarvoValue::makeU64Array(scratchWords));
    }

    void addRecordField(const FieldPlan& p, const uint8_t* data)
    {
        // A size of 0 marks a variable field. Its length is the 16-bit number in the two bytes
        // just before the data, fetched with memcpy because its alignment is not known.
        const bool variable = p.size == 0;
        uint64_t length = p.size;
        if (variable) {
            uint16_t l = 0;
            std::memcpy(&l, data - 2, 2);
            length = l;
        }
        switch (p.type) {
        case YRB::v1::TYPE_BOOL: {
            const bool b = length != 0 && data[0] != 0;
            addField(p.name, TarvoValue::makeBool(b));
            aspectCheck(p.name, b ? 1 : 0);
            return;
        }
        case YRB::v1::TYPE_FLOAT:
            if (p.size == 4) {
                float f = 0;
                std::memcpy(&f, data, 4);
                addField(p.name, TarvoValue::makeDouble(f));
                return;
            }
            if (p.size == 8) {
                double d = 0;
                std::memcpy(&d, data, 8);
                addField(p.name, TarvoValue::makeDouble(d));
                return;
            }
            // A float of any other size goes on as raw bits: 2 bytes become an unsigned number, 16
            // bytes go to addWide.
            [[fallthrough]];
        case YRB::v1::TYPE_UINT:
        case YRB::v1::TYPE_ENUM:
            if (!variable && length <= 8) {
                uint64_t v = 0;
                std::memcpy(&v, data, length);
                addField(p.name, v);
                return;
            }
            addWide(p, data, length, variable);
            return;
        case YRB::v1::TYPE_INT:
            if (!variable && length <= 8) {
                uint64_t v = 0;
                std::memcpy(&v, data, length);
                // Extends the sign by hand. For the 2 bytes of 0xFFFE, bit 15 is set, so the bits
                // from 16 up are filled and the value becomes -2. A length of 8 is left out
                // because it needs no extension and a shift by 64 is undefined.
                if (length != 0 && length < 8 && (v >> (8 * length - 1)) != 0)
                    v |= ~uint64_t{0} << (8 * length);
                addField(p.name, TarvoValue::makeS64(static_cast<int64_t>(v)));
                return;
            }
            addWide(p, data, length, variable);
            return;
        case YRB::v1::TYPE_STRING:
            if (variable) {
                // The text ends at the first zero byte or at the recorded length, whichever comes
                // first: 6 bytes holding "hello" and a zero give 5 characters.
                const size_t n = strnlen(reinterpret_cast<const char*>(data), length);
                addField(p.name, std::string(reinterpret_cast<const char*>(data), n));
            }
            return;
        default:
            return;
        }
    }

    YRB::v1::EventClass* eventClass;
    v1_scheduler::SchedulerInterfaceForComponents* scheduler;
    std::vector<FieldPlan> plan;
    std::vector<uint8_t> scratchBytes;
    std::vector<uint64_t> scratchWords;
};

} // namespace

std::unique_ptr<TarvoYrbEventStream> makeYrbEventStream(YRB::v1::EventClass* eventClass,
                                                        v1_scheduler::SchedulerInterfaceForComponents* scheduler)
{
    return std::make_unique<YRBEventStream>(eventClass, scheduler);
}

// The cast is unchecked, so stream must come from makeYrbEventStream; another class derived from
// TarvoYrbEventStream would be undefined behaviour here. It builds the event directly, without the
// callback and without asking whether the stream is enabled.
void deliverTraceRecord(TarvoYrbEventStream& stream, const YRB::v1::EventRecord* record)
{
    static_cast<YRBEventStream&>(stream).build(record);
}

} // namespace vq
