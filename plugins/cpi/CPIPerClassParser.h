// Reader of CPI files: lines, statements, attributes, Include resolution and
// Mix-In application, feeding an InstClassDB. Problems are reported on
// stderr with the file and line; nothing is thrown.
#pragma once

#include "plugins/cpi/InstClassDB.h"

#include <cstdint>
#include <string>
#include <vector>

class CPIPerClassParser {
public:
    // Limits that keep hostile files from recursing without end. An include
    // cycle must be stopped somehow; a chain deeper than kMaxIncludeDepth
    // files is refused with a line message, which stops cycles too.
    static constexpr size_t kMaxIncludeDepth = 16;
    static constexpr size_t kMaxMixInDepth = 64;

    CPIPerClassParser() = default;
    CPIPerClassParser(const CPIPerClassParser&) = delete;
    CPIPerClassParser& operator=(const CPIPerClassParser&) = delete;

    // 0 when the file was loaded without errors, -1 otherwise. parent is the
    // including file's database (searched by Mix-In application only).
    int ParseFile(const std::string& path, const InstClassDB* parent);
    // As ParseFile over lines held in memory; messages name fileName().
    int ParseLines(const std::vector<std::string>& lines, const InstClassDB* parent);

    // Attribute count of text, or -1 after a syntax message.
    int Tokenize(const std::string& text, unsigned lineNo);
    // True when the list attribute exists, is well-formed and not empty.
    bool GetStringListAttribute(const std::string& text, const std::string& name, std::vector<std::string>& list);

    // Each answers false silently when the line is not its statement.
    bool ParseDefineCpi(const std::string& line, unsigned lineNo);
    bool ParseDefineClass(const std::string& line, unsigned lineNo);
    bool ParseDefineGroup(const std::string& line, unsigned lineNo);
    bool ParseMapCpu(const std::string& line, unsigned lineNo);
    bool ParseDefineCpuType(const std::string& line, unsigned lineNo);
    bool ParseDefaults(const std::string& line, unsigned lineNo);
    bool ParseInclude(const std::string& line, unsigned lineNo);
    bool ParseDefineMixIn(const std::string& line, unsigned lineNo);

    bool ExpandMixIns(const InstClassDB* parent);
    bool ApplyMixIn(const CPIPerClass::GroupRecord& group, const CPIPerClass::MixInRecord& mixIn,
                    const InstClassDB* parent);

    const std::string& fileName() const { return fileName_; }
    void setFileName(const std::string& name) { fileName_ = name; }
    InstClassDB& database() { return db_; }
    const InstClassDB& database() const { return db_; }

private:
    bool parseLine(const std::string& rawLine, unsigned lineNo);
    int finish(const InstClassDB* parent);
    bool cpiAttributes(const std::string& text, const std::string& line, unsigned lineNo, std::string& iset,
                       std::string& cpuType, double& cpi);
    bool readName(const std::string& line, const char* keyword, std::string& name, std::string& attrs) const;
    bool applyMixIn(const CPIPerClass::GroupRecord& group, const CPIPerClass::MixInRecord& mixIn,
                    const InstClassDB* parent, std::vector<std::string>& chain);

    void lineMessage(unsigned lineNo, const std::string& msg) const;
    void quoteMessage(unsigned lineNo, const std::string& line, const std::string& msg) const;
    void fileMessage(const std::string& msg) const;

    std::string fileName_;
    InstClassDB db_;
    // Resolved paths of the files being read, outermost first.
    std::vector<std::string> includeStack_;
};
