// The XML call log of one XOBA call logger: file, header, call elements,
// interruption and continuation comments, the trailer that keeps the file
// well-formed between calls, and the logged forms of every XOBA value.
//
// Nothing here locks: the owner serialises every use under its mutex. The
// text of one unit (the first or second half of a call) is collected in a
// buffer and written with one positioned write together with the trailer, so
// that the file on disk always ends with a trailer that closes it.
#pragma once

#include "interfaces/xoba/XOBA.h"
#include "interfaces/xoba/XOBARecords.h"

#include <cstdint>
#include <map>
#include <string>

namespace XOBA2Logger {

// One byte as the log writes it: printable ASCII stands for itself except the
// five XML specials; every other byte becomes "\x" and two hex digits.
std::string xmlEscape(char c);
std::string xmlEscapeString(const std::string& s);
// The tag name rule: letters, "_", "-", "." and non-leading digits stay,
// every other byte becomes "_"; the empty name is "emptyIdent".
std::string xmlName(const std::string& name);
// The text of a fixed-size field up to its first NUL, never beyond size.
std::string boundedText(const char* text, size_t size);

// The cache geometry the logger keeps per memory space.
struct CacheGeometry {
    uint16_t cacheLineSize = 0;
    uint16_t cacheTagBits = 0;
    uint16_t associativity = 0;
    bool writeThrough = false;
};

class XOBALoggerXmlGenBase {
public:
    explicit XOBALoggerXmlGenBase(const std::string& prefix);
    virtual ~XOBALoggerXmlGenBase();
    XOBALoggerXmlGenBase(const XOBALoggerXmlGenBase&) = delete;
    XOBALoggerXmlGenBase& operator=(const XOBALoggerXmlGenBase&) = delete;

    virtual void setTrailerEnabled(bool on);
    // Creates prefix-pid.xml; a failure is reported on stderr once and every
    // later write is dropped.
    virtual void openLogFile();
    // Closes an open call element, writes the root closing tag, closes the file.
    virtual void closeLogFile();
    virtual void writeTrailer(bool closeRoot, const std::string& callName);
    virtual void enterCall(const std::string& callName);
    virtual std::string resumeCall(uint32_t callNumber, const std::string& callName);
    virtual void writeTime(const std::string& name, bool asElement);
    virtual void writeTag(const std::string& name, bool opening, bool newline);
    virtual void writeCallElement(const std::string& callName);
    virtual void closeInline(const std::string& name);
    virtual void writeIndent(bool opening);
    virtual void writeNullElement(const std::string& name);
    virtual void writePointerElement(const std::string& name, const void* value);
    virtual void incrementCallNumber();
    virtual uint32_t getCallNumber();

    void openElement(const std::string& name, bool newline);
    void closeElement(const std::string& name);
    void writeComment(const std::string& text);
    void writeIntElement(const std::string& name, uint64_t value);
    void writeStringElement(const std::string& name, const std::string& value);
    void writeCharElement(const std::string& name, char c);
    void writeRegFloatFormat();
    std::string rootClosingTag() const;

    const std::string& fileName() const { return fileName_; }
    uint32_t depth() const { return depth_; }

    // Logged forms of values and records.
    void writeBool(const std::string& name, bool v);
    void writeBytes16(const std::string& name, const uint8_t* bytes);
    void writeHex(const std::string& name, uint64_t value, int digits);
    void writeCString(const std::string& name, const char* s);
    // As writeCString, reading at most size bytes.
    void writeBoundedString(const std::string& name, const char* s, size_t size);
    void writeUint32Ptr(const std::string& name, const uint32_t* p);
    void writeBoolPtr(const std::string& name, const bool* p);
    void writeExecModeNumber(const std::string& name, uint32_t v);
    void writeExecModeNumberPtr(const std::string& name, const uint32_t* p);
    void writeParamDataType(const std::string& name, uint32_t v);
    void writeReturn(const std::string& name, uint32_t v);
    void writeFactoryErrorCode(const std::string& name, uint32_t v);
    void writeFactorySeverity(const std::string& name, uint32_t v);
    void writeBptType(const std::string& name, uint32_t v);
    void writeBptConditionOperator(const std::string& name, uint32_t v);
    void writeBptConfigure(const std::string& name, uint32_t v);
    void writeExceptionAction(const std::string& name, uint32_t v);
    void writeRegAccessAttribute(const std::string& name, uint32_t v);
    void writeRegType(const std::string& name, uint32_t v);
    void writeRegDisplay(const std::string& name, uint32_t v);
    void writeMemReadWrite(const std::string& name, uint32_t v);
    void writeEndianness(const std::string& name, uint8_t v);
    void writeBptTriggerFlags(const std::string& name, uint32_t v);
    void writeTargetFeatureBptFlags(const std::string& name, uint32_t v);

    void writeParameterInfo(const std::string& name, mdlapi::XOBAParameterInfo_t v);
    void writeParameterInfoPtr(const std::string& name, const mdlapi::XOBAParameterInfo_t* p);
    void writeParameterValue(const std::string& name, const mdlapi::XOBAParameterValue_t& v);
    void writeFactoryErrorMessage(const std::string& name, const mdlapi::XOBAFactoryErrorMessage_t& v);
    void writeFactoryErrorMessagePtr(const std::string& name, const mdlapi::XOBAFactoryErrorMessage_t* p);
    void writeBptCondition(const std::string& name, mdlapi::XOBABptCondition_t v);
    void writeExecMode(const std::string& name, const mdlapi::XOBAExecMode_t& v);
    void writeExecModePtr(const std::string& name, const mdlapi::XOBAExecMode_t* p);
    void writeResetLevel(const std::string& name, const mdlapi::XOBAResetLevel_t& v);
    void writePipeStage(const std::string& name, const mdlapi::XOBAPipeStage_t& v);
    void writePipeStageField(const std::string& name, mdlapi::XOBAPipeStageField_t v);
    void writeRegDetails(const std::string& name, mdlapi::XOBARegDetails_t v);
    void writeRegSymbols(const std::string& name, const mdlapi::XOBARegSymbols_t& v);
    void writeCacheInfoPtr(const std::string& name, const mdlapi::XOBACacheInfo_t* p);
    void writeTargetInfoPtr(const std::string& name, const mdlapi::XOBATargetInfo_t* p);
    void writeTargetFeatures(const std::string& name, const mdlapi::XOBATargetFeatures_t* p);
    void writeRegValue(const std::string& name, const mdlapi::XOBAReg_t& v);
    void writeAddr(const std::string& name, mdlapi::XOBAAddr_t v);
    void writeAddrComplete(const std::string& name, mdlapi::XOBAAddrComplete_t v);
    void writeBptRequest(const std::string& name, const mdlapi::XOBABptRequest_t* p);
    void writeBptDescription(const std::string& name, const mdlapi::XOBABptDescription_t& v);
    void writeException(const std::string& name, const mdlapi::XOBAException_t& v);
    void writeRegGroup(const mdlapi::XOBARegGroup_t& v);
    void writeRegInfo(const mdlapi::XOBARegInfo_t& v);
    void writeMemSpaceInfo(const mdlapi::XOBAMemSpaceInfo_t& v);
    void writeMemBlockInfo(const mdlapi::XOBAMemBlockInfo_t& v);

    void writeBoolArray(const std::string& name, const bool* a, uint32_t count);
    void writeCharArray(const std::string& name, const char* a, uint32_t count);
    void writeUint8Array(const std::string& name, const uint8_t* a, uint64_t count, bool hex);
    void writeUint32Array(const std::string& name, const uint32_t* a, uint32_t count, bool hex);
    void writeUint64Array(const std::string& name, const uint64_t* a, uint32_t count, bool hex);
    void writeParameterInfoArray(const std::string& name, const mdlapi::XOBAParameterInfo_t* a, uint32_t count);
    void writeParameterValueArray(const std::string& name, const mdlapi::XOBAParameterValue_t* a, uint32_t count);
    void writeExecModeArray(const std::string& name, const mdlapi::XOBAExecMode_t* a, uint32_t count);
    void writeResetLevelArray(const std::string& name, const mdlapi::XOBAResetLevel_t* a, uint32_t count);
    void writePipeStageArray(const std::string& name, const mdlapi::XOBAPipeStage_t* a, uint32_t count);
    void writePipeStageFieldArray(const std::string& name, const mdlapi::XOBAPipeStageField_t* a, uint32_t count);
    void writeRegGroupArray(const std::string& name, const mdlapi::XOBARegGroup_t* a, uint32_t count);
    void writeRegInfoArray(const std::string& name, const mdlapi::XOBARegInfo_t* a, uint32_t count);
    void writeOverlayIdArray(const std::string& name, const uint32_t* a, uint32_t count);
    void writeRegValueArray(const std::string& name, const mdlapi::XOBAReg_t* a, uint32_t count);
    void writeMemSpaceInfoArray(const std::string& name, const mdlapi::XOBAMemSpaceInfo_t* a, uint32_t count);
    void writeMemBlockInfoArray(const std::string& name, const mdlapi::XOBAMemBlockInfo_t* a, uint32_t count);
    void writeBptDescriptionArray(const std::string& name, const mdlapi::XOBABptDescription_t* a, uint32_t count);
    void writeExceptionArray(const std::string& name, const mdlapi::XOBAException_t* a, uint32_t count);

    // Read by the register value and address forms; either may be null.
    const std::map<uint32_t, std::string>* registerNames = nullptr;
    const std::map<uint32_t, std::string>* memSpaceNames = nullptr;
    const std::map<uint32_t, CacheGeometry>* cacheInfos = nullptr;

protected:
    void put(const std::string& s) { buf_ += s; }
    void put(const char* s) { buf_ += s; }
    void putName(const std::string& name) { buf_ += xmlName(name); }
    std::string elapsedText() const;
    std::string rootName() const;
    // Writes the pending text followed by trailer at the committed position.
    void flushUnit();
    void value(const std::string& name, const std::string& text);
    void enumValue(const std::string& name, uint32_t v, const char* const* names, uint32_t count, const char* invalid);

    std::string prefix_;
    std::string version_;
    std::string trailer_;
    std::string fileName_;
    std::string rootName_; // fixed when the file is opened
    std::string rootClosing_;
    int fd_ = -1;
    bool closed_ = false;
    bool trailerEnabled_ = true;
    uint64_t committed_ = 0; // where the trailer (and the next unit) begins
    uint64_t fileEnd_ = 0;
    std::string buf_;
    uint32_t callNumber_ = 0;
    uint32_t depth_ = 0;
    std::string currentCall_;
    bool callInProgress_ = false;
    uint64_t startMicros_ = 0;
    std::string factoryErrorNames_[14];
};

class XOBALoggerXmlGenRunBase : public XOBALoggerXmlGenBase {
public:
    using XOBALoggerXmlGenBase::XOBALoggerXmlGenBase;
    void writeCallElement(const std::string& callName) override;
    // The three-line call start; a non-zero disassemblerAddress adds its attribute.
    virtual void beginCall(const std::string& callName, uint64_t disassemblerAddress);
    // enterCall, incrementCallNumber, writeCallElement; the number of the new call.
    virtual uint32_t openCall(const std::string& callName);
};

class XOBA2LoggerXmlGenRun : public XOBALoggerXmlGenRunBase {
public:
    explicit XOBA2LoggerXmlGenRun(const std::string& prefix) : XOBALoggerXmlGenRunBase(prefix) {}
};

// The variant with the base's one-line call start (number and time only);
// the logger does not create it.
class XOBA2LoggerXmlGenConnect : public XOBALoggerXmlGenBase {
public:
    explicit XOBA2LoggerXmlGenConnect(const std::string& prefix) : XOBALoggerXmlGenBase(prefix) {}
};

} // namespace XOBA2Logger
