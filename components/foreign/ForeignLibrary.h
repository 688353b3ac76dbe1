// A library loaded for one call, treated as a transaction on the host: what the host owns is
// noted before the load, checked after the call and put back before the release; what cannot be
// put right is reported.
#pragma once

#include <string>
#include <utility>

#include "Classes.h"
#include "DynamicLibrary.h"
#include "HostModules.h"

// What a library left in the host that could not be put right: a thread running in its code, a
// copy that stays loaded after its release, or an old copy still loaded that is not the file the
// load would take now.
class EForeignLibrary : public Exception {
public:
    enum TKind { ThreadLeft, KeptLoaded, NotTheFile };
    EForeignLibrary(std::wstring message, TKind kind) : Exception(std::move(message)), Kind(kind) {}
    const TKind Kind;
};

class TForeignLibrary {
public:
    // Notes the host's state and loads the library as TDynamicLibrary does; first releases the
    // copies of earlier loads whose threads have ended. Where the loader hands back a copy that is
    // still loaded from before, and that copy is not the file that the search finds now, the new
    // reference is let go and EForeignLibrary (NotTheFile) is thrown: the old copy is not used.
    explicit TForeignLibrary(const wchar_t* fileName);
    // Releases as Release does, without a report.
    ~TForeignLibrary();
    TForeignLibrary(const TForeignLibrary&) = delete;
    TForeignLibrary& operator=(const TForeignLibrary&) = delete;

    explicit operator bool() const { return bool(library_); }
    HMODULE Handle() const { return library_.Handle(); }
    template <class Proc>
    Proc Procedure(const char* name) const
    {
        return library_.Procedure<Proc>(name);
    }

    // After each call into the library: the host program's import address table and the
    // process's unhandled-exception filter are put back as they were before the load.
    void PutBackHost();

    // Puts the host back and releases the library. While a thread of the process runs in the
    // library's code and holds no reference of its own, the library stays loaded, and is released
    // once no such thread remains (at the latest when the next library is loaded): EForeignLibrary
    // (ThreadLeft) says so. A library still loaded after its release, with no thread of its own
    // about to let it go, is reported too (KeptLoaded). 'function' names what was called, in the
    // reports.
    void Release(const wchar_t* function);

private:
    std::pair<std::wstring, EForeignLibrary::TKind> Finish(const wchar_t* function);

    std::wstring fileName_;
    TExceptionFilter filter_;
    TDynamicLibrary library_;
    bool loadedBefore_ = false;  // the loader handed back a copy that was loaded already
};
