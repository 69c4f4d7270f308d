// The process and instance description and the port-map database reader.
#include "debug/xoba/remote/PortmapDb.h"
#include "foundation/env/KVEnvironmentVariables.h"

#include <cctype>
#include <unordered_map>
#include <vector>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <vector>

namespace mdlapi {

namespace {

// A port-map file this process wrote, known by where it is and what it is.
struct WrittenFile {
    std::string path;
    unsigned long long device;
    unsigned long long inode;
    long long changed; // modification time in nanoseconds
};

long long changeTime(const struct stat& st)
{
    return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

// Still the file that was written, not one put in its place later.
bool isStill(const WrittenFile& f)
{
    struct stat st {};
    return ::lstat(f.path.c_str(), &st) == 0 && static_cast<unsigned long long>(st.st_dev) == f.device &&
        static_cast<unsigned long long>(st.st_ino) == f.inode && changeTime(st) == f.changed;
}

// Files written and not removed yet: a process that ends through exit()
// without tearing its server down removes them then, so that no file points
// debuggers at a server that is gone. Never destroyed, so that the exit
// handler may run after other static objects went.
std::mutex& writtenMutex()
{
    static auto* m = new std::mutex;
    return *m;
}
std::vector<WrittenFile>& writtenFiles()
{
    static auto* v = new std::vector<WrittenFile>;
    return *v;
}
void removeWrittenFiles()
{
    std::lock_guard<std::mutex> lock(writtenMutex());
    for (const WrittenFile& f : writtenFiles())
        if (isStill(f))
            ::unlink(f.path.c_str());
    writtenFiles().clear();
}

// Words and values longer than this make the file invalid.
constexpr size_t kMaxItem = 999;

class Scanner {
public:
    explicit Scanner(FILE* f) : m_f(f) {}

    // Next whitespace-delimited word; false at the end or when too long.
    bool word(std::string& out)
    {
        out.clear();
        int c;
        while ((c = std::fgetc(m_f)) != EOF && std::isspace(c) != 0) {
        }
        while (c != EOF && std::isspace(c) == 0) {
            if (out.size() >= kMaxItem)
                return false;
            out += static_cast<char>(c);
            c = std::fgetc(m_f);
        }
        // The blank after a tag belongs to the value that follows it.
        if (c != EOF)
            std::ungetc(c, m_f);
        return !out.empty();
    }

    // Text up to the next '<' (left in the stream).
    bool value(std::string& out, bool trim)
    {
        out.clear();
        int c;
        while ((c = std::fgetc(m_f)) != EOF && c != '<') {
            if (out.size() >= kMaxItem)
                return false;
            out += static_cast<char>(c);
        }
        if (c == '<')
            std::ungetc(c, m_f);
        if (trim) {
            const size_t b = out.find_first_not_of(" \t\r\n\f\v");
            const size_t e = out.find_last_not_of(" \t\r\n\f\v");
            out = b == std::string::npos ? std::string() : out.substr(b, e - b + 1);
        }
        return true;
    }

private:
    FILE* m_f;
};

struct Field {
    const char* open;
    const char* close;
    std::string* target;
    int form; // 0 trimmed text, 1 untrimmed text, 2 one word
};

} // namespace

PortmapDb::PortmapDb() : m_fileName(".tlvq.db") { fillProcessInfo(); }

PortmapDb::PortmapDb(const std::string& fileName) : m_fileName(fileName) { fillProcessInfo(); }

PortmapDb::~PortmapDb() { clear(); }

void PortmapDb::fillProcessInfo()
{
    m_pid = std::to_string(getpid());
    passwd* pw;
    do {
        errno = 0;
        pw = getpwuid(getuid());
    } while (pw == nullptr && errno == EINTR);
    m_user = pw != nullptr && pw->pw_name != nullptr ? pw->pw_name : "Unknown";
    char host[100] = {};
    if (gethostname(host, sizeof host - 1) != 0)
        host[0] = '\0';
    m_hostname = host;
    m_simulatortype = "tlvr";
    char cwd[4097];
    m_workingdirectory = getcwd(cwd, sizeof cwd) != nullptr ? cwd : "";
    const time_t now = time(nullptr);
    char stamp[32];
    m_starttime = ctime_r(&now, stamp) != nullptr ? std::string(stamp, 24) : std::string();
}

void PortmapDb::add(PortmapInstance* instance)
{
    if (instance == nullptr)
        return;
    for (auto it = m_instances.begin(); it != m_instances.end();) {
        if ((*it)->getId() == instance->getId()) {
            delete *it;
            it = m_instances.erase(it);
        } else {
            ++it;
        }
    }
    m_instances.push_back(instance);
}

void PortmapDb::removeInstance(const std::string& id)
{
    for (auto it = m_instances.begin(); it != m_instances.end(); ++it) {
        if ((*it)->getId() == id) {
            delete *it;
            m_instances.erase(it);
            return;
        }
    }
}

PortmapInstance* PortmapDb::findInstance(const std::string& id) const
{
    for (PortmapInstance* p : m_instances) {
        if (p->getId() == id)
            return p;
    }
    return nullptr;
}

void PortmapDb::clear()
{
    for (PortmapInstance* p : m_instances)
        delete p;
    m_instances.clear();
}

std::string PortmapDb::path() const
{
    std::string dir;
    return KVEnvironmentVariables::get_env_default("TOLVARPATH", dir) ? dir + "/" + m_fileName : m_fileName;
}

namespace {

// The instances of one reading, added as add() would add them one by one (a
// later instance replaces an earlier one of its id, also one held before
// the reading, and goes to the end), with one look-up per instance: checked
// against all before it, a file of many instances cost its count squared.
class ReadInstances {
public:
    explicit ReadInstances(std::list<PortmapInstance*>& held) : held(held) {}
    ReadInstances(const ReadInstances&) = delete;
    ReadInstances& operator=(const ReadInstances&) = delete;
    ~ReadInstances()
    {
        for (auto it = held.begin(); it != held.end();) {
            if (latest.count((*it)->getId()) != 0) {
                delete *it;
                it = held.erase(it);
            } else {
                ++it;
            }
        }
        for (PortmapInstance* p : order)
            if (p != nullptr)
                held.push_back(p);
    }
    void add(PortmapInstance* p)
    {
        const auto [it, fresh] = latest.emplace(p->getId(), order.size());
        if (!fresh) {
            delete order[it->second];
            order[it->second] = nullptr;
            it->second = order.size();
        }
        order.push_back(p);
    }

private:
    std::list<PortmapInstance*>& held;
    std::vector<PortmapInstance*> order;
    std::unordered_map<std::string, size_t> latest;
};

} // namespace

void PortmapDb::read()
{
    FILE* f = std::fopen(path().c_str(), "r");
    if (f == nullptr) {
        const std::string msg = "error: cannot open portmap database file `" + m_fileName + "'";
        std::perror(msg.c_str());
        return;
    }
    Scanner in(f);
    std::string word;
    const auto bad = [&] {
        std::fputs("error in portmap db file.\n", stdout);
        std::fflush(stdout);
        std::fclose(f);
    };
    if (!in.word(word) || word != "<portmap-db>") {
        bad();
        return;
    }
    const Field fields[] = {
        {"<pid>", "</pid>", &m_pid, 0},
        {"<hostname>", "</hostname>", &m_hostname, 0},
        {"<workingdirectory>", "</workingdirectory>", &m_workingdirectory, 0},
        {"<user>", "</user>", &m_user, 0},
        {"<starttime>", "</starttime>", &m_starttime, 1},
        {"<simulatortype>", "</simulatortype>", &m_simulatortype, 2},
    };
    // Reads one element's value and its closing tag.
    const auto element = [&](const char* close, std::string& target, int form) {
        std::string v;
        if (form == 2 ? !in.word(v) : !in.value(v, form == 0))
            return false;
        std::string end;
        if (!in.word(end) || end != close)
            return false;
        target = v;
        return true;
    };
    std::string id, type, port;
    ReadInstances instances(m_instances);
    while (in.word(word)) {
        if (word == "</portmap-db>") {
            std::fclose(f);
            return;
        }
        bool known = false;
        for (const Field& fd : fields) {
            if (word == fd.open) {
                known = true;
                if (!element(fd.close, *fd.target, fd.form)) {
                    bad();
                    return;
                }
                break;
            }
        }
        if (known || word != "<instance>")
            continue;
        // Values missing from an instance are empty, not the previous instance's.
        id.clear();
        type.clear();
        port.clear();
        bool closed = false;
        while (in.word(word)) {
            if (word == "</instance>") {
                closed = true;
                break;
            }
            bool ok = true;
            if (word == "<id>")
                ok = element("</id>", id, 0);
            else if (word == "<type>")
                ok = element("</type>", type, 0);
            else if (word == "<port>")
                ok = element("</port>", port, 0);
            if (!ok) {
                bad();
                return;
            }
        }
        if (!closed)
            break;
        instances.add(new PortmapInstance(type, id, port));
    }
    bad();
}

bool PortmapDb::writeFile()
{
    const std::string p = path();
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    FILE* f = ::fdopen(fd, "w");
    if (f == nullptr) {
        ::close(fd);
        ::unlink(p.c_str());
        return false;
    }
    // Every tag stands apart from its value, as read() wants it.
    std::fprintf(f, "<portmap-db>\n<pid> %s </pid>\n<hostname> %s </hostname>\n", m_pid.c_str(), m_hostname.c_str());
    std::fprintf(f, "<workingdirectory> %s </workingdirectory>\n<user> %s </user>\n", m_workingdirectory.c_str(),
                 m_user.c_str());
    std::fprintf(f, "<starttime> %s</starttime>\n<simulatortype> %s </simulatortype>\n", m_starttime.c_str(),
                 m_simulatortype.c_str());
    for (const PortmapInstance* inst : m_instances)
        std::fprintf(f, "<instance> <id> %s </id> <type> %s </type> <port> %s </port> </instance>\n",
                     inst->getId().c_str(), inst->getType().c_str(), inst->getPort().c_str());
    std::fputs("</portmap-db>\n", f);
    // The file is known again by its device, inode and last change: a file
    // put in its place later (even on a reused inode) is not this one.
    struct stat st {};
    const bool known = std::fflush(f) == 0 && ::fstat(fd, &st) == 0;
    const bool closed = std::fclose(f) == 0;
    if (!known || !closed) {
        ::unlink(p.c_str());
        return false;
    }
    m_createdFile = true;
    m_written = p;
    m_fileDevice = st.st_dev;
    m_fileInode = st.st_ino;
    m_fileChanged = changeTime(st);
    std::lock_guard<std::mutex> lock(writtenMutex());
    static const bool atExit = std::atexit(removeWrittenFiles) == 0;
    (void)atExit;
    writtenFiles().push_back({p, m_fileDevice, m_fileInode, m_fileChanged});
    return true;
}

bool PortmapDb::removeFile()
{
    if (!m_createdFile)
        return false;
    m_createdFile = false;
    const WrittenFile mine{m_written, m_fileDevice, m_fileInode, m_fileChanged};
    std::lock_guard<std::mutex> lock(writtenMutex());
    auto& files = writtenFiles();
    for (auto it = files.begin(); it != files.end(); ++it)
        if (it->path == mine.path && it->inode == mine.inode && it->device == mine.device) {
            files.erase(it);
            break;
        }
    return isStill(mine) && ::unlink(mine.path.c_str()) == 0;
}

} // namespace mdlapi
