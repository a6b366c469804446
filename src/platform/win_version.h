#pragma once

// Plain Win32, no Qt: the application's Windows build and the Wine tests share it.

#include <optional>
#include <string>

namespace kavrel::win {

// The ProductVersion text of the file's version resource, looked up under each language
// and code page its translation table lists; nullopt when the file cannot be read, has
// no version resource or no non-empty ProductVersion.
std::optional<std::wstring> productVersion(const wchar_t* filePath);

// productVersion() up to, not including, the first "+": what follows is a build number.
std::optional<std::wstring> applicationVersion(const wchar_t* filePath);

} // namespace kavrel::win
