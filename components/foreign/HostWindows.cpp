#include "HostWindows.h"

#include <algorithm>
#include <iterator>

#include "Decimal.h"
#include "ForeignCode.h"
#include "HostModules.h"
#include "Join.h"
#include "SafeCall.h"

namespace {

LRESULT CALLBACK ShapingHook(int code, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK MessageHook(int code, WPARAM wParam, LPARAM lParam);

// The two hooks of the thread that makes transactions, set when its first one begins and kept
// while the program runs: setting and removing a hook costs a round trip to the window manager
// each time (some 20 µs under Wine), and neither hook does anything outside a transaction but
// pass the call on (the timers' excepted).
struct TThreadHooks {
    DWORD Thread = GetCurrentThreadId();
    HHOOK Shaping = SetWindowsHookExW(WH_CBT, ShapingHook, nullptr, Thread);          // windows made, destroyed
    HHOOK Messages = SetWindowsHookExW(WH_GETMESSAGE, MessageHook, nullptr, Thread);  // timers firing
    THostWindows* Active = nullptr;

    TThreadHooks() = default;
    ~TThreadHooks()
    {
        if (Shaping) UnhookWindowsHookEx(Shaping);
        if (Messages) UnhookWindowsHookEx(Messages);
    }
    TThreadHooks(const TThreadHooks&) = delete;
    TThreadHooks& operator=(const TThreadHooks&) = delete;
};

TThreadHooks*& Hooks()
{
    static TThreadHooks* hooks = nullptr;
    return hooks;
}

// The hooks, set on first use: on one thread only, the one that the program's windows belong to.
TThreadHooks& HookThisThread()
{
    static TThreadHooks hooks;
    if (!hooks.Shaping || !hooks.Messages) throw EOSError(L"SetWindowsHookExW");
    if (hooks.Thread != GetCurrentThreadId())
        throw Exception(L"Foreign code is guarded on one thread only, the one that first called it.");
    Hooks() = &hooks;
    return hooks;
}

// Inside a hook: the transaction going on, if any, on the hooks' own thread.
THostWindows* Active() noexcept
{
    TThreadHooks* hooks = Hooks();
    return hooks && hooks->Thread == GetCurrentThreadId() ? hooks->Active : nullptr;
}

// A window being made is noted, and one being destroyed may be refused (a non-zero answer).
LRESULT CALLBACK ShapingHook(int code, WPARAM wParam, LPARAM lParam)
{
    if (THostWindows* active = Active()) {
        auto* window = reinterpret_cast<HWND>(wParam);
        if (ForeignCodeRunning()) NoteHostTouched();
        if (code == HCBT_CREATEWND && !active->Made(window)) return 1;
        if (code == HCBT_DESTROYWND && active->RefusesToDestroy(window)) return 1;
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// The program's own timers with a callback, by window and identifier: a handful at most. Set
// again after foreign code has run, which may have replaced their procedure with its own.
struct TOwnTimer {
    HWND Window;
    UINT_PTR Id;
    UINT Elapse;
    TIMERPROC Procedure;
};
std::vector<TOwnTimer> OwnTimers;

bool IsOwnTimer(HWND window, UINT_PTR id) noexcept
{
    return std::any_of(OwnTimers.begin(), OwnTimers.end(),
                       [&](const TOwnTimer& t) { return t.Window == window && t.Id == id; });
}

// Whether a message taken off the queue inside foreign code's own message loop is the user's
// asking one of the program's windows to close: the close box, Alt+F4, the system menu or the
// taskbar's Close (a posted SC_CLOSE). Foreign code posting the same cannot be told from it.
bool IsUsersCloseGesture(const MSG& m)
{
    switch (m.message) {
    case WM_SYSCOMMAND:
        return (m.wParam & 0xFFF0) == SC_CLOSE;
    case WM_NCLBUTTONDOWN:
        return m.wParam == HTCLOSE;
    case WM_SYSKEYDOWN:
        return m.wParam == VK_F4 && (m.lParam & (1 << 29));  // with Alt held
    }
    return false;
}

// Another's timer with a callback, firing outside foreign code, is killed and its message dropped
// before any loop dispatches it. While a transaction is open, a request to close one of the
// program's windows taken off the queue is dropped too, and deferred or refused
// (AttributePostedCloseRequest); so is the user's asking to close inside foreign code's own loop.
LRESULT CALLBACK MessageHook(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HC_ACTION) {
        auto* message = reinterpret_cast<MSG*>(lParam);
        if (message->message == WM_TIMER && message->lParam && !ForeignCodeRunning() &&
            !IsOwnTimer(message->hwnd, message->wParam)) {
            KillTimer(message->hwnd, message->wParam);
            message->message = WM_NULL;
        } else if (THostWindows* active = Active(); active && wParam == PM_REMOVE) {
            active->TakeRequestToClose(*message);
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

bool IsChildWindow(HWND window)
{
    return (GetWindowLongW(window, GWL_STYLE) & WS_CHILD) != 0;
}

HWND ParentOrOwner(HWND window)
{
    return IsChildWindow(window) ? GetParent(window) : GetWindow(window, GW_OWNER);
}

RECT PlaceOf(HWND window, HWND parent)
{
    RECT r{};
    GetWindowRect(window, &r);
    if (parent && IsChildWindow(window)) MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// The window's text as the system keeps it, without a message to its procedure.
std::wstring TextOf(HWND window)
{
    std::wstring text(64, L'\0');
    for (;;) {
        int n = InternalGetWindowText(window, text.data(), int(text.size()));
        if (n + 1 < int(text.size())) {
            text.resize(size_t(n));
            return text;
        }
        text.resize(text.size() * 4);
    }
}

// Adds a clause, given in parts, to what could not be put back.
void Failed(std::wstring& failed, std::initializer_list<std::wstring_view> what)
{
    failed += failed.empty() ? L" " : L", ";
    for (std::wstring_view part : what) failed += part;
}

bool operator==(const RECT& a, const RECT& b)
{
    return EqualRect(&a, &b) != FALSE;
}

// A field of a window, or of its class read through it, that foreign code may change and that is
// read and written back alike: one row each, put back in this order. The procedures come first:
// what follows sends the window messages.
enum class TFieldOf { Any, TopLevel, Child };
struct TWindowField {
    const wchar_t* What;  // in a report: "changed the font of the window "Button1""
    LONG_PTR (*Read)(HWND);
    void (*Write)(HWND, LONG_PTR);
    TFieldOf Of = TFieldOf::Any;
};

template <int Index>
LONG_PTR WindowLong(HWND w)
{
    return GetWindowLongPtrW(w, Index);
}
template <int Index>
void SetWindowLongTo(HWND w, LONG_PTR value)
{
    SetWindowLongPtrW(w, Index, value);
}
template <int Index>
LONG_PTR ClassLong(HWND w)
{
    return LONG_PTR(GetClassLongPtrW(w, Index));
}
template <int Index>
void SetClassLongTo(HWND w, LONG_PTR value)
{
    SetClassLongPtrW(w, Index, value);
}
LONG_PTR FontOf(HWND w)
{
    return SendMessageW(w, WM_GETFONT, 0, 0);
}
void SetFontTo(HWND w, LONG_PTR font)
{
    SendMessageW(w, WM_SETFONT, WPARAM(font), TRUE);
}
template <WPARAM Which>
LONG_PTR IconOf(HWND w)
{
    return SendMessageW(w, WM_GETICON, Which, 0);
}
template <WPARAM Which>
void SetIconTo(HWND w, LONG_PTR icon)
{
    SendMessageW(w, WM_SETICON, Which, icon);
}
LONG_PTR MenuOf(HWND w)
{
    return LONG_PTR(GetMenu(w));
}
void SetMenuTo(HWND w, LONG_PTR menu)
{
    SetMenu(w, reinterpret_cast<HMENU>(menu));
}

const TWindowField WindowFields[] = {
    // host: a window procedure of Form1 or Button1 | put back first, before anything sends them a message |
    // in-process
    {L"the procedure", WindowLong<GWLP_WNDPROC>, SetWindowLongTo<GWLP_WNDPROC>},
    // host: the class procedure of Form1's or Button1's class | put back through the window | in-process
    {L"the class procedure", ClassLong<GCLP_WNDPROC>, SetClassLongTo<GCLP_WNDPROC>},
    // host: `GWLP_USERDATA` | put back; Kestova binds its windows in a table of its own | in-process
    {L"the user data", WindowLong<GWLP_USERDATA>, SetWindowLongTo<GWLP_USERDATA>},
    // host: Button1's identifier | put back | in-process
    {L"the identifier", WindowLong<GWLP_ID>, SetWindowLongTo<GWLP_ID>, TFieldOf::Child},
    // host: the background brush of Form1's or Button1's class | put back through the window | in-process
    {L"the class's background brush", ClassLong<GCLP_HBRBACKGROUND>, SetClassLongTo<GCLP_HBRBACKGROUND>},
    // host: the cursor of Form1's or Button1's class | put back | in-process
    {L"the class's cursor", ClassLong<GCLP_HCURSOR>, SetClassLongTo<GCLP_HCURSOR>},
    // host: the icon of Form1's or Button1's class | put back | in-process
    {L"the class's icon", ClassLong<GCLP_HICON>, SetClassLongTo<GCLP_HICON>},
    // host: the small icon of Form1's or Button1's class | put back | in-process
    {L"the class's small icon", ClassLong<GCLP_HICONSM>, SetClassLongTo<GCLP_HICONSM>},
    // host: the style of Form1's or Button1's class | put back | in-process
    {L"the class's style", ClassLong<GCL_STYLE>, SetClassLongTo<GCL_STYLE>},
    // host: the menu name of Form1's or Button1's class | put back | in-process
    {L"the class's menu", ClassLong<GCLP_MENUNAME>, SetClassLongTo<GCLP_MENUNAME>},
    // host: the font of Form1 or Button1 (`WM_SETFONT`) | put back | in-process (a message to Kestova's own
    // procedure)
    {L"the font", FontOf, SetFontTo},
    // host: Form1's icon (`WM_SETICON`) | put back | in-process
    {L"the icon", IconOf<ICON_BIG>, SetIconTo<ICON_BIG>, TFieldOf::TopLevel},
    // host: Form1's small icon | put back | in-process
    {L"the small icon", IconOf<ICON_SMALL>, SetIconTo<ICON_SMALL>, TFieldOf::TopLevel},
    // host: a menu bar on Form1 | taken off; the frame and client area worked out again | in-process
    {L"the menu bar", MenuOf, SetMenuTo, TFieldOf::TopLevel},
};
static_assert(std::size(WindowFields) == THostWindows::FieldCount);

}  // namespace

// The fields of a class noted by its name, in the order of TClassState::Fields.
const std::array<int, 7> THostWindows::ClassFieldIndex = {
    GCLP_WNDPROC, GCLP_HBRBACKGROUND, GCLP_HCURSOR, GCLP_HICON, GCLP_HICONSM, GCL_STYLE, GCLP_MENUNAME};
const std::array<const wchar_t*, 7> THostWindows::ClassFieldNames = {
    L"the procedure", L"the background brush", L"the cursor", L"the icon", L"the small icon", L"the style",
    L"the menu"};

namespace {

bool Applies(const TWindowField& field, bool child)
{
    return field.Of == TFieldOf::Any || (field.Of == TFieldOf::Child) == child;
}

// A window's region, as a copy of its own, or none. The program gives its windows none: that is
// what is put back, without a look that costs a round trip to the window manager each time.
TRegion RegionOf(HWND window)
{
    TRegion region(CreateRectRgn(0, 0, 0, 0));
    if (!region || GetWindowRgn(window, region.get()) == ERROR) region.reset();
    return region;
}

// The window's system menu as it stands, item by item: its handle, and each item's identifier
// and state. A look in the process's own menus.
std::vector<UINT_PTR> SystemMenuOf(HWND window)
{
    std::vector<UINT_PTR> items;
    MENUBARINFO info{sizeof info};
    if (!GetMenuBarInfo(window, OBJID_SYSMENU, 0, &info) || !info.hMenu) return items;
    items.push_back(reinterpret_cast<UINT_PTR>(info.hMenu));
    for (int i = 0, n = GetMenuItemCount(info.hMenu); i < n; ++i) {
        items.push_back(GetMenuItemID(info.hMenu, i));
        items.push_back(GetMenuState(info.hMenu, UINT(i), MF_BYPOSITION));
    }
    return items;
}

bool SameRegion(HRGN a, HRGN b)
{
    return a == b || (a && b && EqualRgn(a, b));
}

// Style bits that only their own calls set as they should.
constexpr LONG StateStyles = WS_VISIBLE | WS_DISABLED | WS_MINIMIZE | WS_MAXIMIZE;

}  // namespace

UINT_PTR SetOwnTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC procedure)
{
    const UINT_PTR set = SetTimer(window, id, elapse, procedure);
    if (set) OwnTimers.push_back({window, window ? id : set, elapse, procedure});
    return set;
}

void KillOwnTimer(HWND window, UINT_PTR id) noexcept
{
    KillTimer(window, id);
    std::erase_if(OwnTimers, [&](const TOwnTimer& t) { return t.Window == window && t.Id == id; });
}

void PutBackOwnTimers() noexcept
{
    for (const TOwnTimer& t : OwnTimers) SetTimer(t.Window, t.Id, t.Elapse, t.Procedure);
}

THostWindows::THostWindows(const std::vector<HWND>& windows, std::span<const wchar_t* const> classNames)
{
    TThreadHooks& hooks = HookThisThread();
    windows_.reserve(windows.size());
    for (HWND window : windows) windows_.push_back(Read(window));
    classes_.reserve(classNames.size());
    for (const wchar_t* name : classNames) classes_.push_back(Read(name));
    previous_ = hooks.Active;
    hooks.Active = this;
}

THostWindows::~THostWindows()
{
    try {
        if (ForeignCodeRuns() != putBackAfter_) PutBackAll(true);
    } catch (...) {
        // Nothing more can be done here; PutBack reports what it can.
    }
    TThreadHooks* hooks = Hooks();
    assert(hooks && hooks->Active == this && "a transaction ends on its own thread, the latest first");
    hooks->Active = previous_;
}

THostWindows::TWindowState THostWindows::Read(HWND window)
{
    TWindowState s;
    s.Window = window;
    const bool child = IsChildWindow(window);
    for (size_t i = 0; i < FieldCount; ++i)
        if (Applies(WindowFields[i], child)) s.Fields[i] = WindowFields[i].Read(window);
    s.Style = GetWindowLongW(window, GWL_STYLE);
    s.ExStyle = GetWindowLongW(window, GWL_EXSTYLE);
    s.Parent = ParentOrOwner(window);
    s.Place = PlaceOf(window, s.Parent);
    GetClientRect(window, &s.Client);
    s.Text = TextOf(window);
    if (!child) s.SystemMenu = SystemMenuOf(window);
    return s;
}

THostWindows::TClassState THostWindows::Read(const wchar_t* name)
{
    TClassState s;
    s.Name = name;
    WNDCLASSEXW wc{sizeof wc};
    s.Atom = ATOM(GetClassInfoExW(GetModuleHandleW(nullptr), name, &wc));
    if (s.Atom) {
        s.Instance = wc.hInstance;
        s.Procedure = wc.lpfnWndProc;
        s.Fields = {LONG_PTR(wc.lpfnWndProc), LONG_PTR(wc.hbrBackground), LONG_PTR(wc.hCursor),
                    LONG_PTR(wc.hIcon),       LONG_PTR(wc.hIconSm),       LONG_PTR(wc.style),
                    LONG_PTR(wc.lpszMenuName)};
    }
    return s;
}

bool THostWindows::Made(HWND window)
{
    if (neutralising_) SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(DefWindowProcW));
    if (!ForeignCodeRunning()) return true;
    try {
        made_.push_back(window);
        return true;
    } catch (...) {
        return false;  // a window that could not be noted is not made
    }
}

bool THostWindows::RefusesToDestroy(HWND window)
{
    if (!ForeignCodeRunning()) return false;
    if (std::find(made_.begin(), made_.end(), window) == made_.end()) {
        if (const TWindowState* was = Noted(window))
            NoteForeignRequest(Join({L"called DestroyWindow on the window \"", was->Text, L"\""}));
        return true;
    }
    // One of its own, which may have been made to hold one of ours, which would go with it.
    PutBackParents();
    return false;
}

void THostWindows::PutBackParents()
{
    for (const auto& was : windows_) {
        if (!IsWindow(was.Window) || ParentOrOwner(was.Window) == was.Parent) continue;
        if (IsChildWindow(was.Window)) SetParent(was.Window, was.Parent);
        else
            SetWindowLongPtrW(was.Window, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(was.Parent));
    }
}

void THostWindows::PutBack(const TWindowState& was, bool touched, bool restacked, std::wstring& failed)
{
    HWND w = was.Window;
    if (!IsWindow(w)) return;  // the program's own code destroyed it since
    const bool child = IsChildWindow(w);
    for (size_t i = 0; i < FieldCount; ++i)
        if (const TWindowField& f = WindowFields[i]; Applies(f, child) && f.Read(w) != was.Fields[i])
            f.Write(w, was.Fields[i]);

    // host: the style or extended style of Form1 or Button1, topmost and layered too | put back, without
    // activating Form1 | in-process
    LONG style = GetWindowLongW(w, GWL_STYLE), exStyle = GetWindowLongW(w, GWL_EXSTYLE);
    if ((style & ~StateStyles) != (was.Style & ~StateStyles) || exStyle != was.ExStyle) {
        SetWindowLongW(w, GWL_STYLE, (style & StateStyles) | (was.Style & ~StateStyles));
        SetWindowLongW(w, GWL_EXSTYLE, was.ExStyle);
        HWND topmost = (was.ExStyle & WS_EX_TOPMOST) ? HWND_TOPMOST : HWND_NOTOPMOST;
        SetWindowPos(w, topmost, 0, 0, 0, 0,
                     SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE |
                         ((exStyle ^ was.ExStyle) & WS_EX_TOPMOST ? 0 : SWP_NOZORDER));
    }
    // host: the parent of Button1 or the owner of Form1 | put back | in-process
    if (ParentOrOwner(w) != was.Parent) PutBackParents();
    // What asks the window manager (a region, the system menu, the Z order) is looked at where a
    // message reached the program's windows while foreign code ran, or a procedure was changed.
    if (touched) {
        // host: a window region of Form1 or Button1 | taken off (Kestova's windows have none) | a round trip,
        // where a message reached Kestova's windows while the library ran
        if (TRegion now = RegionOf(w); !SameRegion(now.get(), was.Region.get())) {
            HRGN copy = nullptr;
            if (was.Region && (copy = CreateRectRgn(0, 0, 0, 0)))
                CombineRgn(copy, was.Region.get(), nullptr, RGN_COPY);
            if (!SetWindowRgn(w, copy, TRUE) && copy) DeleteObject(copy);  // the system owns it once set
        }
    }
    // host: Form1's system menu | compared item by item, and the default one given back where it differs |
    // in-process; the reset costs some 300 µs under Wine, only then
    if (!child && SystemMenuOf(w) != was.SystemMenu) GetSystemMenu(w, TRUE);  // the default one back
    // host: Form1's place in the Z order | back on top, where a move in the Z order reached it while the library
    // ran | in-process, then
    if (!child && restacked && !(was.ExStyle & WS_EX_TOPMOST))
        SetWindowPos(w, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
    // host: Form1 minimized or maximized | shown as it was, without activating | in-process
    if ((GetWindowLongW(w, GWL_STYLE) ^ was.Style) & (WS_MINIMIZE | WS_MAXIMIZE))
        ShowWindow(w, was.Style & WS_MINIMIZE   ? SW_SHOWMINNOACTIVE
                      : was.Style & WS_MAXIMIZE ? SW_SHOWMAXIMIZED
                                                : SW_SHOWNOACTIVATE);
    // host: the place or size of Form1 or Button1 | put back | in-process
    if (!(PlaceOf(w, was.Parent) == was.Place))
        SetWindowPos(w, nullptr, was.Place.left, was.Place.top, was.Place.right - was.Place.left,
                     was.Place.bottom - was.Place.top, SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_NOACTIVATE);
    // The frame worked out again where the client area is not what it was with the same place:
    // a menu bar taken away, a frame the foreign procedure had drawn.
    // host: the frame and client area of Form1 | worked out again where the client area is not as it was |
    // in-process
    if (RECT client{}; GetClientRect(w, &client) && !(client == was.Client))
        SetWindowPos(w, nullptr, 0, 0, 0, 0,
                     SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    style = GetWindowLongW(w, GWL_STYLE);
    // host: Form1 or Button1 disabled or hidden | enabled or shown again | in-process
    if ((style ^ was.Style) & WS_DISABLED) EnableWindow(w, !(was.Style & WS_DISABLED));
    if ((style ^ was.Style) & WS_VISIBLE) ShowWindow(w, was.Style & WS_VISIBLE ? SW_SHOWNA : SW_HIDE);
    // host: the text of Form1 or Button1 | put back | in-process
    if (TextOf(w) != was.Text) SetWindowTextW(w, was.Text.c_str());

    // What is still not as it was, as the user knew the window.
    const auto fail = [&](const wchar_t* what) {
        Failed(failed, {L"changed ", what, L" of the window \"", was.Text, L"\""});
    };
    for (size_t i = 0; i < FieldCount; ++i)
        if (const TWindowField& f = WindowFields[i]; Applies(f, child) && f.Read(w) != was.Fields[i]) fail(f.What);
    if (GetWindowLongW(w, GWL_STYLE) != was.Style || GetWindowLongW(w, GWL_EXSTYLE) != was.ExStyle)
        fail(L"the style");
    if (ParentOrOwner(w) != was.Parent) fail(child ? L"the parent" : L"the owner");
    if (!(PlaceOf(w, was.Parent) == was.Place)) fail(L"the place");
    if (RECT client{}; GetClientRect(w, &client) && !(client == was.Client)) fail(L"the client area");
    if (TextOf(w) != was.Text) fail(L"the text");
    if (touched && !SameRegion(RegionOf(w).get(), was.Region.get())) fail(L"the region");
}

bool THostWindows::SetClassFields(const TClassState& was, const TClassState& now)
{
    // Through a window of the class: one of ours if there is one, else one made for the purpose
    // that is given the default procedure before any message reaches it.
    // Whether they took is seen by reading the class again.
    const auto set = [&](HWND window) {
        for (size_t i = 0; i < ClassFieldIndex.size(); ++i)
            if (now.Fields[i] != was.Fields[i]) SetClassLongPtrW(window, ClassFieldIndex[i], was.Fields[i]);
        return true;
    };
    for (const auto& w : windows_)
        if (IsWindow(w.Window) && ATOM(GetClassLongW(w.Window, GCW_ATOM)) == was.Atom) return set(w.Window);
    neutralising_ = true;
    HWND window = CreateWindowExW(0, was.Name, L"", WS_POPUP, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    neutralising_ = false;
    if (!window) return false;
    set(window);
    DestroyWindow(window);
    return true;
}

// host: every field of the classes `Static`, `Button` and `#32770` (procedure, brush, cursor, icons, style, menu),
// or a class registered over one of their names | put back through a window of the class, made for it if there is
// none; one registered over them unregistered | in-process
void THostWindows::PutBack(const TClassState& was, std::wstring& failed)
{
    if (!was.Atom) return;
    // First by its atom, which is the name's: a look-up by name costs several times as much, for
    // the redirection of class names by the program's manifest. Where that finds anything but the
    // class as it was (a class unregistered and another registered may have another atom), the
    // name decides.
    TClassState now = Read(MAKEINTATOM(was.Atom));
    if (now.Atom != was.Atom || now.Instance != was.Instance || now.Fields != was.Fields) now = Read(was.Name);
    // Classes registered since under the name, which the program's windows would be made of.
    for (int i = 0; i < 8 && now.Atom && now.Instance != was.Instance; ++i) {
        UnregisterClassW(was.Name, now.Instance);
        now = Read(was.Name);
    }
    if (!now.Atom) {
        Failed(failed, {L"unregistered the window class ", was.Name});
        return;
    }
    if (now.Instance != was.Instance) {
        Failed(failed, {L"registered the window class ", was.Name, L" of its own"});
        return;
    }
    // Wine answers every class with the instance it was asked for, so that one registered over
    // ours shows only by its fields there, which are then put back as for the class itself.
    if (now.Fields == was.Fields) return;
    SetClassFields(was, now);
    now = Read(was.Name);
    for (size_t i = 0; i < ClassFieldIndex.size(); ++i)
        if (now.Fields[i] != was.Fields[i])
            Failed(failed, {L"changed ", ClassFieldNames[i], L" of the window class ", was.Name});
}

// Whether a window made while foreign code ran is foreign code's to take away: its procedure or
// its class lies in a module that is not the system's (in a folder of the Windows folder), or in
// none (released). The system's own helper windows, made on the thread on foreign code's behalf
// (the input method's, text services', COM's), stay; so does one of a system class throughout,
// whose code is not foreign code's.
static bool IsForeignWindow(HWND window)
{
    const auto foreign = [](const void* address) {
        HMODULE module = nullptr;
        if (!GetModuleHandleExW(
                GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                static_cast<const wchar_t*>(address), &module))
            return true;
        return !IsSystemModule(module);
    };
    const auto procedure = reinterpret_cast<const void*>(GetWindowLongPtrW(window, GWLP_WNDPROC));
    const auto classModule = reinterpret_cast<const void*>(GetClassLongPtrW(window, GCLP_HMODULE));
    // A procedure that Wine or Windows hands out as a handle (for the other character set) lies
    // in no module: the class's module decides then.
    const bool handle = (reinterpret_cast<uintptr_t>(procedure) >> 16) == 0xFFFF;
    return (!handle && foreign(procedure)) || (classModule && foreign(classModule));
}

// host: windows left on Kestova's thread of its own classes or procedures | destroyed, each first given the
// default procedure; the system's helper windows stay | in-process
void THostWindows::DestroyMade(std::wstring& failed)
{
    std::erase_if(made_, [](HWND w) { return !IsWindow(w) || !IsForeignWindow(w); });
    // None of their code may run as they go: each gets the default procedure first.
    for (HWND w : made_)
        if (IsWindow(w)) SetWindowLongPtrW(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(DefWindowProcW));
    for (HWND w : made_)
        if (IsWindow(w) && !DestroyWindow(w) && IsWindow(w))
            Failed(failed, {L"left a window \"", TextOf(w), L"\""});
    made_.clear();
}

const THostWindows::TWindowState* THostWindows::Noted(HWND window) const
{
    for (const auto& w : windows_)
        if (w.Window == window) return &w;
    return nullptr;
}

bool THostWindows::TakeRequestToClose(MSG& m)
{
    // A request to end a loop, taken by one inside the transaction (the message's): foreign
    // code's, unless the program made it itself.
    if (m.message == WM_QUIT) {
        if (int program = 0; !ForeignTransactionOpen() || ProgramQuitPosted(program)) return false;
        NoteForeignRequest(Join({L"posted WM_QUIT (exit code ", Decimal<wchar_t>(int(m.wParam)), L")"}));
        m.message = WM_NULL;
        return true;
    }
    if (m.message == WM_CLOSE) {
        const TWindowState* was = Noted(m.hwnd);
        if (!was) return false;
        const TCloseRequest request = AttributePostedCloseRequest(m.hwnd, m.time);
        if (request == TCloseRequest::Now) return false;
        if (request == TCloseRequest::Foreign)
            NoteForeignRequest(Join({L"posted WM_CLOSE to the window \"", was->Text, L"\""}));
        m.message = WM_NULL;
        return true;
    }
    // The system menu's or the taskbar's Close reaches a window that the message has disabled
    // too, which would not act on it.
    const bool postedClose = m.message == WM_SYSCOMMAND && (m.wParam & 0xFFF0) == SC_CLOSE;
    if (!IsUsersCloseGesture(m) || !(ForeignCodeRunning() || (postedClose && ForeignTransactionOpen())))
        return false;
    HWND root = GetAncestor(m.hwnd, GA_ROOT);
    if (!Noted(root)) return false;
    DeferCloseRequest(root);
    m.message = WM_NULL;
    return true;
}

// Requests to close a window or to end the message loop that are still posted: taken off the
// queue before any loop of the program's gets them, and deferred or refused as the hook does.
// Foreign code's timers are killed. Other posted messages go back in order.
// host: `WM_CLOSE` or `WM_QUIT` posted, a timer with a callback | the library's said in the report, others carried
// out after the release; the timer killed | one round trip, after the release
void THostWindows::TakeOffRequestsToClose()
{
    // Mostly there is nothing: one look at the queue's state costs a round trip to the window
    // manager, where a look for a message that is not there costs that and a look at the
    // display's events besides (under Wine). QS_ALLPOSTMESSAGE stays set while any posted
    // message is left, after a filtered look too; a quit request sets it as well.
    if (!HIWORD(GetQueueStatus(QS_POSTMESSAGE | QS_ALLPOSTMESSAGE | QS_TIMER | QS_HOTKEY))) return;
    std::vector<MSG> kept;
    MSG m;
    bool quit = false;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE | PM_NOYIELD | PM_QS_POSTMESSAGE)) {
        // The hook has seen it already: a request to close one of ours is WM_NULL now.
        if (m.message == WM_QUIT) {
            quit = true;
            if (int program = 0; !ProgramQuitPosted(program))
                NoteForeignRequest(Join({L"posted WM_QUIT (exit code ", Decimal<wchar_t>(int(m.wParam)), L")"}));
        } else if (m.message == WM_TIMER && m.lParam && !IsOwnTimer(m.hwnd, m.wParam)) {
            KillTimer(m.hwnd, m.wParam);
        } else if (m.message != WM_NULL && m.message != WM_CLOSE) {
            kept.push_back(m);
        }
    }
    for (const MSG& k : kept) PostMessageW(k.hwnd, k.message, k.wParam, k.lParam);
    // The program's own request to end, which its main window's going made, stands.
    if (int exitCode = 0; quit && ProgramQuitPosted(exitCode)) PostQuitMessage(exitCode);
}

std::wstring THostWindows::PutBackAll(bool takeOffRequests)
{
    std::wstring failed;  // what could not be put back, one clause after another
    bool touched = TakeHostTouched();
    for (const auto& w : windows_)
        touched = touched || !IsWindow(w.Window) || WindowFields[0].Read(w.Window) != w.Fields[0];
    const bool restacked = TakeHostRestacked();
    for (const auto& w : windows_) PutBack(w, touched, restacked, failed);
    DestroyMade(failed);
    for (const auto& c : classes_) PutBack(c, failed);
    PutBackOwnTimers();
    if (takeOffRequests) TakeOffRequestsToClose();
    return failed;
}

void THostWindows::PutBack(const wchar_t* function, const void* entry, bool takeOffRequests)
{
    std::wstring failed = PutBackAll(takeOffRequests);
    if (takeOffRequests) putBackAfter_ = ForeignCodeRuns();
    if (!failed.empty())
        throw EHostWindows(Join({CalleeName(function, entry), failed, L", which could not be put back."}));
}
