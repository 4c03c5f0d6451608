// The identifiers the Diagnostics tab lists, with the names the user gave
// them, kept between runs as one line of text:
//   F190=VIN;F18C=Serial number;F1A0=
// A name can hold no ';' or line end (they become spaces when kept); an
// entry that is no hex identifier up to FFFF is dropped when read back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct DidName {
  uint16_t did = 0;
  std::string name;
  bool operator==(const DidName&) const = default;
};

std::string FormatDidNames(const std::vector<DidName>& dids);
std::vector<DidName> ParseDidNames(std::string_view text);
// What the tab lists before the user has kept anything: the simulator's and
// most ECUs' identification identifiers.
std::vector<DidName> DefaultDidNames();
