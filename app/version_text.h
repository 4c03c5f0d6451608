// VersionText: the file version of the running program as "%d.%d.%d.%d".
// On Windows it comes from the executable's version resource; elsewhere from
// the version compiled in from the project.
#pragma once

#include <cstdint>
#include <string>

// Four 16-bit numbers, all shown, zeros included ("1.0.2.72", "1.0.0.0").
std::string FormatVersion(uint16_t major, uint16_t minor, uint16_t patch, uint16_t tweak);

// Throws std::runtime_error with the system's text when the version
// information cannot be read.
std::string VersionText();
