// The architectural-message trace plug-in: source discovery, filters and message output.
#include "plugins/archmsg/ArchMsgTrace.h"

#include "foundation/os/ProcessExit.h"
#include "foundation/text/StringHelpers.h"
#include "plugins/archmsg/MessageTemplate.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

// Prints messages for events of trace sources whose names begin with "ArchMsg". The factory
// publishes the parameters and creates instances; RegisterSimulation then gives an instance the
// system trace, from which updateConnections finds, filters and connects sources. Changing a
// suppress list repeats that step and keeps the entries that are still wanted. An entry is the
// user data of its own callback, so it must stay at its address until the callback is
// unregistered. Events pass through eventThunk to onEvent, which renders them into a line buffer
// shared by the instance's entries.
const char kFilterTagsDescription[] =
    "Space-separated list of tags that are matched against the tag(s) of the trace events. The trace event message "
    "is printed if any of the tags matches. If the value is empty or ALL, all the messages are printed.\n"
    "Available tags:\n    - ALL\n    - UNPREDICTABLE\n    - IMP_DEF";

mdlapi::XOBAParameterInfo_t record(uint32_t id, const char* name, uint32_t type, int64_t defaultValue,
                                   const char* defaultString, const char* description)
{
    mdlapi::XOBAParameterInfo_t r;
    // Zeroed first, so that a member not assigned below holds no stray bytes when the table is
    // copied out.
    std::memset(&r, 0, sizeof r);
    r.id = id;
    ArchMsgTrace::copyName(r.name, name);
    r.dataType = type;
    ArchMsgTrace::copyName(r.description, description);
    r.isRunTime = 0;
    r.minValue = 0;
    r.maxValue = 1;
    r.defaultValue = defaultValue;
    ArchMsgTrace::copyName(r.defaultString, defaultString);
    return r;
}

std::string valueText(const mdlapi::XOBAParameterValue_t& v)
{
    // The length is bounded by the array, so a value that fills it without a terminating NUL is
    // still read within it.
    return std::string(v.stringValue, strnlen(v.stringValue, sizeof v.stringValue));
}

// The library's blank rule (space, tab, line feed), on a copy.
std::string trim(std::string s)
{
    vq::trim(s);
    return s;
}

} // namespace

// ---- factory ----

ArchMsgTracePluginFactory::ArchMsgTracePluginFactory() : registry("ArchMsgTracePluginFactory")
{
    registry.RegisterInterface("PluginFactory0", 1, this);
}

ArchMsgTracePluginFactory::~ArchMsgTracePluginFactory() = default;

const std::vector<mdlapi::XOBAParameterInfo_t>& ArchMsgTracePluginFactory::parameterTable()
{
    // Built on the first call and shared by all instances. The ids are what setParameters switches
    // on and are not positions: filter_tags has id 5 but stands at index 4.
    static const std::vector<mdlapi::XOBAParameterInfo_t> table = {
        record(0, "trace-file", mdlapi::XOBA_PARAM_STRING, 1, "", "ArchMsgTrace output file"),
        record(1, "suppress_repeated", mdlapi::XOBA_PARAM_BOOL, 1, "",
               "Suppress repeated messages from similar call sites"),
        record(2, "suppress_sources", mdlapi::XOBA_PARAM_STRING, 1, "",
               "Space-separated list of components or events that should not be printed"),
        record(3, "suppress_categories", mdlapi::XOBA_PARAM_STRING, 1, "Why",
               "Space-separated list of categories which should not be printed"),
        record(5, "filter_tags", mdlapi::XOBA_PARAM_STRING, 1, "ALL", kFilterTagsDescription),
        record(4, "exit_on_first_output", mdlapi::XOBA_PARAM_BOOL, 0, "",
               "Exit the simulation process after the first message has been written"),
    };
    return table;
}

mdlapi::CAInterface* ArchMsgTracePluginFactory::ObtainInterface(const char* ifName, uint32_t minRev,
                                                                uint32_t* actualRev)
{
    return registry.ObtainInterface(ifName, minRev, actualRev);
}

uint32_t ArchMsgTracePluginFactory::getNumberOfParameters() { return static_cast<uint32_t>(parameterTable().size()); }

mdlapi::XOBAReturn_t ArchMsgTracePluginFactory::getParameterInfos(mdlapi::XOBAParameterInfo_t* infos)
{
    if (infos == nullptr)
        return mdlapi::XOBA_STATUS_IllegalArgument;
    // No capacity is passed in, so the caller's array must have room for getNumberOfParameters()
    // records.
    std::copy(parameterTable().begin(), parameterTable().end(), infos);
    return mdlapi::XOBA_STATUS_OK;
}

mdlapi::CAInterface* ArchMsgTracePluginFactory::instantiate(const char* instanceName, uint32_t count,
                                                            const mdlapi::XOBAParameterValue_t* values)
{
    // A null value array forces the count to 0, so the constructor applies no parameters. The new
    // instance lives until its release() is called.
    return static_cast<YRB::v1::PluginInstance*>(
        new ArchMsgTrace(instanceName ? instanceName : "", values ? count : 0, values, true));
}

// ---- key comparisons ----

ArchMsgTrace::SourceInfo::SourceInfo() = default;
ArchMsgTrace::SourceInfo::~SourceInfo() = default;

// Picks a comparison as wide as the key field. The entry's event class must already be set; a
// missing field, one outside the record or one of another width leaves keyCompare unchanged.
void ArchMsgTrace::SourceInfo::createKeyCompare(SourceInfo& entry, int32_t fieldIndex)
{
    const YRB::v1::EventFieldType* field = entry.eventClass->getField(static_cast<uint32_t>(fieldIndex));
    if (field == nullptr)
        return;
    const uint64_t offset = entry.eventClass->getFieldOffset(fieldIndex);
    const uint16_t size = field->getSize();
    const uint64_t recordSize = entry.eventClass->getRecordSize();
    // Tested by subtraction so that a huge offset cannot wrap: the first test guarantees offset <=
    // recordSize. With a record of 16 bytes, a field of 8 at offset 12 fails because 8 > 4.
    if (offset > recordSize || size > recordSize - offset)
        return;
    switch (size) {
    case 1:
        entry.keyCompare = std::make_shared<KeyCompare_impl<unsigned char>>(offset);
        break;
    case 2:
        entry.keyCompare = std::make_shared<KeyCompare_impl<unsigned short>>(offset);
        break;
    case 4:
        entry.keyCompare = std::make_shared<KeyCompare_impl<unsigned int>>(offset);
        break;
    case 8:
        entry.keyCompare = std::make_shared<KeyCompare_impl<unsigned long>>(offset);
        break;
    default:
        break;
    }
}

// ---- instance ----

ArchMsgTrace::ArchMsgTrace(const char* name, uint32_t count, const mdlapi::XOBAParameterValue_t* values, bool enable)
    : instanceName(name ? name : ""), enabled(enable), registry("ArchMsgTrace")
{
    lineBuffer.reserve(1024);
    // The suppress setters call updateConnections, which returns at once while there is no system
    // trace; the lists take effect when the simulation is registered.
    if (count > 0 && values != nullptr)
        setParameters(count, values);
    registry.RegisterInterface("PluginInstance0", 1, this);
}

ArchMsgTrace::~ArchMsgTrace()
{
    // No callback may reach an entry once it is freed.
    for (const auto& e : entries)
        if (e->eventClass)
            e->eventClass->unregisterCallback(&ArchMsgTrace::eventThunk, e.get());
    // Entries go only after the whole loop has unregistered them, and the output closes last
    // because a callback may write to it until then.
    entries.clear();
    closeOutput();
}

// The instance must have come from new, as in the factory, and no pointer to it may be used
// afterwards.
void ArchMsgTrace::release() { delete this; }

mdlapi::CAInterface* ArchMsgTrace::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev)
{
    return registry.ObtainInterface(ifName, minRev, actualRev);
}

// Copies at most 1023 characters into the zeroed field, so the last byte stays NUL and longer text
// is cut. Null text gives an empty string.
void ArchMsgTrace::copyName(char (&field)[1024], const char* text)
{
    std::memset(field, 0, sizeof field);
    if (text)
        std::strncpy(field, text, sizeof field - 1);
}

void ArchMsgTrace::closeOutput()
{
    // stdout belongs to the whole process, so it is flushed but not closed.
    if (output == stdout)
        std::fflush(stdout);
    else if (output)
        std::fclose(output);
    // Going back to stdout keeps output usable and stops a second call from closing the same file
    // twice.
    output = stdout;
}

void ArchMsgTrace::setTraceFile(const std::string& name)
{
    // The old file is closed before the new one is opened, which also covers naming the same file
    // again. It leaves output at stdout, which is what an empty name asks for.
    closeOutput();
    traceFile = name;
    if (name.empty())
        return;
    output = std::fopen(name.c_str(), "w");
    if (output == nullptr) {
        std::fprintf(stderr, "ArchMsgTrace: Error: cannot open trace file '%s'\n", name.c_str());
        // A file that cannot be opened does not stop the trace; messages go to stdout instead.
        output = stdout;
    }
}

// Reconnects at once: entries that the new list suppresses are dropped, and sources it no longer
// covers are connected.
void ArchMsgTrace::setSuppressSources(const std::string& text)
{
    suppressSources = splitWords(text);
    updateConnections();
}

void ArchMsgTrace::setSuppressCategories(const std::string& text)
{
    suppressCategories = splitWords(text);
    updateConnections();
}

// Keeps the words in capitals, as a set that discoverSources consults. An empty set means no
// filtering, so blank text and "ALL" have the same result.
void ArchMsgTrace::setFilterTags(const std::string& text)
{
    filterTags.clear();
    for (std::string word : splitWords(text)) {
        for (char& c : word)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // "ALL" wins wherever it stands: "imp_def all" first inserts IMP_DEF and then clears the
        // set again.
        if (word == "ALL") {
            filterTags.clear();
            return;
        }
        filterTags.insert(word);
    }
}

void ArchMsgTrace::setParameters(uint32_t count, const mdlapi::XOBAParameterValue_t* values)
{
    // Values are applied in array order, so the last one wins when an id occurs twice. Unknown ids
    // are ignored.
    for (uint32_t i = 0; i < count; ++i) {
        const mdlapi::XOBAParameterValue_t& v = values[i];
        switch (v.parameterID) {
        case 0:
            setTraceFile(valueText(v));
            break;
        case 1:
            suppressRepeated = v.intValue != 0;
            break;
        case 2:
            setSuppressSources(valueText(v));
            break;
        case 3:
            setSuppressCategories(valueText(v));
            break;
        case 4:
            exitOnFirstOutput = v.intValue != 0;
            break;
        case 5:
            setFilterTags(valueText(v));
            break;
        default:
            break;
        }
    }
}

std::vector<std::string> ArchMsgTrace::splitWords(const std::string& text)
{
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n'))
            ++i;
        const size_t start = i;
        while (i < text.size() && !(text[i] == ' ' || text[i] == '\t' || text[i] == '\n'))
            ++i;
        // Trailing blanks leave start at the end of the text, and this test keeps them from adding
        // an empty word: " a\tb " gives "a" and "b".
        if (i > start)
            words.push_back(text.substr(start, i - start));
    }
    return words;
}

// The whole text must match, where "*" stands for a run of characters, possibly empty, and "?" for
// exactly one.
bool ArchMsgTrace::matchPattern(std::string_view pattern, std::string_view text)
{
    // Iterative, with one back-track point (the last "*"): the same answers as
    // the recursive definition, without its exponential cost.
    size_t p = 0, t = 0;
    size_t starP = std::string_view::npos, starT = 0;
    while (t < text.size()) {
        // The star is tested before the literal comparison, so it stays a wildcard even where the
        // text itself holds "*". It first takes nothing, and the position is noted for a retry.
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starT = t;
        } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (starP != std::string_view::npos) {
            // On a mismatch the last star takes one more character and matching resumes behind it.
            // For "*.b" on "a.c.b", the first "." fits but "b" meets "c", so the star grows until
            // it covers "a.c".
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    // Once the text is used up, remaining stars can match nothing; other remaining pattern
    // characters mean failure.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool ArchMsgTrace::isSuppressed(const std::string& componentPath, const std::string& eventName,
                                const std::string& category) const
{
    // A source pattern may name a component alone or a component with its event, so both forms are
    // tried.
    const std::string qualified = componentPath + "." + eventName;
    for (const std::string& p : suppressSources)
        if (matchPattern(p, componentPath) || matchPattern(p, qualified))
            return true;
    for (const std::string& p : suppressCategories)
        if (matchPattern(p, category))
            return true;
    return false;
}

bool ArchMsgTrace::matchesFilterTags(const std::unordered_set<std::string>& tags) const
{
    // With a filter set, one shared tag is enough, and a source without tags is rejected.
    if (filterTags.empty())
        return true;
    for (const std::string& t : filterTags)
        if (tags.count(t))
            return true;
    return false;
}

// Takes what lies between position 8, just behind "ArchMsg" and its separator, and the next dot:
// "ArchMsg.Warning.x" has that dot at 15 and gives "Warning". Without a further dot, the rest of
// the name is the category.
std::string ArchMsgTrace::categoryOf(const std::string& sourceName)
{
    if (sourceName.size() <= 8)
        return std::string();
    const size_t dot = sourceName.find('.', 8);
    return sourceName.substr(8, dot == std::string::npos ? std::string::npos : dot - 8);
}

// Splits a description line by line into display text, primary key, tags and remaining text.
// "Info", "DISPLAY Bad access", "at boot", an empty line and "TAGS IMP_DEF" give the text "Info",
// the display "Bad access" and "at boot" on two lines, and one tag.
ArchMsgTrace::FieldSpec ArchMsgTrace::parseFieldSpec(const std::string& description)
{
    FieldSpec spec;
    std::string display;
    bool collecting = false;
    unsigned displayCount = 0, keyCount = 0;
    size_t pos = 0;
    while (true) {
        const size_t nl = description.find('\n', pos);
        const std::string line = description.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        if (vq::starts_with(line, "DISPLAY ")) {
            // A second DISPLAY replaces the first; the count remembers that there were two, for
            // the error below.
            display = trim(line.substr(8));
            ++displayCount;
            collecting = true;
        } else if (vq::starts_with(line, "PRIMARY KEY ")) {
            spec.primaryKey = trim(line.substr(12));
            ++keyCount;
            collecting = false;
        } else if (vq::starts_with(line, "TAGS ")) {
            const std::string tags = trim(line.substr(5));
            size_t b = 0;
            while (b <= tags.size()) {
                const size_t e = tags.find(' ', b);
                const std::string piece = tags.substr(b, e == std::string::npos ? std::string::npos : e - b);
                // Runs of spaces produce empty pieces, which must not become tags.
                if (!piece.empty())
                    spec.tags.insert(piece);
                if (e == std::string::npos)
                    break;
                b = e + 1;
            }
            collecting = false;
        } else if (collecting) {
            // An empty line closes the display text and is itself dropped; later lines without a
            // keyword go to the plain text.
            if (line.empty())
                collecting = false;
            else
                display += "\n" + line;
        } else {
            if (!spec.text.empty())
                spec.text += "\n";
            spec.text += line;
        }
        if (nl == std::string::npos)
            break;
        pos = nl + 1;
    }
    // When the text starts only on the line after "DISPLAY ", the joined string begins with a
    // newline, which is cut here. A display of nothing but blanks stays empty.
    const size_t first = display.find_first_not_of(" \t\n\v\f\r");
    if (first != std::string::npos)
        spec.display = display.substr(first);
    // The error is recorded beside the parsed fields, which keep the last values found; the caller
    // still gets a filled spec.
    if (displayCount >= 2 || keyCount >= 2)
        spec.error = "Found more than one DISPLAY (" + std::to_string(displayCount) + ") and/or PRIMARY KEY (" +
            std::to_string(keyCount) + ") fields.";
    return spec;
}

mdlapi::XOBAReturn_t ArchMsgTrace::RegisterSimulation(mdlapi::CAInterface* simulation)
{
    if (simulation == nullptr)
        return mdlapi::XOBA_STATUS_IllegalArgument;
    systemTrace = static_cast<YRB::v1::SystemTraceInterface*>(
        simulation->ObtainInterface(YRB::v1::SystemTraceInterface::IFNAME(), 0, nullptr));
    if (systemTrace == nullptr)
        return mdlapi::XOBA_STATUS_IllegalArgument;
    // The parameters set before this point now take effect, as sources can be looked up for the
    // first time.
    updateConnections();
    return mdlapi::XOBA_STATUS_OK;
}

// Lists the sources that pass the present filters, without connecting them: the results have no
// event class or callback yet. systemTrace must not be null, which updateConnections checks.
std::vector<std::unique_ptr<ArchMsgTrace::SourceInfo>> ArchMsgTrace::discoverSources()
{
    std::vector<std::unique_ptr<SourceInfo>> candidates;
    const uint32_t components = systemTrace->getNumTraceComponents();
    for (uint32_t i = 0; i < components; ++i) {
        const int32_t index = static_cast<int32_t>(i);
        YRB::v1::ComponentTraceInterface* trace = systemTrace->getComponentTrace(index);
        // A component that does not offer revision 2 of the interface yields null and is skipped
        // below.
        auto* ct = trace ? static_cast<YRB::v1::ComponentTraceInterface*>(
                               trace->ObtainInterface(YRB::v1::ComponentTraceInterface::IFNAME(), 2, nullptr))
                         : nullptr;
        const char* pathText = systemTrace->getComponentTracePath(index);
        if (ct == nullptr || pathText == nullptr)
            continue;
        const std::string path = pathText;
        // With an empty event and category the qualified name is the path and a dot. The pattern
        // "cpu0.*" therefore drops the whole of cpu0 here, and a category pattern "*" drops every
        // component.
        if (isSuppressed(path, "", ""))
            continue;
        for (uint32_t j = 0, n = ct->getNumTraceSources(); j < n; ++j) {
            YRB::v1::TraceSource* source = ct->getTraceSource(j);
            const char* nameText = source ? source->getName() : nullptr;
            if (nameText == nullptr || std::strncmp(nameText, "ArchMsg", 7) != 0)
                continue;
            const std::string name = nameText;
            std::string category, eventName;
            // A name without a dot from position 8 on keeps an empty category and event name and
            // skips the second suppression test; the tag filter still applies.
            const size_t dot = name.size() > 8 ? name.find('.', 8) : std::string::npos;
            if (dot != std::string::npos) {
                category = name.substr(8, dot - 8);
                eventName = name.substr(dot + 1);
                if (isSuppressed(path, eventName, category))
                    continue;
            }
            const char* descriptionText = source->getDescription();
            FieldSpec spec = parseFieldSpec(descriptionText ? descriptionText : "");
            if (!filterTags.empty() && !matchesFilterTags(spec.tags))
                continue;
            auto entry = std::make_unique<SourceInfo>();
            entry->owner = this;
            entry->componentPath = path;
            entry->sourceName = name;
            entry->eventName = eventName;
            // In 64 bits: a source of 32 fields gets all 32.
            const uint64_t fields = std::min<uint32_t>(source->getNumFields(), 32);
            // One bit for each field, from bit 0: three fields give 8 - 1 = 7. Fields from index
            // 32 on have no bit and are not requested.
            entry->fieldMask = static_cast<uint32_t>((uint64_t(1) << fields) - 1);
            entry->traceSource = source;
            entry->description = std::move(spec);
            candidates.push_back(std::move(entry));
        }
    }
    return candidates;
}

// Brings the entries in line with a fresh discovery by removing and adding only the differences,
// so a source that stays wanted keeps its entry and compiled template.
void ArchMsgTrace::updateConnections()
{
    if (systemTrace == nullptr)
        return;
    std::vector<std::unique_ptr<SourceInfo>> candidates;
    // When disabled, the candidate list stays empty and the loop below tries to remove every
    // entry.
    if (enabled)
        candidates = discoverSources();

    auto hasSame = [](const std::vector<std::unique_ptr<SourceInfo>>& list, const SourceInfo& e) {
        return std::any_of(list.begin(), list.end(), [&](const auto& c) { return c->sameSource(e); });
    };
    // An entry is freed only if its callback was unregistered. If that fails it stays in the list,
    // because an event could still arrive with its address.
    for (auto it = entries.begin(); it != entries.end();) {
        if (!hasSame(candidates, **it) &&
            (*it)->eventClass->unregisterCallback(&ArchMsgTrace::eventThunk, it->get()) == YRB::v1::E_ok)
            it = entries.erase(it);
        else
            ++it;
    }
    for (auto& c : candidates) {
        if (hasSame(entries, *c))
            continue;
        c->eventClass = c->traceSource->createEventClass(c->fieldMask);
        // The raw address given to the callback remains valid after the move into entries, since
        // moving a unique_ptr does not move the object.
        if (c->eventClass != nullptr &&
            c->eventClass->registerCallback(&ArchMsgTrace::eventThunk, c.get()) == YRB::v1::E_ok) {
            entries.push_back(std::move(c));
            continue;
        }
        // The event classes of this library have no state-dump operation, so the
        // fallback to a dump cannot be tried: a refused callback prints the error
        // and leaves the source unconnected.
        std::fprintf(stderr,
                     "ArchMsgTrace: Error: Can neither register a callback nor can trigger a state dump on trace "
                     "source %s.%s\n",
                     c->componentPath.c_str(), c->sourceName.c_str());
    }
    // The common prefix depends on the whole set of entries, so it is worked out again after each
    // change.
    if (enabled && !entries.empty())
        computeDisplayComponents();
}

// Shortens component names by the leading path they share; entries must not be empty. "top.cpu0"
// and "top.cpu1" share "top.cpu", which is cut back to "top.", leaving "cpu0." and "cpu1.". A
// single entry shares its whole path with itself and gets an empty name.
void ArchMsgTrace::computeDisplayComponents()
{
    std::string prefix = entries.front()->componentPath + ".";
    for (const auto& e : entries) {
        const std::string text = e->componentPath + ".";
        size_t n = 0;
        while (n < prefix.size() && n < text.size() && prefix[n] == text[n])
            ++n;
        prefix.resize(n);
    }
    const size_t dot = prefix.rfind('.');
    // Cutting back to the last dot keeps a component name from being split in the middle.
    prefix.resize(dot == std::string::npos ? 0 : dot + 1);
    for (const auto& e : entries)
        e->displayComponent = (e->componentPath + ".").substr(prefix.size());
}

// The callback interface takes a plain function, so the entry passed as user data leads back to
// the instance.
void ArchMsgTrace::eventThunk(void* userData, const YRB::v1::EventClass* eventClass, const YRB::v1::EventRecord* record)
{
    auto* entry = static_cast<SourceInfo*>(userData);
    entry->owner->onEvent(entry, eventClass, record);
}

// Renders as onEvent does but without the repeat test, output or exit. The returned reference is
// to the shared buffer, so the next rendering overwrites it.
const std::string& ArchMsgTrace::renderForTest(SourceInfo& entry, const uint8_t* record)
{
    if (!entry.messageTemplate)
        entry.messageTemplate = compileTemplate(*this, entry);
    lineBuffer.clear();
    entry.messageTemplate->render(lineBuffer, record);
    return lineBuffer;
}

void ArchMsgTrace::onEvent(SourceInfo* entry, const YRB::v1::EventClass*, const YRB::v1::EventRecord* record)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(record);
    // The template is compiled at the entry's first event and reused for later ones.
    if (!entry->messageTemplate)
        entry->messageTemplate = compileTemplate(*this, *entry);
    // A repeated event leaves before rendering, so it neither prints nor triggers the exit below.
    if (entry->keyCompare && entry->keyCompare->isRepeated(bytes))
        return;
    lineBuffer.clear();
    entry->messageTemplate->render(lineBuffer, bytes);
    std::fwrite(lineBuffer.data(), 1, lineBuffer.size(), output);
    // Flushed for each message, so the text has left the stdio buffer before the process may be
    // ended below.
    std::fflush(output);
    if (exitOnFirstOutput)
        vq::exit_process(1);
}
