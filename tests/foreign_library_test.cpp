// The checks of what a library does to its host, each on its own and in-process: the import
// address table, the exception filter, the fenced integer, the library search, the threads in
// an image, the loader's count of references, and whether a mapping is a file.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "DynamicLibrary.h"
#include "FencedInteger.h"
#include "HostModules.h"
#include "QueryStatus.h"
#include "SafeCall.h"
#include "TestSupport.h"

namespace {

using support::Narrow;
using support::ProgramDir;

std::wstring Fixture(const wchar_t* name) { return ProgramDir() + L"fixtures\\" + name + L"\\Vostrel.dll"; }


// The slots of this program's own import address table that hold 'target'.
std::vector<void**> SlotsHolding(const void* target)
{
    auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    std::vector<void**> found;
    for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); d->Name; ++d)
        for (auto** slot = reinterpret_cast<void**>(base + d->FirstThunk); *slot; ++slot)
            if (*slot == target) found.push_back(slot);
    return found;
}

DWORD ProtectionOf(const void* address)
{
    MEMORY_BASIC_INFORMATION info{};
    VirtualQuery(address, &info, sizeof info);
    return info.Protect;
}

DWORD WINAPI NotTheTickCount() { return 7; }

TEST(ImportTable, PutsBackEverySlotThatWasChangedAndKeepsItsPageProtection)
{
    TImportTable table(GetModuleHandleW(nullptr));
    EXPECT_GT(table.Size(), 20u) << "slots noted";
    EXPECT_EQ(table.PutBack(), 0u) << "nothing was changed";

    auto slots = SlotsHolding(reinterpret_cast<const void*>(&GetTickCount));
    ASSERT_FALSE(slots.empty()) << "this program does not import GetTickCount";
    const DWORD protection = ProtectionOf(slots[0]);
    for (void** slot : slots) {
        DWORD old = 0;
        ASSERT_TRUE(VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old));
        *slot = reinterpret_cast<void*>(&NotTheTickCount);
        VirtualProtect(slot, sizeof *slot, old, &old);
    }
    EXPECT_EQ(table.PutBack(), slots.size());
    for (void** slot : slots) EXPECT_EQ(*slot, reinterpret_cast<void*>(&GetTickCount));
    EXPECT_EQ(ProtectionOf(slots[0]), protection) << "page protection";
    EXPECT_NE(GetTickCount(), 7u);
}

LONG WINAPI FilterA(EXCEPTION_POINTERS*) { return EXCEPTION_CONTINUE_SEARCH; }
LONG WINAPI FilterB(EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }

TEST(ExceptionFilter, PutsBackTheFilterThatWasSetBefore)
{
    LPTOP_LEVEL_EXCEPTION_FILTER original = SetUnhandledExceptionFilter(FilterA);
    TExceptionFilter noted;
    EXPECT_FALSE(noted.PutBack()) << "unchanged";
    SetUnhandledExceptionFilter(FilterB);
    EXPECT_TRUE(noted.PutBack()) << "changed";
    EXPECT_EQ(SetUnhandledExceptionFilter(original), &FilterA) << "the filter after PutBack";
}

const wchar_t* __cdecl WritesPast(int32_t value, int32_t* product)
{
    product[0] = value;
    product[1] = value;
    return nullptr;
}

const wchar_t* __cdecl WritesInPlace(int32_t value, int32_t* product)
{
    *product = value;
    return nullptr;
}

TEST(FencedInteger, AWritePastItFaultsUnderTheGuardAndTheReportNamesIt)
{
    TFencedInteger product;
    *product.Address() = 0;
    GuardedCall(L"WritesInPlace", &WritesInPlace, int32_t(1000), product.Address());
    EXPECT_EQ(*product.Address(), 1000);
    try {
        GuardedCall(L"WritesPast", &WritesPast, int32_t(1000), product.Address());
        ADD_FAILURE() << "the write past the integer did not fault";
    } catch (const EExternal& e) {
        EXPECT_EQ(e.Code, DWORD(EXCEPTION_ACCESS_VIOLATION));
        const std::wstring expected = L"writing to address " + Hex32(uint32_t(uintptr_t(product.Address() + 1))) +
                                      L", past the integer that it was given to write.";
        EXPECT_NE(e.Message().find(expected), std::wstring::npos) << Narrow(e.Message());
    }
    EXPECT_FALSE(TFencedInteger::IsFence(product.Address()));
    EXPECT_TRUE(TFencedInteger::IsFence(product.Address() + 1));
}

// A folder of the test's own with a library under a name that the program's folder lacks.
struct DecoyFolder {
    DecoyFolder()
    {
        CreateDirectoryW(dir.c_str(), nullptr);
        CopyFileW(Fixture(L"negative").c_str(), (dir + L"\\HostModulesDecoy.dll").c_str(), FALSE);
    }
    ~DecoyFolder()
    {
        DeleteFileW((dir + L"\\HostModulesDecoy.dll").c_str());
        RemoveDirectoryW(dir.c_str());
    }
    // One for each test program, which CTest may run side by side: one's going would take the
    // file from under another.
    std::wstring dir = ProgramDir() + L"decoy_search_" + std::to_wstring(GetCurrentProcessId());
};

using AddDllDirectoryProc = void*(WINAPI*)(const wchar_t*);
using RemoveDllDirectoryProc = BOOL(WINAPI*)(void*);
using SetDefaultDllDirectoriesProc = BOOL(WINAPI*)(DWORD);

template <class Proc>
Proc Kernel32(const char* name)
{
    return reinterpret_cast<Proc>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name)));
}

TEST(DynamicLibrary, LoadsOnlyFromTheProgramsFolderAndTheSystemFolder)
{
    DecoyFolder decoy;
    const struct { const char* name; DWORD defaults; bool add; bool set; } cases[] = {
        {"SetDllDirectoryW", 0, false, true},
        {"AddDllDirectory with the default folders", LOAD_LIBRARY_SEARCH_DEFAULT_DIRS, true, false},
        {"AddDllDirectory with the user folders alone", LOAD_LIBRARY_SEARCH_USER_DIRS, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        void* cookie = c.add ? Kernel32<AddDllDirectoryProc>("AddDllDirectory")(decoy.dir.c_str()) : nullptr;
        if (c.defaults) Kernel32<SetDefaultDllDirectoriesProc>("SetDefaultDllDirectories")(c.defaults);
        if (c.set) SetDllDirectoryW(decoy.dir.c_str());
        {
            TDynamicLibrary library(L"HostModulesDecoy.dll");
            EXPECT_FALSE(library) << "loaded from the folder that the search was given";
        }
        SetDllDirectoryW(nullptr);
        if (cookie) Kernel32<RemoveDllDirectoryProc>("RemoveDllDirectory")(cookie);
        Kernel32<SetDefaultDllDirectoriesProc>("SetDefaultDllDirectories")(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    }
    TDynamicLibrary beside(L"Vostrel.dll");
    ASSERT_TRUE(beside) << "the library in the program's folder";
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(beside.Handle(), path, MAX_PATH);
    EXPECT_EQ(std::wstring(path), ProgramDir() + L"Vostrel.dll");
}

// Loads take the way of a Windows 7 whose loader refuses the search flags, while one lives.
struct FullPathSearch {
    FullPathSearch() { TDynamicLibrary::ChooseSearch(TLibrarySearch::FullPath); }
    ~FullPathSearch() { TDynamicLibrary::ChooseSearch(was); }
    TLibrarySearch was = TDynamicLibrary::Search();
};

std::wstring PathOf(HMODULE module)
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(module, path, MAX_PATH);
    return path;
}

std::wstring SystemDir()
{
    wchar_t path[MAX_PATH] = {};
    GetSystemDirectoryW(path, MAX_PATH);
    return path;
}

TEST(DynamicLibrary, TakesTheSearchFlagsWhereTheSystemHasThem)
{
    const bool flags = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "AddDllDirectory") != nullptr;
    EXPECT_EQ(TDynamicLibrary::Search() == TLibrarySearch::Flags, flags) << "kernel32 has AddDllDirectory: " << flags;
}

TEST(DynamicLibrary, WithoutTheSearchFlagsLoadsTheLibraryBesideTheProgramAndItAnswers)
{
    FullPathSearch fullPath;
    TDynamicLibrary library(VOSTREL_FILE_NAME);
    ASSERT_TRUE(library) << "Vostrel.dll beside the program, by its full path";
    EXPECT_EQ(Narrow(PathOf(library.Handle())), Narrow(ProgramDir() + VOSTREL_FILE_NAME));
    auto query = library.Procedure<TQueryStatusProc>(VOSTREL_EXPORT_NAME);
    ASSERT_NE(query, nullptr) << "no " << VOSTREL_EXPORT_NAME;
    int32_t status = 0;
    const wchar_t* text = GuardedCall(L"QueryStatus", query, int32_t(20), &status);
    EXPECT_EQ(Narrow(GuardedCopyText(L"QueryStatus", reinterpret_cast<const void*>(query), text)),
              Narrow(L"\u30C6\u30B9\u30C8DLL\u95A2\u6570"));
    EXPECT_EQ(status, 1000);
}

TEST(DynamicLibrary, WithoutTheSearchFlagsLooksOnlyInTheProgramsFolderAndTheSystemFolder)
{
    FullPathSearch fullPath;
    DecoyFolder decoy;
    // Not beside the program: the system folder's, where there is one.
    {
        TDynamicLibrary system(L"msimg32.dll");
        ASSERT_TRUE(system) << "msimg32.dll from the system folder";
        // Under WoW64 the loader may name the folder that the system folder is redirected to.
        wchar_t wow64[MAX_PATH] = {};
        GetSystemWow64DirectoryW(wow64, MAX_PATH);
        const std::wstring path = PathOf(system.Handle());
        EXPECT_TRUE(_wcsicmp(path.c_str(), (SystemDir() + L"\\msimg32.dll").c_str()) == 0 ||
                    (*wow64 && _wcsicmp(path.c_str(), (std::wstring(wow64) + L"\\msimg32.dll").c_str()) == 0))
            << "msimg32.dll from " << Narrow(path) << ", not from " << Narrow(SystemDir());
    }
    // Where the search was told to look, in the current folder and on PATH: not found.
    void* cookie = Kernel32<AddDllDirectoryProc>("AddDllDirectory")(decoy.dir.c_str());
    SetDllDirectoryW(decoy.dir.c_str());
    wchar_t current[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, current);
    SetCurrentDirectoryW(decoy.dir.c_str());
    {
        TDynamicLibrary library(L"HostModulesDecoy.dll");
        EXPECT_FALSE(library) << "loaded from " << Narrow(PathOf(library.Handle()));
    }
    SetCurrentDirectoryW(current);
    SetDllDirectoryW(nullptr);
    if (cookie) Kernel32<RemoveDllDirectoryProc>("RemoveDllDirectory")(cookie);
    {
        TDynamicLibrary none(L"NoSuchLibraryAnywhere.dll");
        EXPECT_FALSE(none) << "a library that is nowhere";
    }
}

TEST(DynamicLibrary, WithoutTheSearchFlagsHandsBackTheLibraryOfThatNameThatIsLoaded)
{
    DecoyFolder decoy;
    const std::wstring elsewhere = decoy.dir + L"\\HostModulesDecoy.dll";
    HMODULE loaded = LoadLibraryW(elsewhere.c_str());
    ASSERT_NE(loaded, nullptr) << "could not load " << Narrow(elsewhere);
    for (TLibrarySearch search : {TLibrarySearch::Flags, TLibrarySearch::FullPath}) {
        SCOPED_TRACE(search == TLibrarySearch::Flags ? "with the search flags" : "by full path");
        FullPathSearch restore;
        TDynamicLibrary::ChooseSearch(search);
        TDynamicLibrary library(L"HostModulesDecoy.dll");
        EXPECT_EQ(library.Handle(), loaded) << "not the copy that is loaded";
    }
    // Each held a reference of its own, and gave it back.
    EXPECT_TRUE(FreeLibrary(loaded));
    EXPECT_EQ(GetModuleHandleW(L"HostModulesDecoy.dll"), nullptr) << "a reference is left";
}

std::atomic<bool> stop{false};

DWORD WINAPI WaitsForStop(void*)
{
    for (int i = 0; i < 1000 && !stop; ++i) Sleep(10);
    return 0;
}

volatile int spun;

// Runs in this program's code without a call into the system, on a thread that started elsewhere.
DWORD WINAPI SpinsUntilStop(void*)
{
    for (ULONGLONG end = GetTickCount64() + 10000; !stop && GetTickCount64() < end;)
        for (int i = 0; i < 100000; ++i) spun = i;
    return 0;
}

TEST(ThreadsInImage, FindsAThreadByItsStartAndOneExecutingInTheImage)
{
    HMODULE self = GetModuleHandleW(nullptr);
    stop = false;
    const struct { const char* name; bool executing; } cases[] = {{"started in it", false}, {"executing in it", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DWORD id = 0;
        HANDLE thread = nullptr;
        if (c.executing) {
            // A thread of the system's pool, which starts in ntdll.
            ASSERT_TRUE(QueueUserWorkItem(SpinsUntilStop, nullptr, WT_EXECUTELONGFUNCTION));
        } else {
            thread = CreateThread(nullptr, 0, WaitsForStop, nullptr, 0, &id);
            ASSERT_NE(thread, nullptr);
        }
        bool found = false;
        for (int i = 0; i < 100 && !found; ++i) {
            for (const TImageThread& t : ThreadsInImage(self))
                if (t.Executing == c.executing && (c.executing || t.Id == id)) {
                    found = true;
                    if (!c.executing) {
                        EXPECT_EQ(t.Start, reinterpret_cast<const void*>(&WaitsForStop));
                    }
                }
            if (!found) Sleep(20);
        }
        EXPECT_TRUE(found) << "the thread was not found";
        stop = true;
        if (thread) {
            EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
            CloseHandle(thread);
            for (const TImageThread& t : ThreadsInImage(self)) EXPECT_NE(t.Id, id) << "found after it ended";
        }
        // The pool's thread leaves the image once it sees the stop.
        auto executing = [&] {
            for (const TImageThread& t : ThreadsInImage(self))
                if (t.Executing) return true;
            return false;
        };
        for (int i = 0; i < 500 && executing(); ++i) Sleep(10);
        stop = false;
    }
}

// A thread of the program's own, as the watch on calls is: it waits as long as the program runs.
DWORD WINAPI WaitsForEver(void*)
{
    Sleep(INFINITE);
    return 0;
}

bool Holds(const std::vector<DWORD>& ids, DWORD id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

bool Holds(const std::vector<TImageThread>& threads, DWORD id)
{
    return std::any_of(threads.begin(), threads.end(), [&](const TImageThread& t) { return t.Id == id; });
}

TEST(OwnThreads, AreLeftOutOfTheLooksAndAThreadBesideThemIsStillFound)
{
    HMODULE self = GetModuleHandleW(nullptr);
    DWORD own = 0;
    HANDLE ownThread = CreateThread(nullptr, 0, WaitsForEver, nullptr, 0, &own);
    ASSERT_NE(ownThread, nullptr);
    CloseHandle(ownThread);  // it runs until the program ends
    MarkOwnThread(own);
    EXPECT_FALSE(Holds(OtherThreads(), own)) << "the own thread " << own << " among the other threads";
    EXPECT_FALSE(Holds(ThreadsInImage(self), own)) << "the own thread " << own << " found in the program's code";

    // One thread more than the caller and its own: seen, though the count of threads is what
    // the caller and its own thread alone would give plus one.
    stop = false;
    DWORD other = 0;
    HANDLE thread = CreateThread(nullptr, 0, WaitsForStop, nullptr, 0, &other);
    ASSERT_NE(thread, nullptr);
    EXPECT_TRUE(Holds(OtherThreads(), other)) << "the thread " << other << " beside the own one not listed";
    EXPECT_TRUE(Holds(ThreadsInImage(self), other)) << "the thread " << other << " beside the own one not found";
    stop = true;
    EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    CloseHandle(thread);
}

TEST(ModuleReferences, CountsEachLoadAndSaysWhenTheModuleIsPinned)
{
    const std::wstring path = Fixture(L"null_text");
    HMODULE first = LoadLibraryW(path.c_str());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(ModuleReferences(first), 1u);
    HMODULE second = LoadLibraryW(path.c_str());
    EXPECT_EQ(ModuleReferences(first), 2u);
    FreeLibrary(second);
    EXPECT_EQ(ModuleReferences(first), 1u);
    EXPECT_TRUE(IsModuleMapped(first));
    FreeLibrary(first);
    EXPECT_FALSE(IsModuleMapped(first)) << "mapped after the last release";

    HMODULE pinned = LoadLibraryW(Fixture(L"long_text").c_str());
    ASSERT_NE(pinned, nullptr);
    HMODULE same = nullptr;
    ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, Fixture(L"long_text").c_str(), &same));
    EXPECT_EQ(ModuleReferences(pinned), PinnedModule);
    FreeLibrary(pinned);
    EXPECT_TRUE(IsModuleMapped(pinned)) << "a pinned module was unloaded";
}

TEST(IsMappedFrom, TellsTheMappedFileFromAnother)
{
    HMODULE library = LoadLibraryW(Fixture(L"negative").c_str());
    ASSERT_NE(library, nullptr);
    EXPECT_TRUE(IsMappedFrom(library, Fixture(L"negative").c_str()));
    EXPECT_FALSE(IsMappedFrom(library, Fixture(L"raises").c_str()));
    EXPECT_FALSE(IsMappedFrom(library, (ProgramDir() + L"no such file.dll").c_str()));
    FreeLibrary(library);
}

}  // namespace
