// File-name table entries of DWARF line programs and their normalised paths.
#include "loader/lineinfo/SourceFileRecord.h"

#include "loader/bytes/ByteReaders.h"

#include <algorithm>
#include <string_view>

// Turns raw file-table bytes into a record and a record into the one path text that stands for its
// file. Read moves the caller's cursor past the name and then the three numbers, in the order in
// which they lie, so repeated calls walk a table. MakeSourceFilePath works on text alone and never
// asks the file system.
SourceFileRecord SourceFileRecord::Read(const uint8_t*& cursor, const uint8_t* end)
{
    SourceFileRecord r;
    r.name = std::string(ReadCString(cursor, end));
    r.directory = ReadULEB128(cursor, end);
    r.modificationTime = ReadULEB128(cursor, end);
    r.length = ReadULEB128(cursor, end);
    return r;
}

namespace {

// A result that ends in ".." is not cut by a further "..": "x.." stays and
// gets "/.." after it, which still names the same file.
bool endsWithParent(const std::string& path) { return path.size() > 1 && path.compare(path.size() - 2, 2, "..") == 0; }

} // namespace

std::string MakeSourceFilePath(const SourceFileRecord& record, const std::vector<std::string>& includeDirectories)
{
    std::string path = record.name;
    if ((path.empty() || path[0] != '/') && record.directory < includeDirectories.size() &&
        !includeDirectories[record.directory].empty())
        path = includeDirectories[record.directory] + "/" + path;
    std::replace(path.begin(), path.end(), '\\', '/');
    const bool absolute = !path.empty() && path[0] == '/';

    // With "src/../inc/./a.c", out goes "src", "", "inc", "inc/a.c".
    std::string out;
    size_t from = absolute ? 1 : 0;
    // An end without a slash sets from to size + 1, which stops the loop; an empty path passes
    // once and adds nothing.
    while (from <= path.size()) {
        size_t slash = path.find('/', from);
        if (slash == std::string::npos)
            slash = path.size();
        const std::string_view part = std::string_view(path).substr(from, slash - from);
        from = slash + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (out.empty())
                out = "..";
            else if (endsWithParent(out))
                out += "/..";
            else {
                // "a/b" is cut to "a", and a lone "a" to nothing.
                const size_t last = out.rfind('/');
                out.erase(last == std::string::npos ? 0 : last);
            }
            continue;
        }
        if (!out.empty())
            out += '/';
        out += part;
    }
    return absolute ? "/" + out : out;
}
