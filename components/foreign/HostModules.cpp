#include "HostModules.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstddef>
#include <new>
#include <utility>

namespace {

template <class T>
T* At(HMODULE module, DWORD rva)
{
    return reinterpret_cast<T*>(reinterpret_cast<BYTE*>(module) + rva);
}

const IMAGE_NT_HEADERS* Headers(HMODULE module)
{
    auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
    return At<const IMAGE_NT_HEADERS>(module, DWORD(dos->e_lfanew));
}

bool InImage(const void* address, HMODULE module, DWORD size)
{
    auto offset = reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(module);
    return offset < size;
}

// ntdll's calls that have no kernel32 form, looked up once.
using NtGetNextThreadProc = LONG(NTAPI*)(HANDLE, HANDLE, ACCESS_MASK, ULONG, ULONG, HANDLE*);
using NtQueryInformationThreadProc = LONG(NTAPI*)(HANDLE, ULONG, void*, ULONG, ULONG*);
using LdrLockLoaderLockProc = LONG(NTAPI*)(ULONG, ULONG*, ULONG_PTR*);
using LdrUnlockLoaderLockProc = LONG(NTAPI*)(ULONG, ULONG_PTR);
using NtAreMappedFilesTheSameProc = LONG(NTAPI*)(void*, void*);

struct Ntdll {
    NtGetNextThreadProc NextThread;
    NtQueryInformationThreadProc QueryThread;
    LdrLockLoaderLockProc LockLoader;
    LdrUnlockLoaderLockProc UnlockLoader;
    NtAreMappedFilesTheSameProc SameFiles;
};

template <class Proc>
Proc Find(HMODULE module, const char* name)
{
    return reinterpret_cast<Proc>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

const Ntdll& Nt()
{
    static const Ntdll nt = [] {
        HMODULE module = GetModuleHandleW(L"ntdll.dll");
        return Ntdll{Find<NtGetNextThreadProc>(module, "NtGetNextThread"),
                     Find<NtQueryInformationThreadProc>(module, "NtQueryInformationThread"),
                     Find<LdrLockLoaderLockProc>(module, "LdrLockLoaderLock"),
                     Find<LdrUnlockLoaderLockProc>(module, "LdrUnlockLoaderLock"),
                     Find<NtAreMappedFilesTheSameProc>(module, "NtAreMappedFilesTheSame")};
    }();
    return nt;
}

// NtQueryInformationThread's classes.
constexpr ULONG ThreadQuerySetWin32StartAddress = 9;

class THandle {
public:
    explicit THandle(HANDLE handle = nullptr) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    ~THandle()
    {
        if (handle_) CloseHandle(handle_);
    }
    THandle(const THandle&) = delete;
    THandle& operator=(const THandle&) = delete;
    HANDLE Get() const { return handle_; }
    HANDLE* Put()
    {
        if (handle_) CloseHandle(handle_);
        handle_ = nullptr;
        return &handle_;
    }

private:
    HANDLE handle_;
};

// The program's own threads (MarkOwnThread), which run no foreign code and never end.
DWORD ownThreads[4] = {};
std::atomic<int> ownThreadCount{0};

bool IsOwnThread(DWORD id)
{
    return std::find(std::begin(ownThreads), std::end(ownThreads), id) != std::end(ownThreads);
}

constexpr LONG NoMoreEntries = LONG(0x8000001A);

// The process's first thread, the one that runs the program's static initialisers: every other
// thread of the process was made after it.
const DWORD firstThread = GetCurrentThreadId();

DWORD WINAPI ProbeThread(void*)
{
    return 0;
}
constexpr SIZE_T ProbeStackBytes = 64 * 1024;  // it returns at once

// Kept for the process's life, closed by the system as it ends.
HANDLE FirstThreadHandle()
{
    assert(GetCurrentThreadId() == firstThread);
    static const HANDLE own = [] {
        HANDLE h = nullptr;
        return DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &h, 0, FALSE,
                               DUPLICATE_SAME_ACCESS)
                   ? h
                   : nullptr;
    }();
    return own;
}

// Whether a thread made after the first one comes after it in the process's list of threads,
// looked for from the first one's entry onwards (as on Windows and under Wine, which list threads
// in the order they were made). Until PrepareThreadLook has seen it, no.
bool laterThreadsFollow = false;

// Where a look on the first thread starts, where later threads follow: the entry of the last of
// the program's own threads that was seen to follow the entry before it directly, with nothing
// after it (MarkOwnThread), else the first thread's. Every other thread comes after it. Kept for
// the process's life.
HANDLE lookFrom = nullptr;

// From the start of the list: an entry in it past the caller and the own threads answers. The
// own threads never end, so that counting them is enough: no identifier is asked for.
bool CountedLook(const Ntdll& nt)
{
    const int known = 1 + ownThreadCount.load();
    THandle thread;
    for (int listed = 0;; ++listed) {
        HANDLE next = nullptr;
        // A list that cannot be read at all may hold anything.
        if (nt.NextThread(GetCurrentProcess(), thread.Get(), SYNCHRONIZE, 0, 0, &next) != 0) return listed == 0;
        *thread.Put() = next;
        if (listed + 1 > known) return true;
    }
}

// Whether the process has a thread besides the caller's and the program's own, made or running.
// The system's own "am I the last thread" answers by the threads that have begun to run: under
// Wine one made a moment ago is not among them yet, though its code may be the library's. The
// process's list of threads has it from its making: a neighbour of the caller's entry answers. On
// the first thread that is the next entry alone, where later threads are seen to follow (after
// the own threads, where they follow the first directly): one call into the system, and no
// handle to close when it is alone (the usual case). Any answer but "no more entries" counts as
// another thread, and the caller looks at all of them.
bool OtherThreadsExist()
{
    constexpr ULONG Backwards = 1;
    const Ntdll& nt = Nt();
    if (!nt.NextThread) return true;
    if (GetCurrentThreadId() != firstThread || (!laterThreadsFollow && ownThreadCount > 0)) return CountedLook(nt);
    const HANDLE own = FirstThreadHandle();
    if (!own) return true;
    const bool both = !laterThreadsFollow;
    for (ULONG direction : {0UL, Backwards}) {
        if (direction == Backwards && !both) break;
        THandle next;
        if (nt.NextThread(GetCurrentProcess(), lookFrom && !both ? lookFrom : own, SYNCHRONIZE, 0, direction,
                          next.Put()) != NoMoreEntries)
            return true;
    }
    return false;
}

}  // namespace

// Seen once, with a thread made since the first one (the program's own, or one made for the
// purpose), so that no later look relies on an order it has not seen; before any foreign code is
// loaded, which a new thread's start would run. Where the program has a thread of its own, none
// is made: under Wine each thread's stack stays committed whole (two MiB at least) until another
// thread ends.
void PrepareThreadLook(DWORD made)
{
    static bool seen = false;
    if (seen) return;
    seen = true;
    if (GetCurrentThreadId() != firstThread) return;
    const Ntdll& nt = Nt();
    const HANDLE first = FirstThreadHandle();
    if (!nt.NextThread || !first) return;
    THandle probe;
    if (!made) {
        *probe.Put() = CreateThread(nullptr, ProbeStackBytes, ProbeThread, nullptr,
                                    CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        if (!probe.Get()) return;
        made = GetThreadId(probe.Get());
    }
    THandle thread;
    HANDLE next = nullptr;
    for (HANDLE from = first;
         !laterThreadsFollow &&
         nt.NextThread(GetCurrentProcess(), from, THREAD_QUERY_LIMITED_INFORMATION, 0, 0, &next) == 0;
         from = thread.Get()) {
        *thread.Put() = next;
        laterThreadsFollow = GetThreadId(next) == made;
    }
    if (!probe.Get()) return;
    ResumeThread(probe.Get());
    WaitForSingleObject(probe.Get(), 5000);
}

namespace {

// A view of a file mapped as an image, unmapped when it goes.
class TImageView {
public:
    explicit TImageView(const wchar_t* path)
    {
        THandle file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 0, nullptr));
        if (!file.Get()) return;
        THandle mapping(CreateFileMappingW(file.Get(), nullptr, PAGE_READONLY | SEC_IMAGE, 0, 0, nullptr));
        if (mapping.Get()) view_ = MapViewOfFile(mapping.Get(), FILE_MAP_READ, 0, 0, 0);
    }
    ~TImageView()
    {
        if (view_) UnmapViewOfFile(view_);
    }
    TImageView(const TImageView&) = delete;
    TImageView& operator=(const TImageView&) = delete;
    void* Get() const { return view_; }

private:
    void* view_ = nullptr;
};

constexpr ULONG ThreadBasicInformation = 0;

struct ThreadBasic {
    LONG ExitStatus;
    const NT_TIB* Teb;
    void* Process;
    void* Thread;
    ULONG_PTR AffinityMask;
    LONG Priority, BasePriority;
};

// Whether the live part of a suspended thread's stack, from 'esp' up, holds an address in the
// image: a return into its code, where the thread is in a system call made from there (a work
// item of the system's thread pool, a wait). Stale values there err on the side of keeping the
// image mapped.
bool StackHolds(HANDLE thread, DWORD esp, HMODULE module, DWORD size)
{
    ThreadBasic basic{};
    if (Nt().QueryThread(thread, ThreadBasicInformation, &basic, sizeof basic, nullptr) != 0 || !basic.Teb)
        return false;
    auto* top = static_cast<void* const*>(basic.Teb->StackBase);
    auto* limit = static_cast<void* const*>(basic.Teb->StackLimit);
    auto* slot = reinterpret_cast<void* const*>(uintptr_t(esp));
    if (slot < limit || slot >= top) return false;
    for (; slot < top; ++slot)
        if (InImage(*slot, module, size)) return true;
    return false;
}

}  // namespace

// ---- the import address table

TImportTable::TImportTable(HMODULE module) : protect_(&VirtualProtect)
{
    const IMAGE_DATA_DIRECTORY& imports =
        Headers(module)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!imports.VirtualAddress) return;
    for (auto* d = At<const IMAGE_IMPORT_DESCRIPTOR>(module, imports.VirtualAddress); d->Name; ++d)
        for (auto** slot = At<void*>(module, d->FirstThunk); *slot; ++slot) slots_.push_back({slot, *slot});
}

size_t TImportTable::PutBack()
{
    size_t restored = 0;
    for (const TSlot& slot : slots_) {
        if (*slot.Address == slot.Value) continue;
        DWORD old = 0;
        if (!protect_(slot.Address, sizeof(void*), PAGE_READWRITE, &old)) continue;
        *slot.Address = slot.Value;
        protect_(slot.Address, sizeof(void*), old, &old);
        ++restored;
    }
    return restored;
}

// ---- what foreign code may redirect

namespace {
struct THostRedirections {
    TImportTable Imports{GetModuleHandleW(nullptr)};
    TExceptionFilter Filter;
};

THostRedirections& HostRedirections()
{
    static THostRedirections noted;  // before the first foreign code runs
    return noted;
}
}  // namespace

TForeignPhase::TForeignPhase()
{
    HostRedirections();
}

// host: Kestova.exe's imports, or the unhandled-exception filter | put back as each piece of the library's code
// returns, before anything is called through them | in-process
TForeignPhase::~TForeignPhase()
{
    THostRedirections& host = HostRedirections();
    host.Imports.PutBack();  // through no import of the program's
    host.Filter.PutBack();
}

// ---- the loader's lock

TLoaderLock::TLoaderLock()
{
    const Ntdll& nt = Nt();
    locked_ = nt.LockLoader && nt.UnlockLoader && nt.LockLoader(0, nullptr, &cookie_) == 0;
}

TLoaderLock::~TLoaderLock()
{
    if (locked_) Nt().UnlockLoader(0, cookie_);
}

// ---- threads

std::vector<DWORD> OtherThreads()
{
    const Ntdll& nt = Nt();
    std::vector<DWORD> ids;
    if (!nt.NextThread || !OtherThreadsExist()) return ids;
    const DWORD self = GetCurrentThreadId();
    THandle thread;
    HANDLE next = nullptr;
    while (nt.NextThread(GetCurrentProcess(), thread.Get(), THREAD_QUERY_LIMITED_INFORMATION, 0, 0, &next) == 0) {
        *thread.Put() = next;
        if (DWORD id = GetThreadId(next); id != self && !IsOwnThread(id)) ids.push_back(id);
    }
    return ids;
}

namespace {

// Where a thread was started. Under Wine a thread made a moment ago has no start address until it
// has begun its own start-up, which it does before it takes the loader's lock, and which a loaded
// machine may hold back for a while: waited for, two seconds at most, once for each thread (one
// whose start stays unknown is not waited for again). Null for a thread that has ended, or whose
// start is still unknown ('known' false).
void* StartOf(HANDLE thread, DWORD id, bool& known)
{
    static std::vector<DWORD> unknown;  // the threads whose start stayed unknown
    known = true;
    const bool wait = std::find(unknown.begin(), unknown.end(), id) == unknown.end();
    const DWORD since = GetTickCount();
    for (;;) {
        void* start = nullptr;
        if (Nt().QueryThread(thread, ThreadQuerySetWin32StartAddress, &start, sizeof start, nullptr) != 0) break;
        if (start) return start;
        if (WaitForSingleObject(thread, 0) != WAIT_TIMEOUT) return nullptr;  // ended, or not to be waited on
        if (!wait || GetTickCount() - since > 2000) break;
        Sleep(1);
    }
    if (wait) unknown.push_back(id);
    known = false;
    return nullptr;
}

}  // namespace

std::vector<TImageThread> ThreadsStartedIn(const void* base, DWORD size, const std::vector<DWORD>& before)
{
    const Ntdll& nt = Nt();
    std::vector<TImageThread> found;
    if (!nt.NextThread || !OtherThreadsExist()) return found;
    const DWORD self = GetCurrentThreadId();
    THandle thread;
    HANDLE next = nullptr;
    while (nt.NextThread(GetCurrentProcess(), thread.Get(), THREAD_QUERY_INFORMATION | SYNCHRONIZE, 0, 0, &next) ==
           0) {
        *thread.Put() = next;
        const DWORD id = GetThreadId(next);
        if (id == self || IsOwnThread(id) || std::find(before.begin(), before.end(), id) != before.end()) continue;
        // One made while the shutdown ran whose start is still unknown is taken for the shutdown's.
        bool known = false;
        void* start = StartOf(next, id, known);
        if (!known || InImage(start, static_cast<HMODULE>(const_cast<void*>(base)), size))
            found.push_back({id, start, false});
    }
    return found;
}

namespace {

void CALLBACK EndBeforeItsStart(ULONG_PTR code) noexcept
{
    ExitThread(DWORD(code));
}

}  // namespace

TEndingThreads::TEndingThreads(const std::vector<TImageThread>& threads, bool foreignStays)
{
    try {
        threads_.reserve(threads.size());
    } catch (const std::bad_alloc&) {
        // Out of memory: each is ended from outside, below.
    }
    for (const TImageThread& t : threads) {
        TUniqueHandle thread(
            OpenThread(THREAD_TERMINATE | THREAD_SET_CONTEXT | THREAD_SUSPEND_RESUME | SYNCHRONIZE, FALSE, t.Id));
        if (!thread) continue;
        if (foreignStays || threads_.size() == threads_.capacity() ||
            !QueueUserAPC(EndBeforeItsStart, thread.get(), ERROR_DLL_INIT_FAILED)) {
            // Where foreign code stays, it cannot be kept or nothing can be queued, ended from
            // outside: it takes no lock of the loader's on its way out, and is gone once waited for.
            if (TerminateThread(thread.get(), ERROR_DLL_INIT_FAILED)) WaitForSingleObject(thread.get(), 2000);
            continue;
        }
        // One made suspended begins too, and ends so. ResumeThread answers the count before.
        for (int i = 0; i < MAXIMUM_SUSPEND_COUNT; ++i)
            if (const DWORD before = ResumeThread(thread.get()); before == DWORD(-1) || before <= 1) break;
        threads_.push_back(std::move(thread));  // reserved: it does not allocate
    }
}

void TEndingThreads::Wait()
{
    const DWORD since = GetTickCount();
    for (const TUniqueHandle& thread : threads_) {
        const DWORD spent = GetTickCount() - since;
        if (WaitForSingleObject(thread.get(), spent < 2000 ? 2000 - spent : 0) == WAIT_TIMEOUT) {
            TerminateThread(thread.get(), ERROR_DLL_INIT_FAILED);
            WaitForSingleObject(thread.get(), 2000);
        }
    }
}

DWORD ImageSize(HMODULE module)
{
    return Headers(module)->OptionalHeader.SizeOfImage;
}

void MarkOwnThread(DWORD id)
{
    DWORD* free = std::find(std::begin(ownThreads), std::end(ownThreads), DWORD(0));
    if (free == std::end(ownThreads)) return;
    *free = id;
    ++ownThreadCount;
    // Where it follows the entry that a look on the first thread starts from, with nothing after
    // it, the looks start from its entry instead: every thread made since comes after it.
    if (GetCurrentThreadId() != firstThread) return;
    PrepareThreadLook(id);
    const Ntdll& nt = Nt();
    const HANDLE from = lookFrom ? lookFrom : FirstThreadHandle();
    HANDLE next = nullptr;
    if (!laterThreadsFollow || !nt.NextThread || !from ||
        nt.NextThread(GetCurrentProcess(), from, THREAD_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, 0, 0, &next) != 0)
        return;
    THandle after;
    if (GetThreadId(next) == id &&
        nt.NextThread(GetCurrentProcess(), next, SYNCHRONIZE, 0, 0, after.Put()) == NoMoreEntries)
        lookFrom = next;  // kept for the process's life
    else
        CloseHandle(next);
}

std::vector<TImageThread> ThreadsInImage(HMODULE module)
{
    const Ntdll& nt = Nt();
    std::vector<TImageThread> found;
    if (!OtherThreadsExist()) return found;
    assert(nt.NextThread && "NtGetNextThread is there from Windows Vista on, and in Wine");
    if (!nt.NextThread) return found;

    const DWORD size = Headers(module)->OptionalHeader.SizeOfImage;
    const DWORD self = GetCurrentThreadId();
    THandle thread;
    HANDLE next = nullptr;
    while (nt.NextThread(GetCurrentProcess(), thread.Get(),
                         THREAD_QUERY_INFORMATION | THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | SYNCHRONIZE, 0, 0,
                         &next) == 0) {
        *thread.Put() = next;
        const DWORD id = GetThreadId(next);
        if (id == self || IsOwnThread(id)) continue;
        // A thread made a moment ago may be about to run the library's code: its start is waited for.
        bool known = false;
        void* start = StartOf(next, id, known);
        bool executing = false;
        if (!InImage(start, module, size) && SuspendThread(next) != DWORD(-1)) {
            // Nothing here may wait for what the suspended thread might hold (the heap's lock).
            CONTEXT context{};
            context.ContextFlags = CONTEXT_CONTROL;
            if (GetThreadContext(next, &context))
                executing = InImage(reinterpret_cast<const void*>(uintptr_t(context.Eip)), module, size) ||
                            StackHolds(next, context.Esp, module, size);
            ResumeThread(next);
        }
        if (InImage(start, module, size) || executing) found.push_back({id, start, executing});
    }
    return found;
}

// ---- the loader's record of a module

// The loader's entry for a module, as laid out on 32-bit Windows (and in Wine): the fields up to
// the count of references, and the dependency node that holds the count from Windows 8 on.
struct LoaderEntry {
    LIST_ENTRY InLoadOrder, InMemoryOrder, InInitializationOrder;
    void* DllBase;
    void* EntryPoint;
    ULONG SizeOfImage;
    struct {
        USHORT Length, MaximumLength;
        wchar_t* Buffer;
    } FullDllName, BaseDllName;
    ULONG Flags;
    USHORT LoadCount;  // up to Windows 7, and in Wine (0xFFFF: pinned)
    USHORT TlsIndex;
    LIST_ENTRY HashLinks;
    ULONG TimeDateStamp;
    void* ActivationContext;
    void* Lock;
    struct DependencyNode {
        LIST_ENTRY Modules;
        void* ServiceTagList;
        ULONG LoadCount;  // from Windows 8 on (0xFFFFFFFF: pinned); Wine leaves it 0
    } * DdagNode;
};
static_assert(offsetof(LoaderEntry, LoadCount) == 0x38 && offsetof(LoaderEntry, DdagNode) == 0x50);

namespace {
// Whether the loader's entries end in a dependency node (Windows 8, 6.2, and later, and Wine): up
// to Windows 7 the same place holds a list's links, which are never null. By the version that
// the system gives ntdll's callers, which no manifest changes.
bool HasDependencyNodes()
{
    static const bool has = [] {
        using RtlGetVersionProc = LONG(NTAPI*)(OSVERSIONINFOW*);
        auto version = Find<RtlGetVersionProc>(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion");
        OSVERSIONINFOW v{sizeof v};
        if (!version || version(&v) != 0) return false;
        return v.dwMajorVersion > 6 || (v.dwMajorVersion == 6 && v.dwMinorVersion >= 2);
    }();
    return has;
}
}  // namespace

uint32_t ModuleReferences(HMODULE module)
{
    const Ntdll& nt = Nt();
    if (!nt.LockLoader || !nt.UnlockLoader) return 0;
    ULONG_PTR cookie = 0;
    if (nt.LockLoader(0, nullptr, &cookie) != 0) return 0;
    uint32_t count = 0;
    const BYTE* peb = nullptr;
    asm("movl %%fs:0x30, %0" : "=r"(peb));  // the thread's environment block points to the process's
    const auto* ldr = *reinterpret_cast<const BYTE* const*>(peb + 0x0C);
    const auto* head = reinterpret_cast<const LIST_ENTRY*>(ldr + 0x0C);  // in load order
    for (const LIST_ENTRY* link = head->Flink; link != head; link = link->Flink) {
        const auto* entry = CONTAINING_RECORD(link, const LoaderEntry, InLoadOrder);
        if (entry->DllBase != module) continue;
        if (HasDependencyNodes() && entry->DdagNode && entry->DdagNode->LoadCount)
            count = entry->DdagNode->LoadCount;
        else
            count = entry->LoadCount == 0xFFFF ? PinnedModule : entry->LoadCount;
        break;
    }
    nt.UnlockLoader(0, cookie);
    return count;
}

std::vector<HMODULE> LoadedModules()
{
    std::vector<HMODULE> modules;
    TLoaderLock lock;
    if (!lock) return modules;
    const BYTE* peb = nullptr;
    asm("movl %%fs:0x30, %0" : "=r"(peb));
    const auto* ldr = *reinterpret_cast<const BYTE* const*>(peb + 0x0C);
    const auto* head = reinterpret_cast<const LIST_ENTRY*>(ldr + 0x0C);  // in load order
    for (const LIST_ENTRY* link = head->Flink; link != head; link = link->Flink)
        modules.push_back(static_cast<HMODULE>(CONTAINING_RECORD(link, const LoaderEntry, InLoadOrder)->DllBase));
    return modules;
}

bool IsSystemModule(HMODULE module)
{
    wchar_t path[MAX_PATH], windows[MAX_PATH];
    const UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
    const DWORD m = GetModuleFileNameW(module, path, MAX_PATH);
    return n && m > n && path[n] == L'\\' &&
           CompareStringOrdinal(path, int(n), windows, int(n), TRUE) == CSTR_EQUAL;
}

std::wstring ModuleFileName(HMODULE module)
{
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
    std::wstring_view name(path, n);
    return std::wstring(name.substr(name.find_last_of(L"\\/") + 1));
}

bool IsModuleMapped(HMODULE module)
{
    HMODULE found = nullptr;
    return GetModuleHandleExW(
               GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
               reinterpret_cast<const wchar_t*>(module), &found) &&
           found == module;
}

bool IsMappedFrom(HMODULE module, const wchar_t* path)
{
    const Ntdll& nt = Nt();
    TImageView view(path);
    return nt.SameFiles && view.Get() && nt.SameFiles(module, view.Get()) == 0;
}
