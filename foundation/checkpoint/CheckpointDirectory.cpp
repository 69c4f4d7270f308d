// Checkpoint saves and restores with the directory's record of its saves.
#include "foundation/checkpoint/CheckpointDirectory.h"

#include "foundation/checkpoint/PYXStreamInterface.h"
#include "foundation/json/JSONReader.h"
#include "foundation/json/JSONValue.h"
#include "foundation/json/JSONWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <set>
#include <sstream>
#include <utility>

namespace cp {

namespace {

// True when the directory can be read and holds no entry at all.
bool holdsNothing(const std::string& directory)
{
    // The error_code form does not throw on a failed open. A missing or unreadable directory gives
    // false, so begin() does not call it empty.
    std::error_code error;
    std::filesystem::directory_iterator it(directory, error);
    return !error && it == std::filesystem::directory_iterator();
}

using vq::JSONValue;

// Multiplier of the 64-bit FNV-1a hash that digest() computes.
constexpr uint64_t kFnvPrime = 0x100000001B3ull;
// Written as the "record" member; recordFromJson() refuses a file with any other number.
constexpr uint32_t kRecordFormat = 1;

std::string errnoText(int e) { return std::strerror(e); }

// The file of a stream, as pyx::PYXStreamInterface names it.
std::string streamPath(const std::string& directory, const std::string& prefix, const std::string& name)
{
    return directory + "/" + prefix + "-" + name;
}

// When, by whom: enough to tell two saves apart in a message.
std::string makeSaveId()
{
    const auto now = std::chrono::system_clock::now();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    // The whole seconds give the date and the remainder the fraction: 1500000000 ns in process 42
    // becomes 1970-01-01T00:00:01.500000000Z/pid42.
    const std::time_t seconds = static_cast<std::time_t>(ns / 1000000000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%09lldZ/pid%ld", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<long long>(ns % 1000000000),
                  static_cast<long>(::getpid()));
    return text;
}

// Reads fd to its end, but no more than limit + 1 bytes, so that a file
// longer than limit shows as longer; each block goes to take. 0, or the
// errno of the read that failed.
template <class Take>
int readAtMost(int fd, uint64_t limit, Take take)
{
    char block[65536];
    uint64_t size = 0;
    // With limit 10, a 10-byte file is asked for 11 bytes, then 1, and ends with size 10; a
    // 12-byte file stops at 11, which the caller sees as too long. limit must be below the largest
    // uint64_t, or limit + 1 wraps to 0.
    while (size <= limit) {
        const uint64_t want = limit + 1 - size < sizeof block ? limit + 1 - size : sizeof block;
        const ssize_t n = ::read(fd, block, static_cast<size_t>(want));
        // A signal that interrupts the read is no failure; the same block is asked for again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            break;
        take(block, static_cast<size_t>(n));
        size += static_cast<uint64_t>(n);
    }
    return 0;
}

// Reads a whole regular file of at most limit bytes.
bool readFile(const std::string& path, uint64_t limit, std::string& out, int& err)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        err = errno;
        return false;
    }
    struct stat st {};
    // Kind and size are tested before anything is read, so a directory or an oversized file is
    // refused early.
    err = ::fstat(fd, &st) != 0                     ? errno
        : !S_ISREG(st.st_mode)                      ? EINVAL
        : static_cast<uint64_t>(st.st_size) > limit ? EFBIG
                                                    : 0;
    if (err == 0) {
        out.clear();
        err = readAtMost(fd, limit, [&out](const char* block, size_t n) { out.append(block, n); });
        // The file may have grown since fstat, so the bytes really read are measured again.
        if (err == 0 && out.size() > limit)
            err = EFBIG;
    }
    ::close(fd);
    return err == 0;
}

// What a stream file holds on the disk, after it has been made durable:
// at most limit + 1 bytes are read, so a file that grew shows as longer.
bool settleAndMeasure(const std::string& path, uint64_t limit, CheckpointDirectory::StreamEntry& out, int& err)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        err = errno;
        return false;
    }
    // A device (a stream on /dev/null, say) takes no fsync; a regular file must.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::fsync(fd) != 0) {
        err = errno;
        ::close(fd);
        return false;
    }
    uint64_t size = 0;
    // A digest of no bytes is the seed itself, the start of the running digest below.
    uint64_t d = CheckpointDirectory::digest(nullptr, 0);
    err = readAtMost(fd, limit, [&](const char* block, size_t n) {
        d = CheckpointDirectory::digest(block, n, d);
        size += n;
    });
    ::close(fd);
    if (err != 0)
        return false;
    // Filled only on success; after a failure out keeps what it had.
    out.size = size;
    out.digest = d;
    return true;
}

// Makes a rename in the directory durable, which fsync of the file alone does not. Best effort: a
// failure here is not reported.
void syncDirectory(const std::string& directory)
{
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

std::string hex(uint64_t v)
{
    char text[24];
    // Padded to 16 digits, so digests line up in messages: 255 gives 00000000000000ff.
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
    return text;
}

// The streams of one object being saved: every stream written through it,
// with the size and digest of what was handed over.
class RecordingStreams : public pyx::PYXStreamInterface {
public:
    struct Written {
        // Set once the stream is opened for append: the file may then hold bytes this save did not
        // send, so saveOne() does not compare it with sent.
        bool appended = false;
        CheckpointDirectory::StreamEntry sent;
    };

    // out is held by reference and must outlive this object; saveOne() reads it after the streams
    // are closed.
    RecordingStreams(const std::string& directory, const std::string& prefix, std::map<std::string, Written>& out)
        : PYXStreamInterface(directory, prefix), m_out(out)
    {}

    uint32_t open(const char* name, uint32_t mode) override
    {
        const uint32_t id = PYXStreamInterface::open(name, mode);
        // Failed opens and opens for reading leave no trace in the record.
        if (id == STREAM_ERROR || (mode != STREAM_WRITE && mode != STREAM_APPEND))
            return id;
        Written& w = m_out[name];
        // Opening for write starts the file over, so what was counted for an earlier open of the
        // same name is dropped; an append keeps that count.
        if (mode == STREAM_WRITE)
            w = Written{};
        else
            w.appended = true;
        m_open[id] = name;
        return id;
    }
    uint32_t write(uint32_t id, const char* buffer, uint32_t size) override
    {
        const uint32_t n = PYXStreamInterface::write(id, buffer, size);
        const auto it = m_open.find(id);
        // Only the n bytes the base class took are counted, and n <= size keeps the digest inside
        // the buffer. Passing the previous digest as seed makes many small writes give the same
        // value as one large one.
        if (it != m_open.end() && n != STREAM_ERROR && n <= size) {
            Written& w = m_out[it->second];
            w.sent.digest = CheckpointDirectory::digest(buffer, n, w.sent.digest);
            w.sent.size += n;
        }
        return n;
    }
    void close(uint32_t id) override
    {
        // Forgets only the id; the totals in m_out stay for saveOne().
        m_open.erase(id);
        PYXStreamInterface::close(id);
    }

private:
    std::map<std::string, Written>& m_out;
    std::map<uint32_t, std::string> m_open;
};

// The streams of one object being restored: a stream opens only when its
// file holds what the recorded save wrote, and is then read from that
// checked copy.
class VerifyingStreams : public pyx::PYXStreamInterface {
public:
    VerifyingStreams(const std::string& directory, const std::string& prefix,
                     const CheckpointDirectory::ObjectEntry& entry, std::string& error)
        : PYXStreamInterface(directory, prefix), m_directory(directory), m_prefix(prefix), m_entry(entry),
          m_error(error)
    {}

    uint32_t open(const char* name, uint32_t mode) override
    {
        // Only reads are checked; a null name or a write goes to the base class as it is.
        if (!name || mode == STREAM_WRITE || mode == STREAM_APPEND)
            return PYXStreamInterface::open(name, mode);
        const auto recorded = m_entry.streams.find(name);
        const std::string path = streamPath(m_directory, m_prefix, name);
        // Refused before the file is opened: a stream left by another save may exist under this
        // name although the recorded save did not write it.
        if (recorded == m_entry.streams.end()) {
            note(path + " is not part of the save of " + m_prefix + " recorded in " + m_directory);
            return STREAM_ERROR;
        }
        const uint32_t id = PYXStreamInterface::open(name, mode);
        if (id == STREAM_ERROR)
            return id;
        std::string content;
        char block[65536];
        for (;;) {
            // Asks for one byte more than recorded, so a longer file is noticed without reading it
            // all. For a recorded 100 bytes the first request is 101; if 100 come, the next is 1
            // and should give 0.
            const uint64_t left = recorded->second.size + 1 - content.size();
            const uint32_t n =
                PYXStreamInterface::read(id, block, static_cast<uint32_t>(left < sizeof block ? left : sizeof block));
            if (n == STREAM_ERROR) {
                PYXStreamInterface::close(id);
                note(path + " cannot be read");
                return STREAM_ERROR;
            }
            if (n == 0)
                break;
            content.append(block, n);
            if (content.size() > recorded->second.size)
                break;
        }
        const uint64_t found = digest(content.data(), content.size());
        if (content.size() != recorded->second.size || found != recorded->second.digest) {
            PYXStreamInterface::close(id);
            note(path + " is not what its save wrote (" + std::to_string(recorded->second.size) + " bytes, digest " +
                 hex(recorded->second.digest) + "; found " +
                 (content.size() > recorded->second.size ? "more" : std::to_string(content.size())) +
                 " bytes, digest " + hex(found) + "): written over since, by another save?");
            return STREAM_ERROR;
        }
        // The base stream stays open, so its id remains taken, but read() serves this copy. A
        // change to the file after the check does not reach the object being restored.
        m_checked[id] = Checked{std::move(content), 0};
        return id;
    }
    uint32_t read(uint32_t id, char* buffer, uint32_t size) override
    {
        const auto it = m_checked.find(id);
        if (it == m_checked.end())
            return PYXStreamInterface::read(id, buffer, size);
        // Too large a request is refused, not cut short.
        if (size > kMaxBlock)
            return STREAM_ERROR;
        Checked& c = it->second;
        // The smaller of what is left and what was asked: with 10 bytes of text and at 8, a
        // request for 4 gives 2, and the next gives 0, the end of the stream.
        const size_t n = c.text.size() - c.at < size ? c.text.size() - c.at : size;
        if (n != 0)
            std::memcpy(buffer, c.text.data() + c.at, n);
        c.at += n;
        return static_cast<uint32_t>(n);
    }
    void close(uint32_t id) override
    {
        m_checked.erase(id);
        PYXStreamInterface::close(id);
    }

private:
    static uint64_t digest(const char* data, size_t size) { return CheckpointDirectory::digest(data, size); }
    void note(const std::string& text)
    {
        // The first reason is kept, since later failures often only follow from it.
        if (m_error.empty())
            m_error = text;
    }

    struct Checked {
        std::string text;
        // Offset in text of the next byte to hand out.
        size_t at;
    };
    std::string m_directory;
    std::string m_prefix;
    // Both references point into the CheckpointDirectory that runs the restore, its record and its
    // error text, so they must outlive the streams.
    const CheckpointDirectory::ObjectEntry& m_entry;
    std::string& m_error;
    std::map<uint32_t, Checked> m_checked;
};

JSONValue recordToJson(const CheckpointDirectory::Record& record)
{
    JSONValue root = JSONValue::makeObject();
    root["record"] = JSONValue(kRecordFormat);
    // The member's mere presence marks a whole save that has not finished; end() clears it.
    if (!record.saving.empty())
        root["saving"] = JSONValue(record.saving);
    JSONValue objects = JSONValue::makeObject();
    for (const auto& [prefix, entry] : record.objects) {
        JSONValue o = JSONValue::makeObject();
        o["save"] = JSONValue(entry.save);
        o["complete"] = JSONValue(entry.complete);
        JSONValue streams = JSONValue::makeObject();
        for (const auto& [name, s] : entry.streams) {
            JSONValue one = JSONValue::makeObject();
            one["size"] = JSONValue(s.size);
            one["fnv1a64"] = JSONValue(s.digest);
            streams[name] = std::move(one);
        }
        o["streams"] = std::move(streams);
        objects[prefix] = std::move(o);
    }
    root["objects"] = std::move(objects);
    return root;
}

// The record as read: every member checked for its kind, so a damaged or
// foreign file is refused as a whole.
bool recordFromJson(const JSONValue& root, CheckpointDirectory::Record& out, std::string& why)
{
    // A SerializationException from a member of the wrong kind becomes a reason in why and does
    // not leave the function.
    try {
        if (root.type() != JSONValue::Object || !root.hasKey("record") || root["record"].asUInt32() != kRecordFormat) {
            why = "not a checkpoint record of format " + std::to_string(kRecordFormat);
            return false;
        }
        // From here a failure can leave out partly filled, so a caller must drop it on false, as
        // begin() does.
        out = CheckpointDirectory::Record{};
        out.present = true;
        if (root.hasKey("saving"))
            out.saving = root["saving"].asString();
        const JSONValue& objects = root["objects"];
        for (auto o = objects.asObject().begin(); o != objects.asObject().end(); ++o) {
            CheckpointDirectory::ObjectEntry entry;
            entry.save = o->second["save"].asString();
            entry.complete = o->second["complete"].asBool();
            const JSONValue& streams = o->second["streams"];
            for (auto s = streams.asObject().begin(); s != streams.asObject().end(); ++s)
                entry.streams[s->first] = {s->second["size"].asUInt64(), s->second["fnv1a64"].asUInt64()};
            out.objects[o->first] = std::move(entry);
        }
        return true;
    } catch (const JSONValue::SerializationException& e) {
        why = std::string("malformed (") + e.what() + ")";
        return false;
    }
}

} // namespace

// Can be chained: the digest of "ab" equals that of "b" seeded with the digest of "a". A size of 0
// returns the seed and does not touch data, which may then be null.
uint64_t CheckpointDirectory::digest(const void* data, size_t size, uint64_t seed)
{
    const auto* p = static_cast<const unsigned char*>(data);
    uint64_t h = seed;
    for (size_t i = 0; i < size; ++i)
        h = (h ^ p[i]) * kFnvPrime;
    return h;
}

CheckpointDirectory::CheckpointDirectory(std::string directory, Mode mode, Scope scope)
    : m_directory(std::move(directory)), m_mode(mode), m_scope(scope)
{}

CheckpointDirectory::~CheckpointDirectory() = default;

// Leaves the list empty, so a warning is handed out once.
std::vector<std::string> CheckpointDirectory::takeWarnings() { return std::exchange(m_warnings, {}); }

// Returns false so that a caller can record the reason and leave in one statement.
bool CheckpointDirectory::fail(const std::string& text)
{
    m_error = text;
    return false;
}

bool CheckpointDirectory::readRecord(const std::string& directory, Record& out, std::string& error)
{
    out = Record{};
    const std::string path = directory + "/" + kRecordName;
    std::string text;
    int err = 0;
    if (!readFile(path, kMaxRecordBytes, text, err)) {
        // A directory without a record is no error: the result is true with out.present false, and
        // begin() decides what that means.
        if (err == ENOENT)
            return true;
        error = path + " cannot be read: " + (err == EFBIG ? std::string("larger than 16 MiB") : errnoText(err));
        return false;
    }
    std::istringstream in(text);
    vq::JSONStreamReader reader(in);
    JSONValue root;
    std::string why;
    if (!reader.parseDocument(root, false)) {
        error = path + " is not a checkpoint record: it is not one JSON document";
        return false;
    }
    if (!recordFromJson(root, out, why)) {
        // A wrong format already brings a full phrase starting with "not "; other reasons get the
        // general one in front. The message then reads "is not a checkpoint record of format 1" or
        // "is not a checkpoint record: malformed (...)".
        error = path + " is " + (why.rfind("not ", 0) == 0 ? why : "not a checkpoint record: " + why);
        return false;
    }
    return true;
}

bool CheckpointDirectory::writeRecord()
{
    // Written beside the old record and renamed over it: a reader sees the
    // old record or the new one, never a part.
    // Made with mode 0666 as the streams are, so the umask (and a default
    // ACL) decides who may read it; mkstemp's fixed 0600 would lock out a
    // user who may read every stream. O_EXCL keeps mkstemp's safety.
    static std::atomic<uint64_t> serial{0};
    std::string tmpl;
    int fd = -1;
    // The pid tells processes apart and serial the calls within one. A name left over from an
    // earlier process gives EEXIST and the next number is tried; any other error would only
    // repeat, so it ends the loop.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tmpl = m_directory + "/" + kRecordName + "." + std::to_string(::getpid()) + "." +
            std::to_string(serial.fetch_add(1));
        fd = ::open(tmpl.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return fail("cannot write the checkpoint record in " + m_directory + ": " + errnoText(errno));
    std::ostringstream text;
    vq::JSONStreamWriter(false, true).write(text, recordToJson(m_record));
    text << '\n';
    const std::string body = text.str();
    size_t done = 0;
    int err = 0;
    // write() may take only part of the text, so it goes on from done. A result of 0 counts as
    // EIO, or the loop might not end.
    while (done < body.size()) {
        const ssize_t n = ::write(fd, body.data() + done, body.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            err = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // The content must be on the disk before the rename, or a crash could leave the record's name
    // on an empty or partial file. Each step runs only if those before it worked, but the
    // descriptor is closed in any case.
    if (err == 0 && ::fsync(fd) != 0)
        err = errno;
    // An error from close counts only when nothing failed earlier, so the first cause is the one
    // reported.
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err == 0 && ::rename(tmpl.c_str(), (m_directory + "/" + kRecordName).c_str()) != 0)
        err = errno;
    if (err != 0) {
        ::unlink(tmpl.c_str());
        return fail("cannot write the checkpoint record " + m_directory + "/" + kRecordName + ": " + errnoText(err));
    }
    syncDirectory(m_directory);
    return true;
}

bool CheckpointDirectory::begin()
{
    m_error.clear();
    if (m_begun)
        return fail("a checkpoint save or restore was begun twice");
    if (m_directory.empty())
        return fail("no checkpoint directory given (an empty name)");
    // Set before the record is touched, so a begin() that fails from here on cannot be repeated on
    // this object.
    m_begun = true;
    std::string error;
    if (m_mode == Mode::Save) {
        m_saveId = makeSaveId();
        // A whole save starts from an empty record, with saving set, on the disk before any stream
        // is written. If the process dies midway, a whole restore finds saving and refuses the
        // mixture of old and new streams.
        if (m_scope == Scope::Whole) {
            m_record = Record{};
            m_record.present = true;
            m_record.saving = m_saveId;
            return writeRecord();
        }
        // A record that cannot be read is replaced: its objects are then no
        // longer held as saved, which a restore says.
        if (!readRecord(m_directory, m_record, error))
            m_record = Record{};
        // Also for a directory that had no record: this save will give it one. The other objects'
        // entries are kept, as a single save replaces just its own.
        m_record.present = true;
        return true;
    }
    // Unlike a save, a restore does not go past an unreadable record, as its streams could not be
    // checked. A missing record only brings a warning.
    if (!readRecord(m_directory, m_record, error))
        return fail(error + ": nothing is restored");
    // An empty directory is said to be one: the restore failures that follow
    // would otherwise read as damaged streams.
    if (!m_record.present && holdsNothing(m_directory))
        m_warnings.push_back(m_directory + " holds no checkpoint (no record of its saves, " + kRecordName +
                             ", and no streams): there is nothing to restore");
    else if (!m_record.present)
        m_warnings.push_back(m_directory + " holds no record of its saves (" + kRecordName +
                             "): its streams are restored unchecked");
    else if (m_scope == Scope::Whole && !m_record.saving.empty())
        return fail("the save " + m_record.saving + " into " + m_directory +
                    " did not finish: its checkpoint is not restored");
    return true;
}

bool CheckpointDirectory::run(CheckpointInterface* c, const std::string& prefix)
{
    m_error.clear();
    // Objects are run between begin() and end(); after end() a whole save's record is already
    // final.
    if (!m_begun || m_ended)
        return fail("a checkpoint object was run outside its save or restore");
    if (!c)
        return fail("no checkpoint interface");
    return m_mode == Mode::Save ? saveOne(c, prefix) : restoreOne(c, prefix);
}

bool CheckpointDirectory::saveOne(CheckpointInterface* c, const std::string& prefix)
{
    // A whole save needs no mark per object, since begin() already wrote saving for all of them.
    if (m_scope == Scope::Single) {
        // Under way: an interrupted save of this object is never taken for its older one.
        m_record.objects[prefix] = ObjectEntry{m_saveId, false, {}};
        if (!writeRecord())
            return false;
    }
    // Outlives the streams below, which fill it by reference.
    std::map<std::string, RecordingStreams::Written> written;
    bool ok = false;
    {
        RecordingStreams streams(m_directory, prefix, written);
        ok = c->save(&streams);
        // the streams close here, before they are read back
    }
    ObjectEntry entry{m_saveId, false, {}};
    // Each stream is synced and read back, so the entry describes what the disk holds and not
    // merely what was sent. The first failure stops the loop.
    for (const auto& [name, w] : written) {
        if (!ok)
            break;
        const std::string path = streamPath(m_directory, prefix, name);
        StreamEntry disk;
        int err = 0;
        // What was sent bounds a file written from its start: one byte more shows as longer. An
        // appended file may also hold older bytes, so it gets a fixed, much larger cap.
        const uint64_t limit = w.appended ? kMaxRecordBytes * 1024 : w.sent.size;
        if (!settleAndMeasure(path, limit, disk, err)) {
            ok = fail(path + " did not reach the disk: " + errnoText(err));
            break;
        }
        // With 100 bytes sent and 60 found, the message says 100 bytes written, 60 on the disk.
        // For a longer file only limit + 1 bytes were read, so it says "more" and gives no number.
        if (!w.appended && (disk.size != w.sent.size || disk.digest != w.sent.digest)) {
            ok = fail(path + " does not hold what was written (" + std::to_string(w.sent.size) + " bytes written, " +
                      (disk.size > w.sent.size ? std::string("more") : std::to_string(disk.size)) +
                      " on the disk): the save did not reach the disk");
            break;
        }
        // The measured values are recorded, so for an append they cover the whole file, older
        // bytes included, which is what a restore will read.
        entry.streams[name] = disk;
    }
    entry.complete = ok;
    // A failed object keeps its entry, marked incomplete and without streams, so restoreOne()
    // names the failed save and does not report the object as missing.
    if (!ok)
        entry.streams.clear();
    // In a whole save this stays in memory until end() writes the record.
    m_record.objects[prefix] = entry;
    if (m_scope == Scope::Single) {
        // The object's failure is recorded on the disk too, and its reason is still the one
        // reported. If the record itself cannot be written, that error takes its place.
        const std::string reason = m_error;
        if (!writeRecord())
            return false;
        m_error = reason;
    }
    return ok;
}

bool CheckpointDirectory::restoreOne(CheckpointInterface* c, const std::string& prefix)
{
    // Without a record there is nothing to check against, so plain streams are used. Such objects
    // are not entered in m_restoredFrom, and end() does not count them as mixed.
    if (!m_record.present) {
        pyx::PYXStreamInterface streams(m_directory, prefix);
        return c->restore(&streams);
    }
    const auto it = m_record.objects.find(prefix);
    if (it == m_record.objects.end())
        return fail(m_directory + " holds no save of " + prefix + " (its streams there, if any, are of an older or " +
                    "another save): not restored");
    // Tested for each object, as a whole save can finish although one of its objects failed.
    if (!it->second.complete)
        return fail("the save " + it->second.save + " of " + prefix + " into " + m_directory +
                    " did not complete: not restored");
    bool ok = false;
    {
        // m_error is handed over, so a stream that fails its check puts its reason straight into
        // the error that the caller of run() reads.
        VerifyingStreams streams(m_directory, prefix, it->second, m_error);
        ok = c->restore(&streams);
    }
    // Remembered for end(), which compares the saves of all restored objects.
    if (ok)
        m_restoredFrom[prefix] = it->second.save;
    return ok;
}

bool CheckpointDirectory::end()
{
    m_error.clear();
    if (!m_begun || m_ended)
        return fail("a checkpoint save or restore was ended without its begin");
    m_ended = true;
    if (m_mode == Mode::Save) {
        if (m_scope == Scope::Whole) {
            // This write completes a whole save: until it succeeds, the record on the disk still
            // carries saving and a whole restore refuses it. A single save wrote its final entry
            // in saveOne().
            m_record.saving.clear();
            return writeRecord();
        }
        return true;
    }
    // Single saves into one directory can leave its objects with different save ids. Two objects
    // from one save give one id and no warning; from two saves, two ids and a warning that lists
    // each object with its save. The restore still succeeds.
    std::set<std::string> saves;
    for (const auto& [prefix, save] : m_restoredFrom)
        saves.insert(save);
    if (saves.size() > 1) {
        std::string list;
        for (const auto& [prefix, save] : m_restoredFrom)
            list += (list.empty() ? "" : ", ") + prefix + " (save " + save + ")";
        m_warnings.push_back("the checkpoint restored from " + m_directory + " mixes different saves: " + list);
    }
    return true;
}

} // namespace cp
