// What foreign code may do to the program's windows, treated as a transaction: the program's
// windows and the window classes it uses are noted before a foreign library is loaded, guarded
// while its code runs, and put back before it is released.
#pragma once

#include <windows.h>

#include <array>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Classes.h"

// A region of a window's, deleted when it goes.
struct TRegionDelete {
    void operator()(HRGN region) const { DeleteObject(region); }
};
using TRegion = std::unique_ptr<std::remove_pointer_t<HRGN>, TRegionDelete>;

// What foreign code did to the program's windows that could not be put right.
class EHostWindows : public Exception {
public:
    using Exception::Exception;
};

// A timer with a callback that the program sets itself, which is let fire, and set again after
// foreign code has run (which may have set a timer of the same window and identifier, replacing
// its procedure); and killing it. SetOwnTimer gives what SetTimer gives.
UINT_PTR SetOwnTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC procedure);
void KillOwnTimer(HWND window, UINT_PTR id) noexcept;
void PutBackOwnTimers() noexcept;

class THostWindows {
public:
    // Notes the state of 'windows' (the program's: a form and the controls on it) and of the
    // window classes named in 'classNames' as the program's own module finds them. While this
    // lives, on this thread and while foreign code runs (ForeignCodeRunning):
    // - no window that foreign code did not make can be destroyed;
    // - every window that foreign code makes is noted, for PutBack to destroy.
    // From the first one on, a timer with a callback is killed when it fires outside foreign
    // code, in every message loop of the thread, unless the program said it is its own
    // (OwnTimer): a library's would run in released code.
    THostWindows(const std::vector<HWND>& windows, std::span<const wchar_t* const> classNames);
    // Puts back once more, after the release, and reports nothing.
    ~THostWindows();
    THostWindows(const THostWindows&) = delete;
    THostWindows& operator=(const THostWindows&) = delete;

    // Puts back what foreign code changed, before anything of the program's runs on: each
    // window's procedure, user data, identifier, style and extended style, parent or owner,
    // place and size, enabled state, visibility and text; each class's procedure, and a class
    // registered since under one of the names; the program's own timers; destroys the windows
    // that foreign code made of its own classes or procedures; and takes off the queue the
    // requests to close or quit that are posted (foreign code's noted, others' deferred:
    // ForeignCode.h). Throws EHostWindows naming function (in the module that holds entry) for
    // what could not be put back. Without takeOffRequests the queue is left to the hook, which
    // takes them as a loop of the thread meets them (after a call, before the release, where
    // looking costs a round trip to the window manager).
    void PutBack(const wchar_t* function, const void* entry, bool takeOffRequests = true);

    // For the thread's hooks.
    bool RefusesToDestroy(HWND window);
    bool Made(HWND window);
    // A request to close one of the windows taken off the queue, deferred or refused; the user's
    // asking to close inside foreign code's own loop, deferred. The message is WM_NULL then.
    bool TakeRequestToClose(MSG& message);

    // The fields of a window and of its class that are read and written alike (HostWindows.cpp).
    static constexpr size_t FieldCount = 14;

private:
    struct TWindowState {
        HWND Window = nullptr;
        std::array<LONG_PTR, FieldCount> Fields{};
        HWND Parent = nullptr;  // the parent of a child window, the owner of a top-level one
        LONG Style = 0, ExStyle = 0;
        RECT Place{};  // in the parent's client area; a top-level window's on the screen
        RECT Client{};
        std::wstring Text;
        TRegion Region;                    // none: the whole window, as the program has its windows
        std::vector<UINT_PTR> SystemMenu;  // a top-level window's: its handle, each item's identifier and state
    };
    struct TClassState {
        const wchar_t* Name = nullptr;
        ATOM Atom = 0;
        HINSTANCE Instance = nullptr;
        WNDPROC Procedure = nullptr;
        std::array<LONG_PTR, 7> Fields{};  // as ClassFieldIndex names them, the procedure first
    };
    static const std::array<int, 7> ClassFieldIndex;
    static const std::array<const wchar_t*, 7> ClassFieldNames;
    static TWindowState Read(HWND window);
    const TWindowState* Noted(HWND window) const;
    static TClassState Read(const wchar_t* name);
    void PutBackParents();
    void PutBack(const TWindowState& was, bool touched, bool restacked, std::wstring& failed);
    void PutBack(const TClassState& was, std::wstring& failed);
    bool SetClassFields(const TClassState& was, const TClassState& now);
    void DestroyMade(std::wstring& failed);
    void TakeOffRequestsToClose();
    std::wstring PutBackAll(bool takeOffRequests);

    std::vector<TWindowState> windows_;
    std::vector<TClassState> classes_;
    std::vector<HWND> made_;       // by foreign code, while this lived
    bool neutralising_ = false;    // windows made now get the default procedure at once
    THostWindows* previous_;       // the thread's one before this, if they nest
    unsigned putBackAfter_ = ~0u;  // the foreign code's run after which all was last put back
};
