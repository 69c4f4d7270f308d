// Description of this simulator process and the instances it serves, as the
// XOBA connection server tells debuggers; can read a port-map database file.
#pragma once

#include <list>
#include <string>

namespace mdlapi {

class PortmapInstance {
public:
    PortmapInstance(const std::string& type, const std::string& id, const std::string& port)
        : m_type(type), m_id(id), m_port(port)
    {}
    const std::string& getType() const { return m_type; }
    const std::string& getId() const { return m_id; }
    const std::string& getPort() const { return m_port; }

private:
    std::string m_type;
    std::string m_id;
    std::string m_port;
};

class PortmapDb {
public:
    // File name ".tlvq.db"; the process fields are filled.
    PortmapDb();
    explicit PortmapDb(const std::string& fileName);
    ~PortmapDb();
    PortmapDb(const PortmapDb&) = delete;
    PortmapDb& operator=(const PortmapDb&) = delete;

    void fillProcessInfo();

    void setPid(const std::string& v) { m_pid = v; }
    void setHostname(const std::string& v) { m_hostname = v; }
    void setUser(const std::string& v) { m_user = v; }
    void setStarttime(const std::string& v) { m_starttime = v; }
    void setWorkingdirectory(const std::string& v) { m_workingdirectory = v; }
    void setSimulatortype(const std::string& v) { m_simulatortype = v; }
    const std::string& getPid() const { return m_pid; }
    const std::string& getHostname() const { return m_hostname; }
    const std::string& getUser() const { return m_user; }
    const std::string& getStarttime() const { return m_starttime; }
    const std::string& getWorkingdirectory() const { return m_workingdirectory; }
    const std::string& getSimulatortype() const { return m_simulatortype; }

    // Takes ownership; replaces an instance with the same id.
    void add(PortmapInstance* instance);
    // Deletes the first instance with this id; none changes nothing.
    void removeInstance(const std::string& id);
    PortmapInstance* findInstance(const std::string& id) const;
    void clear();
    const std::list<PortmapInstance*>& instances() const { return m_instances; }

    // $TOLVARPATH/name, or the name alone without the variable.
    std::string path() const;
    // Reads the file into the fields and instances; prints what went wrong.
    void read();
    // Writes the fields and instances to the file in the form read() takes,
    // creating it; a file that exists already is left as it is (false).
    bool writeFile();
    // Deletes the database file only when this object created it and it is
    // still the same file: one that another process left is kept. A file
    // written and not removed is removed when the process ends through exit().
    bool removeFile();

private:
    std::list<PortmapInstance*> m_instances;
    std::string m_pid;
    std::string m_hostname;
    std::string m_user;
    std::string m_starttime;
    std::string m_workingdirectory;
    std::string m_simulatortype;
    std::string m_fileName;
    bool m_createdFile = false;
    std::string m_written; // where it was written
    unsigned long long m_fileDevice = 0;
    unsigned long long m_fileInode = 0;
    long long m_fileChanged = 0; // modification time in nanoseconds
};

} // namespace mdlapi
