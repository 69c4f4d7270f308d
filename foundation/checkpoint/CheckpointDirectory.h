// One save or restore of checkpoint objects in a directory, kept honest by
// the directory's record of its saves ("CHECKPOINT.json"): which objects a
// save wrote, the size and digest of each of their streams, and whether a
// save of the whole simulation is still under way. A restore takes only
// streams that a recorded save wrote whole, and says so when they come from
// different saves.
#pragma once

#include "foundation/checkpoint/CheckpointInterface.h"
#include "interfaces/Export.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace cp {

class PYX_EXPORT CheckpointDirectory {
public:
    // The record's file name. It holds no "-", so no stream file
    // (prefix "-" name) can take it.
    static constexpr const char* kRecordName = "CHECKPOINT.json";
    // Records larger than this are not read.
    static constexpr uint64_t kMaxRecordBytes = 16u << 20;

    enum class Mode { Save, Restore };
    // Whole: every checkpoint object of a simulation in one go (the engine's
    // save and restore commands). A whole save starts a new record that
    // names no object, and is marked under way until end() writes the
    // final record; a whole restore refuses a save still under way.
    // Single: one object at a time (a debugger's requests). Its save
    // replaces that object's entry only; its restore looks at that entry.
    enum class Scope { Whole, Single };

    // The stream entries of one object in the record.
    struct StreamEntry {
        uint64_t size = 0;
        uint64_t digest = 0xCBF29CE484222325ull; // FNV-1a, 64 bits (this: of no bytes)
    };
    struct ObjectEntry {
        std::string save; // the id of the save that wrote it
        bool complete = false;
        std::map<std::string, StreamEntry> streams;
    };
    struct Record {
        bool present = false;
        std::string saving; // the whole save under way, "" when none
        std::map<std::string, ObjectEntry> objects;
    };

    CheckpointDirectory(std::string directory, Mode mode, Scope scope);
    CheckpointDirectory(const CheckpointDirectory&) = delete;
    CheckpointDirectory& operator=(const CheckpointDirectory&) = delete;
    // A whole save without end() stays marked under way.
    ~CheckpointDirectory();

    // Save: writes the record that marks the save as begun (whole), or reads
    // the record to update (single). Restore: reads the record. False, with
    // error(): nothing may be saved or restored.
    bool begin();
    // c->save or c->restore on the streams named prefix (c is not owned).
    // A save counts only when every stream it wrote reads back from the
    // disk as written. A restore is refused, nothing restored, for an object
    // that the record does not hold as saved whole; a stream that differs
    // from what its save wrote fails to open. False, with error() when the
    // reason is the directory's (empty when the object's own checkpoint
    // failed).
    bool run(CheckpointInterface* c, const std::string& prefix);
    // Save: writes the final record. Restore: a warning when the restored
    // objects come from different saves. False, with error().
    bool end();

    const std::string& error() const { return m_error; }
    // Notices that failed nothing (a directory without a record, saves
    // mixed), in order; taking them empties the list.
    std::vector<std::string> takeWarnings();

    const std::string& directory() const { return m_directory; }
    const std::string& saveId() const { return m_saveId; }

    // Reads the record of directory into out; false with the reason in
    // error. A missing record is no error: out.present is then false.
    static bool readRecord(const std::string& directory, Record& out, std::string& error);
    static uint64_t digest(const void* data, size_t size, uint64_t seed = 0xCBF29CE484222325ull);

private:
    bool saveOne(CheckpointInterface* c, const std::string& prefix);
    bool restoreOne(CheckpointInterface* c, const std::string& prefix);
    bool writeRecord();
    bool fail(const std::string& text);

    std::string m_directory;
    Mode m_mode;
    Scope m_scope;
    std::string m_saveId;
    Record m_record;
    bool m_begun = false;
    bool m_ended = false;
    std::string m_error;
    std::vector<std::string> m_warnings;
    // Restore: the save each restored object came from.
    std::map<std::string, std::string> m_restoredFrom;
};

} // namespace cp
