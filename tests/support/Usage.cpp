#include "Usage.h"

#include <psapi.h>

#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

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

int UnixProcessOf(const std::wstring& folder)
{
    // The folder whole, with its separator: another test of this program's, side by side, may
    // have one whose name begins with the same word.
    assert(!folder.empty() && folder.back() == L'\\');
    const std::string dir = Narrow(folder);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(L"Z:\\proc\\*", &found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    int pid = 0;
    do {
        int n = _wtoi(found.cFileName);
        if (n <= 0) continue;
        std::string cmdline = ReadWholeFile(L"Z:\\proc\\" + std::to_wstring(n) + L"\\cmdline");
        if (cmdline.find(dir) != std::string::npos) pid = n;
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

// GetGuiResources is a stub under Wine, but there each 32-bit process keeps its GDI handles in a
// table of its own that its PEB points to (GdiSharedHandleTable): 0x10000 entries of 24 bytes, an
// entry in use while its type byte (at 14) is not 0. In a 32-bit prefix the 32-bit PEB holds the
// pointer (at 0x94). In a 64-bit prefix (WoW64) that one stays 0 and the process's 64-bit PEB holds
// it (at 0xF8); Wine 8 gives no call that finds that PEB from a 32-bit process
// (ProcessWow64Information answers 1, not an address), but puts it on the page below the 32-bit
// one, which is taken only when it names the same image (0x10 there, 0x08 in the 32-bit PEB).
// The entries are the same either way (Wine keeps their pointers 64 bits wide in both). -1 where
// there is no such table.
long long GdiTableObjects(HANDLE process, const char*& from)
{
    const auto peb = reinterpret_cast<uintptr_t>(PebOf(process));
    if (!peb) return -1;
    uint32_t table32 = 0;
    if (!ReadAt(process, peb + 0x94, table32)) return -1;
    uint64_t table = table32;
    from = "its 32-bit PEB";
    BOOL wow64 = FALSE;
    if (!table && IsWow64Process(process, &wow64) && wow64) {
        const uintptr_t peb64 = peb - 0x1000;
        uint32_t image = 0;
        uint64_t image64 = 0;
        if (!ReadAt(process, peb + 0x08, image) || !ReadAt(process, peb64 + 0x10, image64) || image64 != image ||
            !ReadAt(process, peb64 + 0xF8, table))
            return -1;
        from = "its 64-bit PEB (WoW64)";
    }
    if (!table || table > UINTPTR_MAX) return -1;
    constexpr size_t entries = 0x10000, entrySize = 24, typeAt = 14;
    std::vector<unsigned char> bytes(entries * entrySize);
    SIZE_T n = 0;
    if (!ReadProcessMemory(process, reinterpret_cast<const void*>(uintptr_t(table)), bytes.data(), bytes.size(), &n) ||
        n != bytes.size())
        return -1;
    long long used = 0;
    for (size_t i = 0; i < entries; ++i) used += bytes[i * entrySize + typeAt] != 0;
    return used;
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
    if (unixPid && u.GdiObjects == 0) u.GdiTableObjects = GdiTableObjects(p.Handle(), u.GdiTableFrom);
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
           ", windows " + std::to_string(u.Windows) + ", GDI table entries " + std::to_string(u.GdiTableObjects) +
           (u.GdiTableObjects >= 0 ? std::string(" (found through ") + u.GdiTableFrom + ")" : std::string());
}

}  // namespace driver
