// "Save LOG to File": the receive console's lines as an 8-bit text file,
// every line ended by CR LF, no byte-order mark.
#pragma once

#include <string>
#include <vector>

// The name the user chose with ".txt" appended in every case ("log.txt"
// becomes "log.txt.txt"), so a log never overwrites the file it was named
// after by accident of the extension.
std::string LogFileName(const std::string& chosen);

// Writes the lines, replacing a file of that name. On failure returns false
// and leaves the system's reason in error; a half-written file is removed.
bool WriteConsoleLog(const std::string& path, const std::vector<std::string>& lines,
                     std::string& error);
