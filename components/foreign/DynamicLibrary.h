// One load of a library by name, released when it goes out of scope.
#pragma once

#include <windows.h>

class TDynamicLibrary {
public:
    // Loads by name in the process's library search order. A file that is there but cannot be
    // loaded (not an image, another architecture, failing start-up) leaves the handle null, and
    // the system shows no error box of its own.
    explicit TDynamicLibrary(const wchar_t* fileName)
    {
        DWORD previous = 0;
        BOOL quiet = SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous);
        module_ = LoadLibraryW(fileName);
        if (quiet) SetThreadErrorMode(previous, nullptr);
    }
    ~TDynamicLibrary()
    {
        if (module_) FreeLibrary(module_);
    }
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

private:
    HMODULE module_;
};
