#include "HostThread.h"

#include <iterator>

#include "Join.h"

namespace {

// An item whose value is one word, read and written back alike. 'Once' items are noted once per
// process; the others each time a state is noted.
struct TStateItem {
    const wchar_t* What;  // in a report: "changed the thread's priority"
    LONG_PTR (*Read)();
    bool (*Write)(LONG_PTR);
};

template <class Proc>
Proc Kernel32(const char* name)
{
    return reinterpret_cast<Proc>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name)));
}
template <class Proc>
Proc User32(const char* name)
{
    return reinterpret_cast<Proc>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

// Calls that not every system has: looked up once (GetErrorMode is there from Vista on,
// the thread's DPI awareness from Windows 10 1607 on).
struct TLater {
    UINT(WINAPI* GetErrorMode)() = Kernel32<UINT(WINAPI*)()>("GetErrorMode");
    void*(WINAPI* GetDpiContext)() = User32<void*(WINAPI*)()>("GetThreadDpiAwarenessContext");
    void*(WINAPI* SetDpiContext)(void*) = User32<void*(WINAPI*)(void*)>("SetThreadDpiAwarenessContext");
};
const TLater& Later()
{
    static const TLater later;
    return later;
}

// The cursor's display count, which only ShowCursor tells, by changing it and back.
LONG_PTR CursorCount()
{
    const int count = ShowCursor(TRUE) - 1;
    ShowCursor(FALSE);
    return count;
}

const TStateItem Items[] = {
    // host: the thread's priority | put back | a round trip
    {L"the thread's priority", [] { return LONG_PTR(GetThreadPriority(GetCurrentThread())); },
     [](LONG_PTR v) { return SetThreadPriority(GetCurrentThread(), int(v)) != FALSE; }},
    // host: the process's priority class | put back | a round trip
    {L"the process's priority class", [] { return LONG_PTR(GetPriorityClass(GetCurrentProcess())); },
     [](LONG_PTR v) { return SetPriorityClass(GetCurrentProcess(), DWORD(v)) != FALSE; }},
    // host: the thread's error mode | put back | in-process
    {L"the thread's error mode", [] { return LONG_PTR(GetThreadErrorMode()); },
     [](LONG_PTR v) { return SetThreadErrorMode(DWORD(v), nullptr) != FALSE; }},
    // host: the process's error mode | put back | in-process
    {L"the process's error mode", [] { return LONG_PTR(Later().GetErrorMode ? Later().GetErrorMode() : 0); },
     [](LONG_PTR v) {
         SetErrorMode(UINT(v));
         return true;
     }},
    // host: the thread's locale | put back | in-process
    {L"the thread's locale", [] { return LONG_PTR(GetThreadLocale()); },
     [](LONG_PTR v) { return SetThreadLocale(LCID(v)) != FALSE; }},
    // host: the keyboard layout | put back | in-process
    {L"the keyboard layout", [] { return reinterpret_cast<LONG_PTR>(GetKeyboardLayout(0)); },
     [](LONG_PTR v) { return ActivateKeyboardLayout(reinterpret_cast<HKL>(v), 0) != nullptr; }},
    // host: the thread's DPI awareness, where the system has one | put back | in-process
    {L"the thread's DPI awareness",
     [] { return reinterpret_cast<LONG_PTR>(Later().GetDpiContext ? Later().GetDpiContext() : nullptr); },
     [](LONG_PTR v) { return Later().SetDpiContext && Later().SetDpiContext(reinterpret_cast<void*>(v)); }},
};

// The items noted once: the program does not change them.
struct TNoted {
    LONG_PTR Values[std::size(Items)];
    LONG_PTR Cursor;
    std::wstring Folder;
};

std::wstring CurrentFolder()
{
    std::wstring folder(MAX_PATH, L'\0');
    DWORD n = GetCurrentDirectoryW(DWORD(folder.size()), folder.data());
    if (n >= folder.size()) {
        folder.resize(n);
        n = GetCurrentDirectoryW(DWORD(folder.size()), folder.data());
    }
    folder.resize(n < folder.size() ? n : 0);
    return folder;
}

const TNoted& Noted()
{
    static const TNoted noted = [] {
        TNoted n{};
        for (size_t i = 0; i < std::size(Items); ++i) n.Values[i] = Items[i].Read();
        n.Cursor = CursorCount();
        n.Folder = CurrentFolder();
        return n;
    }();
    return noted;
}

void Failed(std::wstring& failed, std::initializer_list<std::wstring_view> what)
{
    failed += failed.empty() ? L" " : L", ";
    for (std::wstring_view part : what) failed += part;
}

bool operator==(const RECT& a, const RECT& b)
{
    return EqualRect(&a, &b) != FALSE;
}

}  // namespace

THostThreadState::THostThreadState()
{
    Noted();
    GetClipCursor(&clip_);
}

std::wstring THostThreadState::PutBack()
{
    std::wstring failed;
    const TNoted& noted = Noted();
    for (size_t i = 0; i < std::size(Items); ++i) {
        const TStateItem& item = Items[i];
        if (item.Read() == noted.Values[i]) continue;
        if (!item.Write(noted.Values[i]) || item.Read() != noted.Values[i])
            Failed(failed, {L"changed ", item.What});
    }

    // The cursor's display count, which a look changes and sets back (GetCursorInfo would ask the
    // display where the pointer is, several times as costly under Wine).
    // host: the cursor's display count (`ShowCursor`) | put back to what it was | two round trips
    LONG_PTR count = CursorCount();
    for (int i = 0; i < 256 && count != noted.Cursor; ++i) count = ShowCursor(count < noted.Cursor);
    if (count != noted.Cursor) Failed(failed, {L"changed the cursor's display count"});

    // A mouse capture left on one of the thread's windows: no other window would get the mouse.
    // host: a mouse capture | released | a round trip
    if (GetCapture()) ReleaseCapture();

    // The cursor's clip is the whole system's: what it was before the call.
    // host: the cursor's clip, the whole system's | put back to what it was before the call | two round trips
    if (RECT clip{}; GetClipCursor(&clip) && !(clip == clip_)) ClipCursor(&clip_);

    // host: the current folder | put back | in-process
    if (CurrentFolder() != noted.Folder && !SetCurrentDirectoryW(noted.Folder.c_str()))
        Failed(failed, {L"changed the current folder to ", CurrentFolder()});
    // The clipboard, left open on this thread: no other program could open it.
    // host: the clipboard, left open | closed, so that other programs can open it | a round trip
    CloseClipboard();
    return failed;
}
