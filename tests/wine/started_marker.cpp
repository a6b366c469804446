// Stands in for the new version of the application: records that it was started by
// writing its own path into "started.txt" beside itself, then ends.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain() {
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), DWORD(path.size())));
    const std::wstring marker = path.substr(0, path.find_last_of(L'\\') + 1) + L"started.txt";
    FILE* file = _wfopen(marker.c_str(), L"wb");
    if (!file)
        return 1;
    std::fprintf(file, "%ls", path.c_str());
    return std::fclose(file) == 0 ? 0 : 1;
}
