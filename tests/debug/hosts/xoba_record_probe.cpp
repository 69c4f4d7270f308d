// Uses every XOBA record, so that a debugger can print their layout from
// this program's debug information.
#include "interfaces/xoba/XOBARecords.h"

using namespace mdlapi;

XOBAAddr_t addr;
XOBAAddrComplete_t addrComplete;
XOBATargetInfo_t targetInfo;
XOBATargetFeatures_t targetFeatures;
XOBARegGroup_t regGroup;
XOBARegDetails_t regDetails;
XOBARegSymbols_t regSymbols;
XOBARegInfo_t regInfo;
XOBAReg_t reg;
XOBAMemSpaceInfo_t memSpaceInfo;
XOBAMemBlockInfo_t memBlockInfo;
XOBACacheInfo_t cacheInfo;
XOBAExecMode_t execMode;
XOBAResetLevel_t resetLevel;
XOBAException_t exception;
XOBAPipeStage_t pipeStage;
XOBAPipeStageField_t pipeStageField;
XOBABptCondition_t bptCondition;
XOBABptRequest_t bptRequest;
XOBABptDescription_t bptDescription;
XOBAParameterInfo_t parameterInfo;
XOBAParameterValue_t parameterValue;
XOBAFactoryErrorMessage_t factoryErrorMessage;

int main() { return static_cast<int>(targetInfo.id + reg.regNumber); }
