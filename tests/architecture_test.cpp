// What differs between 32-bit Windows and a 32-bit program on 64-bit Windows (WoW64): which
// system folder the library search takes Vostrel.dll from, and that an x86-64 Vostrel.dll is
// refused in both. Under Wine, KESTOVA_WINE_ARCH names the kind of prefix the run asked for.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "Driver.h"
#include "KestovaUnderTest.h"

using namespace driver;

namespace {

bool IsWow64()
{
    BOOL wow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

std::wstring WindowsDir()
{
    wchar_t path[MAX_PATH];
    UINT n = GetSystemWindowsDirectoryW(path, MAX_PATH);
    return std::wstring(path, n) + L"\\";
}

std::wstring Lower(std::wstring text)
{
    CharLowerBuffW(text.data(), DWORD(text.size()));
    return text;
}

// A copy of Vostrel.dll in a system folder for as long as the object lives. In a WoW64 process
// the file system redirection is turned off around the copy, so that "System32" is the 64-bit
// folder itself.
class SystemCopy {
public:
    explicit SystemCopy(std::wstring path) : path_(std::move(path))
    {
        Unredirected([&] { copied_ = CopyFileW(RealLibrary().c_str(), path_.c_str(), FALSE) != 0; });
    }
    ~SystemCopy()
    {
        Unredirected([&] { DeleteFileW(path_.c_str()); });
    }
    SystemCopy(const SystemCopy&) = delete;
    SystemCopy& operator=(const SystemCopy&) = delete;
    bool Copied() const { return copied_; }

private:
    template <class F>
    static void Unredirected(F f)
    {
        void* old = nullptr;
        BOOL off = IsWow64() && Wow64DisableWow64FsRedirection(&old);
        f();
        if (off) Wow64RevertWow64FsRedirection(old);
    }
    std::wstring path_;
    bool copied_ = false;
};

TEST(Prefix, IsOfTheKindTheRunAskedFor)
{
    const char* arch = getenv("KESTOVA_WINE_ARCH");
    if (!arch) GTEST_SKIP() << "not under the test harness's Wine";
    const bool wow64 = std::string(arch) == "win64";
    EXPECT_EQ(IsWow64(), wow64) << "asked for a " << arch << " prefix, and the program "
                                << (IsWow64() ? "runs" : "does not run") << " under WoW64";
    wchar_t wow64Dir[MAX_PATH];
    UINT n = GetSystemWow64DirectoryW(wow64Dir, MAX_PATH);
    if (wow64) {
        EXPECT_EQ(Lower(std::wstring(wow64Dir, n)), Lower(WindowsDir() + L"syswow64"));
    } else {
        EXPECT_EQ(n, 0u) << "a 32-bit system has no WoW64 folder";
    }
}

// Kestova searches its own folder and the system's. The system folder of a 32-bit program is
// System32 on 32-bit Windows and SysWOW64 on 64-bit Windows; the 64-bit System32 is never searched.
// (Under WoW64 the loader names a module from SysWOW64 by its System32 path, so the place shows
// only in what is found.)
TEST(LibrarySearch, SystemFolderIsTheOneOfTheProgramsArchitecture)
{
    const std::wstring windows = WindowsDir();
    const bool wow64 = IsWow64();
    const struct { bool onWow64; const char* name; std::wstring folder; bool found; } cases[] = {
        {false, "32-bit Windows: System32", windows + L"system32\\", true},
        {true, "64-bit Windows: SysWOW64", windows + L"syswow64\\", true},
        {true, "64-bit Windows: the 64-bit System32", windows + L"system32\\", false},
    };
    for (const auto& c : cases) {
        if (c.onWow64 != wow64) continue;
        SCOPED_TRACE(c.name);
        SystemCopy copy(c.folder + Library);
        ASSERT_TRUE(copy.Copied()) << "could not copy Vostrel.dll into " << Narrow(c.folder) << ": error " << GetLastError();
        Kestova::Options o;
        o.library.clear();
        Kestova k("system_folder", o);
        ASSERT_STARTED(k);
        if (!c.found) {
            EXPECT_TRUE(k.ClickShowsNothing());
            continue;
        }
        HWND dialog = k.ClickForDialog();
        ASSERT_NE(dialog, nullptr) << "Vostrel.dll in " << Narrow(c.folder) << " was not found";
        EXPECT_EQ(MessageText(dialog), StatusText + L"    1000");
        EXPECT_TRUE(k.Dismiss(dialog));
    }
}

TEST(LibrarySearch, X86_64LibraryIsRefusedAsTheWrongKindOfImage)
{
    const std::wstring file = FixtureLibrary(L"other_arch");
    ASSERT_NE(GetFileAttributesW(file.c_str()), INVALID_FILE_ATTRIBUTES) << "fixture missing: " << Narrow(file);
    UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS);
    SetLastError(0);
    HMODULE module = LoadLibraryW(file.c_str());
    DWORD error = GetLastError();
    SetErrorMode(previous);
    EXPECT_EQ(module, nullptr) << "an x86-64 library was loaded into a 32-bit process";
    if (module) FreeLibrary(module);
    EXPECT_EQ(error, DWORD(ERROR_BAD_EXE_FORMAT)) << (IsWow64() ? "under WoW64" : "on 32-bit Windows");
}

}  // namespace
