#include "diag/uds_text.h"

#include <cctype>
#include <cstdio>

namespace {

struct Named {
  uint8_t code;
  const char* name;
};

constexpr Named kServices[] = {
    {0x10, "DiagnosticSessionControl"},
    {0x11, "ECUReset"},
    {0x14, "ClearDiagnosticInformation"},
    {0x19, "ReadDTCInformation"},
    {0x22, "ReadDataByIdentifier"},
    {0x23, "ReadMemoryByAddress"},
    {0x24, "ReadScalingDataByIdentifier"},
    {0x27, "SecurityAccess"},
    {0x28, "CommunicationControl"},
    {0x29, "Authentication"},
    {0x2A, "ReadDataByPeriodicIdentifier"},
    {0x2C, "DynamicallyDefineDataIdentifier"},
    {0x2E, "WriteDataByIdentifier"},
    {0x2F, "InputOutputControlByIdentifier"},
    {0x31, "RoutineControl"},
    {0x34, "RequestDownload"},
    {0x35, "RequestUpload"},
    {0x36, "TransferData"},
    {0x37, "RequestTransferExit"},
    {0x38, "RequestFileTransfer"},
    {0x3D, "WriteMemoryByAddress"},
    {0x3E, "TesterPresent"},
    {0x83, "AccessTimingParameter"},
    {0x84, "SecuredDataTransmission"},
    {0x85, "ControlDTCSetting"},
    {0x86, "ResponseOnEvent"},
    {0x87, "LinkControl"},
};

constexpr Named kNrcs[] = {
    {0x10, "generalReject"},
    {0x11, "serviceNotSupported"},
    {0x12, "subFunctionNotSupported"},
    {0x13, "incorrectMessageLengthOrInvalidFormat"},
    {0x14, "responseTooLong"},
    {0x21, "busyRepeatRequest"},
    {0x22, "conditionsNotCorrect"},
    {0x24, "requestSequenceError"},
    {0x25, "noResponseFromSubnetComponent"},
    {0x26, "failurePreventsExecutionOfRequestedAction"},
    {0x31, "requestOutOfRange"},
    {0x33, "securityAccessDenied"},
    {0x34, "authenticationRequired"},
    {0x35, "invalidKey"},
    {0x36, "exceedNumberOfAttempts"},
    {0x37, "requiredTimeDelayNotExpired"},
    {0x70, "uploadDownloadNotAccepted"},
    {0x71, "transferDataSuspended"},
    {0x72, "generalProgrammingFailure"},
    {0x73, "wrongBlockSequenceCounter"},
    {0x78, "requestCorrectlyReceivedResponsePending"},
    {0x7E, "subFunctionNotSupportedInActiveSession"},
    {0x7F, "serviceNotSupportedInActiveSession"},
    {0x81, "rpmTooHigh"},
    {0x82, "rpmTooLow"},
    {0x83, "engineIsRunning"},
    {0x84, "engineIsNotRunning"},
    {0x85, "engineRunTimeTooLow"},
    {0x86, "temperatureTooHigh"},
    {0x87, "temperatureTooLow"},
    {0x88, "vehicleSpeedTooHigh"},
    {0x89, "vehicleSpeedTooLow"},
    {0x8A, "throttle/PedalTooHigh"},
    {0x8B, "throttle/PedalTooLow"},
    {0x8C, "transmissionRangeNotInNeutral"},
    {0x8D, "transmissionRangeNotInGear"},
    {0x8F, "brakeSwitch(es)NotClosed"},
    {0x90, "shifterLeverNotInPark"},
    {0x91, "torqueConverterClutchLocked"},
    {0x92, "voltageTooHigh"},
    {0x93, "voltageTooLow"},
};

constexpr const char* kStatusBits[8] = {
    "testFailed",
    "testFailedThisOperationCycle",
    "pendingDTC",
    "confirmedDTC",
    "testNotCompletedSinceLastClear",
    "testFailedSinceLastClear",
    "testNotCompletedThisOperationCycle",
    "warningIndicatorRequested",
};

std::string Hex2(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02X", v & 0xFFu);
  return buf;
}

template <size_t N>
const char* Find(const Named (&table)[N], uint8_t code) {
  for (const Named& n : table)
    if (n.code == code) return n.name;
  return nullptr;
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string UdsServiceName(uint8_t sid) {
  const char* n = Find(kServices, sid);
  return n ? n : "service 0x" + Hex2(sid);
}

std::string UdsNrcName(uint8_t nrc) {
  const char* n = Find(kNrcs, nrc);
  return n ? n : "0x" + Hex2(nrc);
}

std::string UdsNegativeText(uint8_t sid, uint8_t nrc) {
  const char* n = Find(kNrcs, nrc);
  return "negative response 0x" + Hex2(nrc) + (n ? std::string(" ") + n : std::string()) +
         " to 0x" + Hex2(sid);
}

std::string DtcStatusText(uint8_t status) {
  std::string s;
  for (int bit = 0; bit < 8; ++bit) {
    if (!(status & (1u << bit))) continue;
    if (!s.empty()) s += ' ';
    s += kStatusBits[bit];
  }
  return s;
}

std::string DtcObdText(uint32_t dtc) {
  static const char kSystem[4] = {'P', 'C', 'B', 'U'};
  const unsigned hi = (dtc >> 16) & 0xFF;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%c%u%X%02X-%02X", kSystem[hi >> 6], (hi >> 4) & 3u, hi & 0xFu,
                (dtc >> 8) & 0xFFu, dtc & 0xFFu);
  return buf;
}

std::string DtcHexText(uint32_t dtc) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%06X", dtc & 0xFFFFFFu);
  return buf;
}

std::string HexBytes(const std::vector<uint8_t>& bytes) {
  std::string s;
  s.reserve(bytes.size() * 3);
  for (uint8_t b : bytes) {
    if (!s.empty()) s += ' ';
    s += Hex2(b);
  }
  return s;
}

bool ParseHexBytes(const std::string& text, std::vector<uint8_t>* out) {
  std::string t = text;
  if (t.size() >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t.erase(0, 2);
  std::vector<uint8_t> bytes;
  int high = -1;
  for (char c : t) {
    if (c == ' ' || ((c == ':' || c == '-') && high < 0)) continue;
    const int v = DigitValue(c);
    if (v < 0) return false;
    if (high < 0) {
      high = v;
    } else {
      bytes.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  if (high >= 0) return false;
  *out = std::move(bytes);
  return true;
}

bool ParseHexNumber(const std::string& text, uint64_t max, uint64_t* out) {
  std::string t = text;
  if (t.size() >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t.erase(0, 2);
  if (t.empty() || t.size() > 16) return false;
  uint64_t v = 0;
  for (char c : t) {
    const int d = DigitValue(c);
    if (d < 0) return false;
    v = v << 4 | static_cast<uint64_t>(d);
  }
  if (v > max) return false;
  *out = v;
  return true;
}
