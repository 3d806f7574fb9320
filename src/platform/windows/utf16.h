// UTF-8 inside, UTF-16 only where a path or an argument meets the Windows API.
#pragma once

#include <string>

namespace cdrm::platform {

std::wstring widen(const std::string& utf8);
std::string narrow(const wchar_t* utf16, std::size_t length);

/// The system's own words for an error code (GetLastError), as UTF-8, without
/// the line break and full stop at their end.
std::string system_message(unsigned long error);

} // namespace cdrm::platform
