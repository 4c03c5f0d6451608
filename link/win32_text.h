// Text across the Win32 boundary: our strings are UTF-8, the system's wide
// calls speak UTF-16. Windows builds only.
#pragma once

#ifdef _WIN32

#include <string>
#include <string_view>

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view wide);
// The system's sentence for an error code, without its closing full stop and
// line break (ours follow it); "error N" where the system has none.
std::string Win32ErrorText(unsigned long code);

#endif
