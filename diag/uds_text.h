// The names and forms a diagnostic answer is shown in: services, negative
// response codes, the status bits of a fault code and the code itself.
//   negative response 0x31 requestOutOfRange to 0x22
//   P0123-00  status 2F  testFailed testFailedThisOperationCycle pendingDTC ...
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The service's name ("ReadDataByIdentifier"); "service 0xNN" when unknown.
std::string UdsServiceName(uint8_t sid);
// The negative response code's name ("requestOutOfRange"); "0xNN" when the
// code is reserved or the manufacturer's.
std::string UdsNrcName(uint8_t nrc);
// "negative response 0x31 requestOutOfRange to 0x22"
std::string UdsNegativeText(uint8_t sid, uint8_t nrc);

// The names of the set status bits of a fault code, lowest bit first,
// separated by spaces.
std::string DtcStatusText(uint8_t status);

// A three-byte fault code in the OBD form: the top two bits give the
// system letter (P, C, B, U), the rest four digits and the failure type
// after a dash: 01 23 00 -> "P0123-00", C1 23 45 -> "U0123-45".
std::string DtcObdText(uint32_t dtc);
// The same as six hex digits: "012300".
std::string DtcHexText(uint32_t dtc);

// Bytes as "57 30 4C"; upper case.
std::string HexBytes(const std::vector<uint8_t>& bytes);
// Hex digits to bytes: spaces, a leading 0x and one colon or dash between
// bytes are allowed ("22F190", "22 F1 90", "0x22f190"). False on an odd
// digit count or a character that is no digit.
bool ParseHexBytes(const std::string& text, std::vector<uint8_t>* out);
// A number in hex, with or without 0x; false when it is none or larger than max.
bool ParseHexNumber(const std::string& text, uint64_t max, uint64_t* out);
