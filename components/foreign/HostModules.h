// What the host process owns that a loaded library can change behind its back, and what a
// library leaves running in it: the pieces that TForeignLibrary puts together around one call.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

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

// The threads of the process other than the caller's that run code of the loaded image
// 'module'. A thread that has been made but has not begun yet counts by its start address.
// One call into the system where the caller's is the process's only thread; otherwise each
// other thread whose start lies elsewhere is suspended for the moment that its context is read.
std::vector<TImageThread> ThreadsInImage(HMODULE module);

// The loader's count of references to a loaded module; PinnedModule for one that is never
// unloaded, 0 where the count is not known.
inline constexpr uint32_t PinnedModule = 0xFFFFFFFF;
uint32_t ModuleReferences(HMODULE module);

// Whether an image is still mapped at 'module'.
bool IsModuleMapped(HMODULE module);

// Whether the image mapped at 'module' is the file at 'path' (which must be an image too). The
// comparison is the system's own of the two mappings' files, not of names: a file renamed away
// and replaced by another under the same name is told apart.
bool IsMappedFrom(HMODULE module, const wchar_t* path);
