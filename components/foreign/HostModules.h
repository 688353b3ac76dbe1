// What the host process owns that a loaded library can change behind its back, and what a
// library leaves running in it: the pieces that TForeignTransaction puts together around one call.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ForeignCode.h"
#include "UniqueHandle.h"

// The slots of a module's import address table, as they were when this was made.
class TImportTable {
public:
    explicit TImportTable(HMODULE module);

    // Writes back every slot that differs from the noted value, opening its page for the write
    // and closing it again. The number of slots put back; those that could not be are left.
    size_t PutBack();
    size_t Size() const { return slots_.size(); }

private:
    struct TSlot {
        void** Address;
        void* Value;  // as noted
    };
    std::vector<TSlot> slots_;
    // Taken when noting: a slot of its own may be among those that were changed.
    decltype(&VirtualProtect) protect_;
};

// The process's unhandled-exception filter, as it was when this was made.
class TExceptionFilter {
public:
    TExceptionFilter() : noted_(SetUnhandledExceptionFilter(nullptr)) { SetUnhandledExceptionFilter(noted_); }
    // Sets the noted filter again; whether another had been set meanwhile.
    bool PutBack() { return SetUnhandledExceptionFilter(noted_) != noted_; }

private:
    LPTOP_LEVEL_EXCEPTION_FILTER noted_;
};

// A thread of the process that runs code of an image: started at an address in it, or executing
// in it when it was looked at (its instruction there, or a return into it on its stack).
struct TImageThread {
    DWORD Id;
    const void* Start;
    bool Executing;
};

// Foreign code runs on this thread while one of these lives (a TForeignCodeScope). As it ends, and
// before anything of the program's is called through them, the program's import address table
// and the process's unhandled-exception filter are put back as they were when the first one was
// made: foreign code may have redirected either, and a report of what it did is made through them.
class TForeignPhase {
public:
    TForeignPhase();
    ~TForeignPhase();
    TForeignPhase(const TForeignPhase&) = delete;
    TForeignPhase& operator=(const TForeignPhase&) = delete;

private:
    TForeignCodeScope scope_;
};

// The loader's lock, held on this thread while this lives (it is re-entrant): no module is
// loaded or released by another thread meanwhile, and no thread of the process begins.
class TLoaderLock {
public:
    TLoaderLock();
    ~TLoaderLock();
    TLoaderLock(const TLoaderLock&) = delete;
    TLoaderLock& operator=(const TLoaderLock&) = delete;
    explicit operator bool() const { return locked_; }

private:
    ULONG_PTR cookie_ = 0;
    bool locked_ = false;
};

// Makes the looks for other threads cheaper on the process's first thread, once: to be called
// there before any foreign code is loaded. Every look is right without it. 'made' names a thread
// of the program's own that the first thread made a moment ago and that still runs, which is
// looked for in place of one made for the purpose.
void PrepareThreadLook(DWORD made = 0);

// The identifiers of the process's threads other than the caller's and the program's own.
std::vector<DWORD> OtherThreads();

// The threads not in 'before' whose start lies in [base, base + size): made since, to run code
// there. For threads that a library's shutdown started, whose image is gone once it returns.
std::vector<TImageThread> ThreadsStartedIn(const void* base, DWORD size, const std::vector<DWORD>& before);

// Threads that must not run their code, which have not begun: what a lock of the loader's, held
// by the caller, holds back. Each is given a call that ends it as it begins, before its start (a
// call queued to a thread that has not begun is the first thing it runs); one suspended is let
// go. Under Wine, ending a thread from outside while it begins has now and then ended the whole
// process. Where foreign code stays loaded ('foreignStays'), whose notices of a new thread would
// run on them outside any transaction, they are ended from outside instead. Wait, once the lock is
// let go, lets them end.
class TEndingThreads {
public:
    TEndingThreads(const std::vector<TImageThread>& threads, bool foreignStays);

    // Two seconds at most for all of them; one still there then is terminated.
    void Wait();

private:
    std::vector<TUniqueHandle> threads_;
};

// The size of the image mapped at 'module'.
DWORD ImageSize(HMODULE module);

// The threads of the process other than the caller's that run code of the loaded image
// 'module'. A thread that has been made but has not begun yet counts by its start address.
// One call into the system where the caller's is the process's only thread; otherwise each
// other thread whose start lies elsewhere is suspended for the moment that its context is read.
std::vector<TImageThread> ThreadsInImage(HMODULE module);

// A thread of the program's own that never runs foreign code and runs as long as the program
// (the watch on calls that do not return): the looks for threads (OtherThreads, ThreadsInImage,
// ThreadsStartedIn) leave it out, and where it and the caller are the only threads they answer
// "none" as fast as for the caller alone. Looking into it would mean suspending it and reading
// its stack, some milliseconds under Wine for a thread that waits. At most four.
// Made and marked on the first thread before any foreign code is loaded, it is one call into
// the system there too: the looks then start from its entry, after which every later thread comes.
// It must not end: a look from its entry would miss the threads that follow.
void MarkOwnThread(DWORD id);

// The loader's count of references to a loaded module; PinnedModule for one that is never
// unloaded, 0 where the count is not known.
inline constexpr uint32_t PinnedModule = 0xFFFFFFFF;
uint32_t ModuleReferences(HMODULE module);

// The modules loaded in the process, in the order of their loading, from the loader's own list
// (no call into the system but its lock).
std::vector<HMODULE> LoadedModules();

// Whether a module's file lies in the Windows folder: the system's, not foreign code's.
bool IsSystemModule(HMODULE module);

// The file name of a loaded module, without its folder.
std::wstring ModuleFileName(HMODULE module);

// Whether an image is still mapped at 'module'.
bool IsModuleMapped(HMODULE module);

// Whether the image mapped at 'module' is the file at 'path' (which must be an image too). The
// comparison is the system's own of the two mappings' files, not of names: a file renamed away
// and replaced by another under the same name is told apart.
bool IsMappedFrom(HMODULE module, const wchar_t* path);
