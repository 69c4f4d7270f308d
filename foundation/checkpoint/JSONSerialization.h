// cp::SerializationInterface over a vq::JSONValue document, in one of three
// directions fixed at compile time.
#pragma once

#include "foundation/checkpoint/SerializationInterface.h"
#include "foundation/json/JSONValue.h"
#include "interfaces/Export.h"

#include <cstddef>
#include <ostream>
#include <utility>
#include <vector>

namespace cp {

template <Operation Op>
class PYX_EXPORT JSONSerialization : public SerializationInterface {
public:
    // Works on a deep copy of document; consistent starts true for CHECK only.
    // callback (may be null) is not owned.
    JSONSerialization(Callback* callback, const vq::JSONValue& document);
    // An empty object as the document.
    explicit JSONSerialization(Callback* callback);
    ~JSONSerialization() override;

    JSONSerialization(const JSONSerialization&) = delete;
    JSONSerialization& operator=(const JSONSerialization&) = delete;

    void report_message(const char* text) override;
    void field(const char* name, uint8_t* value) override;
    void field(const char* name, uint16_t* value) override;
    void field(const char* name, uint32_t* value) override;
    void field(const char* name, uint64_t* value) override;
    void field(const char* name, int8_t* value) override;
    void field(const char* name, int16_t* value) override;
    void field(const char* name, int32_t* value) override;
    void field(const char* name, int64_t* value) override;
    void field(const char* name, double* value) override;
    void field(const char* name, bool* value) override;
    void field(const char* name, std::string* value) override;
    void start_object(const char* name) override;
    void end_object(const char* name) override;
    void start_array(const char* name, size_t* count) override;
    void end_array(const char* name) override;
    bool is_saving() override { return Op != RESTORE; }

    const vq::JSONValue& root() const { return m_root; }
    bool consistent() const { return m_consistent; }
    // The path of the current position, with name (may be null) appended:
    // cpu.regs[0], a[0][1].v.
    void write_path(std::ostream& os, const char* name) const;

private:
    template <typename T>
    void handleField(const char* name, T* value);
    void startContainer(const char* name, bool isArray, size_t* count);
    void endContainer(const char* name, bool isArray);
    const vq::JSONValue& readNext(const char* name);
    void store(const char* name, vq::JSONValue&& value);

    vq::JSONValue m_root;
    std::vector<std::pair<vq::JSONValue*, size_t>> m_stack; // enclosing container, cursor to resume it with
    vq::JSONValue* m_current;
    size_t m_cursor = 0;
    bool m_consistent;
    Callback* m_callback;
};

extern template class JSONSerialization<SAVE>;
extern template class JSONSerialization<RESTORE>;
extern template class JSONSerialization<CHECK>;

} // namespace cp
