// Prints the version the Windows build would show for a file: the one named by the
// argument, or this program itself (as the application reads its own executable).
// "absent" when there is none.
#include "platform/win_version.h"

#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
    std::wstring path(32768, L'\0');
    if (argc > 1)
        path = argv[1];
    else
        path.resize(GetModuleFileNameW(nullptr, path.data(), DWORD(path.size())));
    const std::optional<std::wstring> version = kavrel::win::applicationVersion(path.c_str());
    std::printf("%ls\n", version ? version->c_str() : L"absent");
    return 0;
}
