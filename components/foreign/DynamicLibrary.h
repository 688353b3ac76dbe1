// One load of a library by name, released when it goes out of scope.
#pragma once

#include <windows.h>

#include "HostModules.h"

class TDynamicLibrary {
public:
    // Loads by name from the program's folder or the system folder only: the flags of each load
    // leave out the current folder, PATH, and whatever was made of the process's search since
    // (SetDllDirectoryW, AddDllDirectory, SetDefaultDllDirectories). A library of that name that
    // is loaded already is handed back wherever it came from, as the loader does. A file that is
    // there but cannot be loaded (not an image, another architecture, failing start-up) leaves
    // the handle null, and the system shows no error box of its own. The library's start-up and
    // shutdown are foreign code (TForeignPhase).
    explicit TDynamicLibrary(const wchar_t* fileName)
    {
        DWORD previous = 0;
        BOOL quiet = SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous);
        {
            TForeignPhase foreign;
            module_ = LoadLibraryExW(fileName, nullptr,
                                     LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
        }
        if (quiet) SetThreadErrorMode(previous, nullptr);
    }
    // Takes over a reference that the caller holds.
    explicit TDynamicLibrary(HMODULE adopted) : module_(adopted) {}
    ~TDynamicLibrary() { Free(); }
    TDynamicLibrary(const TDynamicLibrary&) = delete;
    TDynamicLibrary& operator=(const TDynamicLibrary&) = delete;

    explicit operator bool() const { return module_ != nullptr; }
    HMODULE Handle() const { return module_; }

    // The export of that name as a function of type Proc, or null.
    template <class Proc>
    Proc Procedure(const char* name) const
    {
        return reinterpret_cast<Proc>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
    }

    // Releases the library now.
    void Free()
    {
        if (!module_) return;
        TForeignPhase foreign;
        FreeLibrary(module_);
        module_ = nullptr;
    }
    // Hands the reference over to the caller, who releases it.
    HMODULE Detach()
    {
        HMODULE module = module_;
        module_ = nullptr;
        return module;
    }

private:
    HMODULE module_;
};
