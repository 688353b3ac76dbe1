// One dealing with a foreign library, treated as a transaction on the host: what the host owns is
// noted before the library is loaded, put back after each piece of foreign code has run (its
// start-up, the call, its shutdown), and what could not be put right, or was refused, is said in
// one report. A library that leaves a thread running in its code keeps its transaction, which
// releases it later, the same way.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "Classes.h"
#include "DynamicLibrary.h"
#include "HostThread.h"
#include "HostWindows.h"
#include "SafeCall.h"

// What foreign code did that was not put right, or that the program refused: a sentence each.
class EForeignCode : public Exception {
public:
    explicit EForeignCode(std::vector<std::wstring> sentences);
    const std::vector<std::wstring> Sentences;
};

// The program's windows that a transaction guards, asked anew whenever a piece of its foreign
// code is about to run, and the window classes that they and the program's dialogs are made of.
struct THostWindowsSource {
    std::vector<HWND> (*Windows)();
    std::span<const wchar_t* const> Classes;
};

class TForeignTransaction {
public:
    // Notes the host and loads the library as TDynamicLibrary does, after releasing the copies
    // that earlier transactions held whose threads have ended. Where the loader hands back a copy
    // that is still loaded from before, and that copy is not the file that the search finds
    // now, it is not used: the report says so.
    TForeignTransaction(const wchar_t* fileName, THostWindowsSource host);
    // Finishes, as Finish does, without a report.
    ~TForeignTransaction();
    TForeignTransaction(const TForeignTransaction&) = delete;
    TForeignTransaction& operator=(const TForeignTransaction&) = delete;

    explicit operator bool() const { return bool(library_); }
    template <class Proc>
    Proc Procedure(const char* name) const
    {
        return library_ ? library_.Procedure<Proc>(name) : nullptr;
    }

    // Calls entry(a1, a2) under the guard (GuardedCall) and puts the host back. Nothing where the
    // call did not return as it should or left something that could not be put back: that is kept
    // for the report. 'function' names the entry in every report of this transaction.
    template <class R, class A1, class A2>
    std::optional<R> Call(const wchar_t* function, R(__cdecl* entry)(A1, A2), A1 a1, A2 a2)
    {
        function_ = function;
        entry_ = reinterpret_cast<const void*>(entry);
        std::optional<uint32_t> result = Call2(std::bit_cast<uint32_t>(a1), std::bit_cast<uint32_t>(a2));
        if (!result) return std::nullopt;
        return std::bit_cast<R>(*result);
    }

    // The text that the entry returned, copied under the guard; nothing where it cannot be
    // taken, which is kept for the report.
    std::optional<std::wstring> CopyText(const wchar_t* text);

    // Releases the library, or holds it, with this transaction, while a thread of the process
    // runs in its code; puts the host back; and throws what is to be reported (EForeignCode).
    // A request to close the program that was deferred meanwhile is carried out after it.
    void Finish();

    // Releases the held libraries whose threads have ended, each in its own transaction; their
    // reports are given, a sentence each. Done before each load, and by a timer of the program's
    // while any is held, between transactions.
    static std::vector<std::wstring> ReleaseFinished();

private:
    struct THeld {};
    TForeignTransaction(THeld, TForeignTransaction& from);
    std::optional<uint32_t> Call2(uint32_t a1, uint32_t a2);
    void Open();
    void Release();
    void Say(std::wstring sentence);
    std::wstring Who() const;
    void SayRequests();
    void PutBackThread();
    std::vector<HMODULE> CameWith();
    std::vector<std::pair<HMODULE, std::vector<TImageThread>>> ThreadsInWhatCame(bool alone);

    std::wstring fileName_;
    THostWindowsSource host_;
    std::wstring function_;
    const void* entry_ = nullptr;
    std::vector<std::wstring> report_;
    // Made before the library is loaded (Open, from library_'s initialiser): declared before it.
    std::vector<HMODULE> before_;  // the modules loaded before the library was
    std::vector<HMODULE> came_;    // those that came with it, not the system's, as last looked at
    std::optional<TForeignTransactionScope> open_;
    std::unique_ptr<THostWindows> windows_;
    std::optional<THostThreadState> thread_;
    TDynamicLibrary library_;
    bool loadedBefore_ = false;  // the loader handed back a copy that was loaded already
    bool finished_ = false;
};
