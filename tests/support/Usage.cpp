#include "Usage.h"

#include <psapi.h>

#include <cstdlib>
#include <cstring>

namespace driver {

namespace {
std::string ReadWholeFile(const std::wstring& path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    std::string text;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0) text.append(buffer, n);
    CloseHandle(file);
    return text;
}

}  // namespace

int UnixProcessOf(const std::string& marker)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(L"Z:\\proc\\*", &found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    int pid = 0;
    do {
        int n = _wtoi(found.cFileName);
        if (n <= 0) continue;
        std::string cmdline = ReadWholeFile(L"Z:\\proc\\" + std::to_wstring(n) + L"\\cmdline");
        if (cmdline.find(marker) != std::string::npos) pid = n;
    } while (!pid && FindNextFileW(search, &found));
    FindClose(search);
    return pid;
}

namespace {
long long StatusField(const std::string& status, const char* name)
{
    size_t at = status.find(name);
    return at == std::string::npos ? -1 : atoll(status.c_str() + at + strlen(name));
}

BOOL CALLBACK CountChild(HWND, LPARAM count)
{
    ++*reinterpret_cast<long long*>(count);
    return TRUE;
}

struct WindowCount {
    DWORD pid;
    long long count;
};

BOOL CALLBACK CountTopLevel(HWND window, LPARAM param)
{
    auto& c = *reinterpret_cast<WindowCount*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid == c.pid) {
        ++c.count;
        EnumChildWindows(window, CountChild, reinterpret_cast<LPARAM>(&c.count));  // descendants too
    }
    return TRUE;
}

}  // namespace

Usage Measure(const Process& p, int unixPid)
{
    Usage u;
    GetProcessHandleCount(p.Handle(), &u.Handles);
    PROCESS_MEMORY_COUNTERS_EX memory{sizeof memory};
    if (GetProcessMemoryInfo(p.Handle(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof memory)) {
        u.PrivateBytes = memory.PrivateUsage;
        u.WorkingSet = memory.WorkingSetSize;
        u.PeakWorkingSet = memory.PeakWorkingSetSize;
    }
    u.GdiObjects = GetGuiResources(p.Handle(), GR_GDIOBJECTS);
    u.UserObjects = GetGuiResources(p.Handle(), GR_USEROBJECTS);
    WindowCount windows{p.Id(), 0};
    if (EnumWindows(CountTopLevel, reinterpret_cast<LPARAM>(&windows))) u.Windows = windows.count;
    if (unixPid) {
        std::wstring dir = L"Z:\\proc\\" + std::to_wstring(unixPid) + L"\\";
        std::string status = ReadWholeFile(dir + L"status");
        u.VmDataKb = StatusField(status, "VmData:");
        u.VmRssKb = StatusField(status, "VmRSS:");
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((dir + L"fd\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            u.OpenFiles = 0;
            do u.OpenFiles += found.cFileName[0] != L'.'; while (FindNextFileW(search, &found));
            FindClose(search);
        }
    }
    return u;
}

std::string Describe(const Usage& u)
{
    return "handles " + std::to_string(u.Handles) + ", private " + std::to_string(u.PrivateBytes / 1024) +
           " KiB, working set " + std::to_string(u.WorkingSet / 1024) + " KiB, VmData " + std::to_string(u.VmDataKb) +
           " KiB, VmRSS " + std::to_string(u.VmRssKb) + " KiB, open files " + std::to_string(u.OpenFiles) +
           ", GDI objects " + std::to_string(u.GdiObjects) + ", USER objects " + std::to_string(u.UserObjects) +
           ", windows " + std::to_string(u.Windows);
}

}  // namespace driver
