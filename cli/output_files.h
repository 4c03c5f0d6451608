// The files a run writes (recordings, the image of `hex --bin`): every one is
// checked before any is touched, all are opened or none, and a file that
// already exists is replaced only when the user asked for it (--overwrite).
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

// Without opening anything: each path is given once, is no folder, exists
// only with overwrite, and can be written (its folder is there and open to
// us). False with the reason, naming the file.
bool CheckOutputFiles(const std::vector<std::string>& paths, bool overwrite, std::string* why);

// Opens every path for writing, or none: a failure closes what was opened
// and removes the files this call created. Only once all are open are the
// existing ones emptied, so a run that cannot write one of its outputs
// leaves the others as they were. False with the reason, naming the file.
std::optional<std::vector<std::FILE*>> OpenOutputFiles(const std::vector<std::string>& paths,
                                                       bool overwrite, std::string* why);
