// A process-wide filter of names (parameter names, for the engine and the
// exported subsystems): glob include and exclude rules, the last match wins.
#pragma once

#include "interfaces/Export.h"

#include <string>
#include <utility>
#include <vector>

class PYX_EXPORT GlobalSystemAttributes {
public:
    // The new object becomes the current one.
    GlobalSystemAttributes();
    // Abstract: a derived class says where the rules come from. Destroying
    // any instance clears the current one.
    virtual ~GlobalSystemAttributes() = 0;
    GlobalSystemAttributes(const GlobalSystemAttributes&) = delete;
    GlobalSystemAttributes& operator=(const GlobalSystemAttributes&) = delete;

    // Empty patterns are not added.
    virtual void addExcludePattern(const std::string& pattern);
    virtual void addIncludePattern(const std::string& pattern);
    // False for an empty name; true without rules; otherwise the flag of the
    // last rule whose pattern matches (included when none matches). A
    // malformed pattern matches nothing.
    virtual bool isIncluded(const std::string& name);

    // Null when no instance is current.
    static GlobalSystemAttributes* current();

private:
    // (pattern, include) in the order added.
    std::vector<std::pair<std::string, bool>> rules;
};
