/*
 * Reads ProductVersion from a file's version resource through the Win32 version functions.
 * productVersion loads the resource and tries each listed translation until one gives text;
 * applicationVersion shortens that result.
 */
#include "platform/win_version.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <vector>

namespace kavrel::win {

std::optional<std::wstring> productVersion(const wchar_t* filePath) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(filePath, &ignored);
    if (size == 0)
        return std::nullopt;
    std::vector<unsigned char> info(size);
    if (!GetFileVersionInfoW(filePath, 0, size, info.data()))
        return std::nullopt;

    // Matches the table's entry layout of two 16-bit words, so 8 bytes of table hold 2 entries.
    struct Translation {
        WORD language;
        WORD codePage;
    };
    void* table = nullptr;
    UINT tableBytes = 0;
    if (!VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", &table, &tableBytes))
        return std::nullopt;
    const auto* translations = static_cast<const Translation*>(table);
    for (UINT i = 0; i < tableBytes / sizeof(Translation); ++i) {
        // The key holds language and code page as four hex digits each: 0x0409 with 1200 gives
        // 040904b0.
        wchar_t key[64];
        std::swprintf(key, sizeof key / sizeof key[0],
                      L"\\StringFileInfo\\%04x%04x\\ProductVersion", translations[i].language,
                      translations[i].codePage);
        void* text = nullptr;
        UINT length = 0; // in characters, the terminator included
        if (VerQueryValueW(info.data(), key, &text, &length) && length > 0) {
            const auto* chars = static_cast<const wchar_t*>(text);
            // The text lies inside info, so it is copied before that buffer goes; wcsnlen leaves
            // the terminator out.
            std::wstring version(chars, wcsnlen(chars, length));
            if (!version.empty())
                return version;
        }
    }
    return std::nullopt;
}

std::optional<std::wstring> applicationVersion(const wchar_t* filePath) {
    std::optional<std::wstring> version = productVersion(filePath);
    if (version && version->find(L'+') != std::wstring::npos)
        version->resize(version->find(L'+'));
    return version;
}

} // namespace kavrel::win
