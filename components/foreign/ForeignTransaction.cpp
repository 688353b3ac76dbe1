#include "ForeignTransaction.h"

#include <utility>
#include <vector>

#include "Decimal.h"
#include "HostModules.h"
#include "Join.h"

namespace {

// Transactions that hold a library for threads that still run in its code, each with its own
// reference. Never released at the program's end, when the system ends those threads first: the
// list is never destroyed.
std::vector<std::unique_ptr<TForeignTransaction>>& Held()
{
    static auto* held = new std::vector<std::unique_ptr<TForeignTransaction>>;
    return *held;
}
UINT_PTR heldTimer = 0;
// Copies found still loaded after their release, with no reference of ours.
std::vector<HMODULE> kept;

bool Contains(const std::vector<HMODULE>& modules, HMODULE module)
{
    for (HMODULE m : modules)
        if (m == module) return true;
    return false;
}

// While libraries are held, a thread timer of ours looks every quarter of a second whether their
// threads have ended, so that each is released soon after; never inside another transaction.
void CALLBACK ReleaseFinishedLater(HWND, UINT, UINT_PTR, DWORD) noexcept
{
    if (ForeignTransactionOpen()) return;
    try {
        std::vector<std::wstring> report = TForeignTransaction::ReleaseFinished();
        if (!report.empty()) throw EForeignCode(std::move(report));
    } catch (...) {
        HandleCallbackException(nullptr);
    }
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

// "thread 36, started at 0x6BC01030; thread 40, executing in it"
std::wstring ThreadList(const std::vector<TImageThread>& threads)
{
    std::wstring text;
    for (size_t i = 0; i < threads.size(); ++i) {
        const TImageThread& t = threads[i];
        text.append(i ? L"; thread " : L"thread ").append(Decimal<wchar_t>(t.Id));
        if (t.Executing) text += L", executing in it";
        else
            text.append(L", started at ").append(Address(t.Start));
    }
    return text;
}

// "left a thread running in its code (thread 36, started at 0x6BC01030): Vostrel.dll stays
// loaded until it ends."
std::wstring ThreadReport(const std::wstring& fileName, const std::vector<TImageThread>& threads,
                          const std::wstring& inModule = {})
{
    const bool one = threads.size() == 1;
    return Join(
        {one ? L"left a thread" : Join({L"left ", Decimal<wchar_t>(threads.size()), L" threads"}),
         inModule.empty() ? L" running in its code (" : Join({L" running in the code of ", inModule, L" ("}),
         ThreadList(threads), L"): ", fileName, L" stays loaded until ", one ? L"it ends." : L"they end."});
}

}  // namespace

EForeignCode::EForeignCode(std::vector<std::wstring> sentences)
    : Exception([&] {
          std::wstring text;
          for (const auto& s : sentences) text.append(text.empty() ? L"" : L"\n").append(s);
          return text;
      }()),
      Sentences(std::move(sentences))
{
}

TForeignTransaction::TForeignTransaction(const wchar_t* fileName, THostWindowsSource host)
    : fileName_(fileName), host_(host), report_(ReleaseFinished()), library_((Open(), fileName))
{
    if (!library_) return;
    // The loader hands back a copy of that name that is loaded already, wherever it came from
    // (asking it by name beforehand would search the folders again).
    const HMODULE module = library_.Handle();
    const uint32_t references = ModuleReferences(module);
    loadedBefore_ = Contains(kept, module) || (references > 1 && references != PinnedModule);
    for (const auto& held : Held()) loadedBefore_ = loadedBefore_ || held->library_.Handle() == module;
    if (!loadedBefore_) return;
    std::wstring file = SearchedFile(fileName_);
    if (IsMappedFrom(module, file.c_str())) return;
    library_.Free();
    Say(Join({fileName_, L" is still loaded from before, and that copy is not the file ", file,
              L": the old copy is not called."}));
}

// A held library's transaction: the reference and the names, without the click's scopes.
TForeignTransaction::TForeignTransaction(THeld, TForeignTransaction& from)
    : fileName_(from.fileName_),
      host_(from.host_),
      function_(from.function_),
      before_(from.before_),
      came_(from.came_),
      library_(from.library_.Detach()),
      loadedBefore_(true)  // its threads were reported with the click
{
}

// The modules that came in with the library (it loaded them, or they came with its own
// imports), other than the system's: watched as the library is.
std::vector<HMODULE> TForeignTransaction::CameWith()
{
    std::vector<HMODULE> came;
    for (HMODULE m : LoadedModules())
        if (m != library_.Handle() && m != GetModuleHandleW(nullptr) && !Contains(before_, m) &&
            !IsSystemModule(m))
            came.push_back(m);
    return came;
}

// The threads that run in the library's code or in that of a module that came with it.
std::vector<std::pair<HMODULE, std::vector<TImageThread>>> TForeignTransaction::ThreadsInWhatCame(bool alone)
{
    std::vector<std::pair<HMODULE, std::vector<TImageThread>>> found;
    came_ = CameWith();
    if (alone) return found;
    if (auto threads = ThreadsInImage(library_.Handle()); !threads.empty())
        found.emplace_back(library_.Handle(), threads);
    for (HMODULE m : came_)
        if (auto threads = ThreadsInImage(m); !threads.empty()) found.emplace_back(m, threads);
    return found;
}

TForeignTransaction::~TForeignTransaction()
{
    if (finished_) return;
    try {
        Finish();
    } catch (...) {
        // What could be put right is; the report goes with the exception that is on its way.
        // Where the release itself failed (out of memory while looking for threads in the
        // library's code), the library stays loaded, which is safe.
        library_.Detach();
    }
}

void TForeignTransaction::Open()
{
    PrepareThreadLook();
    if (before_.empty()) before_ = LoadedModules();
    open_.emplace();
    windows_ = std::make_unique<THostWindows>(host_.Windows(), host_.Classes);
    thread_.emplace();
}

void TForeignTransaction::PutBackThread()
{
    if (std::wstring failed = thread_->PutBack(); !failed.empty())
        Say(Join({Who(), failed, L", which could not be put back."}));
}

std::wstring TForeignTransaction::Who() const
{
    if (function_.empty()) return Join({L"The start-up or shutdown of ", fileName_});
    return Join({function_, L" in ", fileName_});
}

void TForeignTransaction::Say(std::wstring sentence)
{
    report_.push_back(std::move(sentence));
}

std::optional<uint32_t> TForeignTransaction::Call2(uint32_t a1, uint32_t a2)
{
    std::optional<uint32_t> result;
    try {
        result = GuardedCall2(function_.c_str(), entry_, a1, a2);
    } catch (const Exception& e) {
        Say(e.Message());
    }
    try {
        windows_->PutBack(Who().c_str(), nullptr, false);
    } catch (const EHostWindows& e) {
        Say(e.Message());
        result.reset();
    }
    return result;
}

std::optional<std::wstring> TForeignTransaction::CopyText(const wchar_t* text)
{
    try {
        return GuardedCopyText(function_.c_str(), entry_, text);
    } catch (const EReturnedText& e) {
        Say(e.Message());
        return std::nullopt;
    }
}

// What foreign code asked of the program that was not acted on, in one sentence.
// host: `WM_CLOSE` sent or posted to Form1, `WM_QUIT`, `DestroyWindow` of Form1 or Button1, while its
// code runs | not acted on, and said in the click's report | in-process
void TForeignTransaction::SayRequests()
{
    std::vector<std::wstring> requests = TakeForeignRequests();
    if (requests.empty()) return;
    std::wstring text = Who();
    for (size_t i = 0; i < requests.size(); ++i)
        text.append(i == 0 ? L" " : i + 1 == requests.size() ? L" and " : L", ").append(requests[i]);
    text += requests.size() == 1 ? L", which was not acted on." : L", which were not acted on.";
    Say(std::move(text));
}

void TForeignTransaction::Finish()
{
    finished_ = true;
    if (!open_) Open();  // a held library's release, in a transaction of its own
    Release();
    try {
        windows_->PutBack(Who().c_str(), nullptr);
    } catch (const EHostWindows& e) {
        Say(e.Message());
    }
    windows_.reset();
    PutBackThread();
    thread_.reset();
    SayRequests();
    for (auto& sentence : TakeReportSentences()) Say(std::move(sentence));
    open_.reset();  // a deferred request to close is carried out from here
    if (!report_.empty()) throw EForeignCode(std::exchange(report_, {}));
}

// Releases the library, or holds it in a transaction of its own for threads that run in its code.
void TForeignTransaction::Release()
{
    const HMODULE module = library_.Handle();
    if (!module) return;

    // Unmapping the code under a running thread would crash it. Any thread found there holds the
    // library, whatever the loader's count says; the count only tells whether the thread took a
    // reference of its own (and lets it go with FreeLibraryAndExitThread), which needs no report.
    // host: a thread running in its code, or in that of a module that came in with it | the library and
    // the module held until it ends, then released in a transaction of their own; the report names the
    // thread | one round trip when no other thread is there
    const std::vector<DWORD> before = OtherThreads();  // mostly none: one call into the system
    const auto running = ThreadsInWhatCame(before.empty());
    if (!running.empty()) {
        if (!loadedBefore_ && ModuleReferences(module) <= 1)
            for (const auto& [image, threads] : running)
                Say(Join({Who(), L" ",
                          image == module ? ThreadReport(fileName_, threads)
                                          : ThreadReport(fileName_, threads, ModuleFileName(image))}));
        auto held = std::unique_ptr<TForeignTransaction>(new TForeignTransaction(THeld{}, *this));
        Held().push_back(std::move(held));
        if (!heldTimer) heldTimer = SetOwnTimer(nullptr, 0, 250, ReleaseFinishedLater);
        return;
    }

    // The shutdown runs with the loader's lock held, so that a thread that it starts cannot begin
    // before it is looked for: once the release returns, its code is gone.
    // host: a thread started in its shutdown | ended as it begins, before its code could run (the loader's
    // lock holds it back until then); the report names it | one round trip when no other thread is there
    const DWORD size = ImageSize(module);
    std::vector<TImageThread> orphans;
    std::optional<TEndingThreads> ending;
    {
        TLoaderLock lock;
        library_.Free();
        orphans = ThreadsStartedIn(module, size, before);
        // As it begins, a thread runs the start-up of every library loaded for it.
        bool foreignStays = !Held().empty() || !kept.empty() || IsModuleMapped(module);
        for (HMODULE m : came_) foreignStays = foreignStays || (IsModuleMapped(m) && !IsSystemModule(m));
        ending.emplace(orphans, foreignStays);
    }
    ending->Wait();
    if (!orphans.empty())
        Say(Join({Who(), L" started ", orphans.size() == 1 ? L"a thread" : L"threads", L" in its shutdown (",
                  ThreadList(orphans), L"), which ", orphans.size() == 1 ? L"was" : L"were", L" ended before ",
                  orphans.size() == 1 ? L"it" : L"they", L" could run: its code had gone with the library."}));

    // What came with it and stays: its own doing, which the next click does not see as new.
    // host: a module that came in with it, left loaded | the report names it | in-process
    for (HMODULE m : came_)
        if (IsModuleMapped(m) && !IsSystemModule(m))
            Say(Join({Who(), L" left ", ModuleFileName(m), L" loaded after the release of ", fileName_, L"."}));

    // host: itself, kept loaded after its release | the report; the next load of the same file takes that
    // copy | in-process
    if (!IsModuleMapped(module)) return;
    if (!Contains(kept, module)) kept.push_back(module);
    if (loadedBefore_) return;
    const uint32_t references = ModuleReferences(module);
    const std::wstring held =
        references == PinnedModule
            ? std::wstring(L"it pinned itself")
            : Join({Decimal<wchar_t>(references),
                    references == 1 ? L" reference to it remains" : L" references to it remain"});
    Say(Join({Who(), L" kept ", fileName_, L" loaded after its release (", held,
              L"): the next load of it takes this copy, for as long as the file is not replaced."}));
}

std::vector<std::wstring> TForeignTransaction::ReleaseFinished()
{
    std::erase_if(kept, [](HMODULE module) { return !IsModuleMapped(module); });
    std::vector<std::wstring> report;
    auto& held = Held();
    for (size_t i = 0; i < held.size();) {
        if (!held[i]->ThreadsInWhatCame(false).empty()) {
            ++i;
            continue;
        }
        std::unique_ptr<TForeignTransaction> transaction = std::move(held[i]);
        held.erase(held.begin() + ptrdiff_t(i));
        try {
            transaction->Finish();
        } catch (const EForeignCode& e) {
            report.insert(report.end(), e.Sentences.begin(), e.Sentences.end());
        }
    }
    if (held.empty() && heldTimer) {
        KillOwnTimer(nullptr, heldTimer);
        heldTimer = 0;
    }
    return report;
}
