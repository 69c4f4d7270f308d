// A mutable argument vector for parser tests.
#pragma once

#include <string>
#include <vector>

// Owns the strings of a test's argument vector and hands them out as the argc and writable argv
// that a parser takes. The parser may reorder the pointers, so tail() reads the pointer array and
// not the stored strings, and thus shows the order the parser left behind.
class ArgvBuilder {
public:
    ArgvBuilder(std::initializer_list<std::string> items) : m_storage(items) { build(); }
    explicit ArgvBuilder(std::vector<std::string> items) : m_storage(std::move(items)) { build(); }

    int argc() const { return static_cast<int>(m_storage.size()); }
    char** argv() { return m_pointers.data(); }
    std::vector<std::string> tail(int from) const
    {
        std::vector<std::string> out;
        for (int i = from; i < argc(); ++i)
            out.emplace_back(m_pointers[static_cast<size_t>(i)]);
        return out;
    }

private:
    void build()
    {
        for (std::string& s : m_storage)
            m_pointers.push_back(s.data());
        // argv[argc] is null, as main() gets it; argc() counts m_storage and so leaves this entry
        // out.
        m_pointers.push_back(nullptr);
    }
    std::vector<std::string> m_storage;
    // Points into m_storage, whose strings must stay where they are as long as argv() is in use.
    std::vector<char*> m_pointers;
};
