#include "ForeignLibrary.h"

#include <utility>
#include <vector>

#include "Decimal.h"
#include "HostWindows.h"
#include "Join.h"

namespace {

// Kestova.exe's own imports, noted before the first library is loaded: nothing of the program's
// changes them after its start.
TImportTable& HostImports()
{
    static TImportTable imports(GetModuleHandleW(nullptr));
    return imports;
}

// Libraries kept loaded, with a reference of ours each, for threads that still run in their
// code. Never released at the program's end: the system ends those threads first.
std::vector<HMODULE> held;
UINT_PTR heldTimer = 0;
// Copies found still loaded after their release, with no reference of ours.
std::vector<HMODULE> kept;

bool Contains(const std::vector<HMODULE>& modules, HMODULE module)
{
    for (HMODULE m : modules)
        if (m == module) return true;
    return false;
}

void ReleaseFinished()
{
    for (size_t i = 0; i < held.size();) {
        if (ThreadsInImage(held[i]).empty()) {
            FreeLibrary(held[i]);
            held.erase(held.begin() + ptrdiff_t(i));
        } else {
            ++i;
        }
    }
    HostImports().PutBack();  // the library's shutdown may have changed them
}

// While libraries are held, a thread timer of ours looks every quarter of a second whether their
// threads have ended, so that each is released soon after.
void CALLBACK ReleaseFinishedLater(HWND, UINT, UINT_PTR, DWORD) noexcept
{
    try {
        ReleaseFinished();
    } catch (...) {
        return;  // out of memory: the next look, or the next load, tries again
    }
    if (held.empty() && heldTimer) {
        KillTimer(nullptr, heldTimer);
        DisownTimer(nullptr, heldTimer);
        heldTimer = 0;
    }
}

void Hold(HMODULE module)
{
    held.push_back(module);
    if (!heldTimer) {
        heldTimer = SetTimer(nullptr, 0, 250, ReleaseFinishedLater);
        if (heldTimer) OwnTimer(nullptr, heldTimer);  // ours, not a library's: let fire
    }
}

// Before a load: the host's imports noted once, held copies whose threads have ended released,
// and copies that have gone since struck off.
const wchar_t* Prepare(const wchar_t* fileName)
{
    HostImports();
    ReleaseFinished();
    std::erase_if(kept, [](HMODULE module) { return !IsModuleMapped(module); });
    return fileName;
}

// The file that a load of 'fileName' takes now: the one in the program's folder, or else the one
// in the system folder.
std::wstring SearchedFile(const std::wstring& fileName)
{
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring_view program(path, n);
    std::wstring inProgramFolder = Join({program.substr(0, program.find_last_of(L"\\/") + 1), fileName});
    if (GetFileAttributesW(inProgramFolder.c_str()) != INVALID_FILE_ATTRIBUTES) return inProgramFolder;
    n = GetSystemDirectoryW(path, MAX_PATH);
    return Join({std::wstring_view(path, n), L"\\", fileName});
}

std::wstring Address(const void* address)
{
    return Hex32(uint32_t(reinterpret_cast<uintptr_t>(address)));
}

// "left a thread running in its code (thread 36, started at 0x6BC01030)"
std::wstring ThreadReport(const std::wstring& who, const std::wstring& fileName,
                          const std::vector<TImageThread>& threads)
{
    const bool one = threads.size() == 1;
    std::wstring text = one ? Join({who, L" left a thread"})
                            : Join({who, L" left ", Decimal<wchar_t>(threads.size()), L" threads"});
    text += L" running in its code (";
    for (size_t i = 0; i < threads.size(); ++i) {
        const TImageThread& t = threads[i];
        text.append(i ? L"; thread " : L"thread ").append(Decimal<wchar_t>(t.Id));
        if (t.Executing) text += L", executing in it";
        else
            text.append(L", started at ").append(Address(t.Start));
    }
    text.append(L"): ").append(fileName).append(L" stays loaded until ").append(one ? L"it ends." : L"they end.");
    return text;
}

}  // namespace

TForeignLibrary::TForeignLibrary(const wchar_t* fileName) : fileName_(Prepare(fileName)), library_(fileName)
{
    if (!library_) return;
    // The loader hands back a copy of that name that is loaded already, wherever it came from
    // (asking it by name beforehand would search the folders again).
    const HMODULE module = library_.Handle();
    const uint32_t references = ModuleReferences(module);
    loadedBefore_ =
        Contains(held, module) || Contains(kept, module) || (references > 1 && references != PinnedModule);
    if (!loadedBefore_) return;
    std::wstring file = SearchedFile(fileName_);
    if (IsMappedFrom(library_.Handle(), file.c_str())) return;
    library_.Free();
    throw EForeignLibrary(Join({fileName_, L" is still loaded from before, and that copy is not the file ", file,
                                L": the old copy is not called."}),
                          EForeignLibrary::NotTheFile);
}

TForeignLibrary::~TForeignLibrary()
{
    try {
        Finish(L"");
    } catch (...) {
        // Out of memory while looking: the library stays loaded, which is safe.
        library_.Detach();
    }
}

void TForeignLibrary::PutBackHost()
{
    HostImports().PutBack();
    filter_.PutBack();
}

void TForeignLibrary::Release(const wchar_t* function)
{
    auto [report, kind] = Finish(function);
    if (!report.empty()) throw EForeignLibrary(report, kind);
}

// Releases the library, or holds it for threads that run in its code; what it left that is to be
// reported, or nothing. A copy that was loaded before this load was reported when it was left.
std::pair<std::wstring, EForeignLibrary::TKind> TForeignLibrary::Finish(const wchar_t* function)
{
    PutBackHost();
    const HMODULE module = library_.Handle();
    if (!module) return {};
    const auto who = [&] { return Join({function, L" in ", fileName_}); };
    const bool loadedBefore = loadedBefore_;

    // Unmapping the code under a running thread would crash it; one that holds a reference of its
    // own (and lets it go with FreeLibraryAndExitThread) keeps the image mapped by itself.
    const std::vector<TImageThread> threads = ThreadsInImage(module);
    if (!threads.empty()) {
        const uint32_t references = ModuleReferences(module);
        if (references <= 1) {  // ours alone, or not known
            Hold(library_.Detach());
            if (loadedBefore) return {};
            return {ThreadReport(who(), fileName_, threads), EForeignLibrary::ThreadLeft};
        }
    }
    library_.Free();
    PutBackHost();  // its shutdown may have changed them
    if (!IsModuleMapped(module)) return {};
    if (!Contains(kept, module)) kept.push_back(module);
    if (loadedBefore || !threads.empty()) return {};

    const uint32_t references = ModuleReferences(module);
    const std::wstring held =
        references == PinnedModule
            ? std::wstring(L"it pinned itself")
            : Join({Decimal<wchar_t>(references),
                    references == 1 ? L" reference to it remains" : L" references to it remain"});
    return {Join({who(), L" kept ", fileName_, L" loaded after its release (", held,
                  L"): the next load of it takes this copy, for as long as the file is not replaced."}),
            EForeignLibrary::KeptLoaded};
}
