// Stands in for a Windows command that Wine 8 lacks or gets wrong, so that the updater
// script's own logic can run under Wine's cmd, which finds it in its working directory
// before the system's. What it does depends on the name it is started under:
//   tasklist  with /FI "IMAGENAME eq <name>": lists <name> while "running.txt" lies beside
//             this program, otherwise prints that no task matches
//   find      exit code 0 when its input holds its last argument (case-insensitively), else 1
//   timeout   with /t <seconds>: waits that long, as Windows' does, appending a line to
//             "timeout.log" beside this program (the updater's wait for the program's end
//             is these waits: returning at once, it gave up before Wine had ended the program)
//   xcopy     copies nothing and fails with exit code 4
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <iostream>
#include <iterator>
#include <string>

namespace {

std::wstring lower(std::wstring text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](wchar_t c) { return std::towlower(c); });
    return text;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    std::wstring self(32768, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), DWORD(self.size())));
    const std::wstring dir = self.substr(0, self.find_last_of(L'\\') + 1);
    const std::wstring name = lower(self.substr(dir.size()));

    if (name == L"tasklist.exe") {
        const std::wstring filter = argc > 2 ? argv[2] : L"";
        const std::wstring image = filter.substr(std::min(filter.find(L" eq ") + 4, filter.size()));
        if (GetFileAttributesW((dir + L"running.txt").c_str()) != INVALID_FILE_ATTRIBUTES)
            std::printf("\nImage Name      PID\n%ls    4242\n", image.c_str());
        else
            std::printf("INFO: No tasks are running which match the specified criteria.\n");
        return 0;
    }
    if (name == L"find.exe") {
        const std::string input(std::istreambuf_iterator<char>(std::cin), {});
        std::wstring wide(input.begin(), input.end());
        return lower(wide).find(lower(argv[argc - 1])) != std::wstring::npos ? 0 : 1;
    }
    if (name == L"timeout.exe") {
        if (argc > 2 && lower(argv[1]) == L"/t")
            Sleep(DWORD(std::wcstoul(argv[2], nullptr, 10)) * 1000);
        FILE* log = _wfopen((dir + L"timeout.log").c_str(), L"ab");
        if (!log) {
            std::perror("timeout stand-in: cannot open timeout.log");
            return 1;
        }
        std::fputs("waited\n", log);
        return std::fclose(log) == 0 ? 0 : 1;
    }
    if (name == L"xcopy.exe")
        return 4;
    std::fprintf(stderr, "stand-in started under an unknown name: %ls\n", name.c_str());
    return 2;
}
