#include "diag/did_names.h"

#include <cstdio>

#include "diag/uds_text.h"

std::string FormatDidNames(const std::vector<DidName>& dids) {
  std::string out;
  for (const DidName& d : dids) {
    if (!out.empty()) out += ';';
    char id[8];
    std::snprintf(id, sizeof id, "%04X", d.did);
    out += id;
    out += '=';
    for (char c : d.name) out += (c == ';' || c == '\n' || c == '\r') ? ' ' : c;
  }
  return out;
}

std::vector<DidName> ParseDidNames(std::string_view text) {
  std::vector<DidName> dids;
  while (!text.empty()) {
    const size_t end = text.find(';');
    const std::string_view entry = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    const size_t eq = entry.find('=');
    uint64_t id = 0;
    if (!ParseHexNumber(std::string(entry.substr(0, eq)), 0xFFFF, &id)) continue;
    DidName d;
    d.did = static_cast<uint16_t>(id);
    if (eq != std::string_view::npos) d.name = std::string(entry.substr(eq + 1));
    dids.push_back(std::move(d));
  }
  return dids;
}

std::vector<DidName> DefaultDidNames() {
  return {{0xF190, "VIN"}, {0xF18C, "ECU serial number"}, {0xF187, "Spare part number"}};
}
