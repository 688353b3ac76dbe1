// The steps of the transaction on the host's windows, in-process: the binding of a form to its
// window, a form's answer to WM_CLOSE while foreign code runs, and what THostWindows refuses,
// destroys, kills and reports.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ForeignCode.h"
#include "Forms.h"
#include "HostWindows.h"
#include "TestSupport.h"

using support::Narrow;

namespace {

// A form of its own, shown nowhere.
struct TestForm {
    TForm form{nullptr};
    TestForm()
    {
        form.ClientWidth = 100;
        form.ClientHeight = 50;
        form.CreateHandle();
    }
};

const wchar_t* const NoClasses[] = {L"Static"};

// A procedure of "foreign" windows that counts what reaches it.
int ForeignCalls = 0;
LRESULT CALLBACK ForeignProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    ++ForeignCalls;
    return DefWindowProcW(window, message, wParam, lParam);
}

const wchar_t* ForeignClass()
{
    static const wchar_t name[] = L"HostWindowsTestForeign";
    WNDCLASSW wc{};
    wc.lpfnWndProc = ForeignProcedure;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = name;
    RegisterClassW(&wc);
    return name;
}

int TimerCalls = 0;
void CALLBACK CountingTimer(HWND, UINT, UINT_PTR, DWORD)
{
    ++TimerCalls;
}

// Runs the thread's messages for a while (bounded); no assertion is made on the time.
void RunMessages(DWORD ms)
{
    DWORD end = GetTickCount() + ms;
    MSG m;
    while (int(end - GetTickCount()) > 0) {
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

TEST(FormBinding, SurvivesAnotherModulesWriteOfUserData)
{
    const struct {
        const char* name;
        LONG_PTR value;
    } writes[] = {{"cleared", 0}, {"pointing elsewhere", reinterpret_cast<LONG_PTR>(&ForeignCalls)}};
    for (const auto& w : writes) {
        SCOPED_TRACE(w.name);
        TestForm t;
        HWND window = t.form.Handle();
        SetWindowLongPtrW(window, GWLP_USERDATA, w.value);
        // The form still hears its window: closing it destroys it, and the form knows.
        SendMessageW(window, WM_CLOSE, 0, 0);
        EXPECT_FALSE(IsWindow(window)) << "the window was not destroyed";
        EXPECT_FALSE(t.form.HandleAllocated()) << "the form still holds a handle of a window that is gone";
    }
}

TEST(ForeignCodeScope, FormDoesNotCloseOnWmCloseWhileForeignCodeRuns)
{
    TestForm t;
    HWND window = t.form.Handle();
    {
        TForeignCodeScope foreign;
        EXPECT_TRUE(ForeignCodeRunning());
        SendMessageW(window, WM_CLOSE, 0, 0);
        EXPECT_TRUE(IsWindow(window)) << "closed while foreign code ran";
    }
    EXPECT_FALSE(ForeignCodeRunning());
    SendMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(window)) << "not closed afterwards";
}

// While a transaction is open: a request to close made while foreign code ran is refused and
// noted for its report; another waits, and is carried out once the transaction has closed.
TEST(CloseRequest, IsForeignCodesWhileItsCodeRunsAndWaitsForTheTransactionOtherwise)
{
    TestForm t;
    HWND window = t.form.Handle();
    const auto dispatch = [] {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    };
    {
        TForeignTransactionScope transaction;
        THostWindows host({window}, NoClasses);
        const struct {
            const char* how;
            bool foreign, sent;
            const wchar_t* noted;  // the start of the clause for the report; null: none
        } cases[] = {
            {"sent by foreign code", true, true, L"sent WM_CLOSE to the window"},
            {"posted by foreign code", true, false, L"posted WM_CLOSE to the window"},
            {"sent by the program's own code", false, true, nullptr},
            {"posted later, by another", false, false, nullptr},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.how);
            {
                std::optional<TForeignCodeScope> foreign;
                if (c.foreign) foreign.emplace();
                if (c.sent) SendMessageW(window, WM_CLOSE, 0, 0);
                else
                    PostMessageW(window, WM_CLOSE, 0, 0);
            }
            dispatch();
            EXPECT_TRUE(IsWindow(window)) << "closed while the transaction is open";
            std::vector<std::wstring> noted = TakeForeignRequests();
            if (c.noted) {
                ASSERT_EQ(noted.size(), 1u) << "clauses noted for the report";
                EXPECT_EQ(noted[0].rfind(c.noted, 0), 0u) << "the clause: " << Narrow(noted[0]);
            } else {
                EXPECT_TRUE(noted.empty()) << "noted: " << Narrow(noted.empty() ? L"" : noted[0]);
            }
            EXPECT_EQ(CloseRequestDeferred(), !c.foreign) << "whether the request waits";
            Sleep(20);  // past the tick in which foreign code last ran
        }
        host.PutBack(L"F", nullptr);
    }
    dispatch();
    EXPECT_FALSE(IsWindow(window)) << "the request that waited was not carried out";
}

TEST(HostWindows, RefusesToDestroyTheHostsWindowsWhileForeignCodeRuns)
{
    TestForm t;
    HWND window = t.form.Handle();
    THostWindows host({window}, NoClasses);
    {
        TForeignCodeScope foreign;
        EXPECT_FALSE(DestroyWindow(window));
        EXPECT_TRUE(IsWindow(window)) << "destroyed while foreign code ran";
        // One of its own it may destroy.
        HWND own = CreateWindowExW(0, L"Static", L"own", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
        EXPECT_TRUE(DestroyWindow(own));
    }
    EXPECT_TRUE(DestroyWindow(window)) << "the program's own code cannot destroy its window";
}

TEST(HostWindows, DestroysTheWindowsForeignCodeMadeWithoutCallingThem)
{
    TestForm t;
    THostWindows host({t.form.Handle()}, NoClasses);
    const wchar_t* cls = ForeignClass();
    HWND made[3] = {};
    {
        TForeignCodeScope foreign;
        made[0] = CreateWindowExW(0, cls, L"top", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        made[1] = CreateWindowExW(0, cls, L"child", WS_CHILD, 0, 0, 10, 10, t.form.Handle(), nullptr, nullptr, nullptr);
        made[2] = CreateWindowExW(0, cls, L"message", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    }
    for (HWND w : made) ASSERT_TRUE(IsWindow(w));
    ForeignCalls = 0;
    host.PutBack(L"F", reinterpret_cast<const void*>(&RunMessages));
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(IsWindow(made[i])) << "window " << i << " was left";
    EXPECT_EQ(ForeignCalls, 0) << "the procedure of a window being destroyed was called";
    EXPECT_TRUE(IsWindow(t.form.Handle())) << "the host's window went too";
}

int ForeignTimerCalls = 0;
void CALLBACK ForeignTimer(HWND, UINT, UINT_PTR, DWORD)
{
    ++ForeignTimerCalls;
}

// The system's helper windows that foreign code's calls make on the thread (the input method's,
// COM's) are of system classes with system procedures: they are not foreign code's to lose.
TEST(HostWindows, LeavesTheWindowsOfSystemClassesThatForeignCodeMade)
{
    TestForm t;
    THostWindows host({t.form.Handle()}, NoClasses);
    HWND helper = nullptr;
    {
        TForeignCodeScope foreign;
        helper = CreateWindowExW(0, L"Static", L"helper", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    }
    ASSERT_TRUE(IsWindow(helper));
    host.PutBack(L"F", nullptr);
    EXPECT_TRUE(IsWindow(helper)) << "a window of the system's Static class was destroyed";
    DestroyWindow(helper);
}

TEST(HostWindows, KillsAForeignTimerWithACallbackAndLetsTheProgramsOwnFire)
{
    THostWindows host({}, NoClasses);
    UINT_PTR foreign = 0;
    {
        TForeignCodeScope scope;
        foreign = SetTimer(nullptr, 0, 10, CountingTimer);
    }
    ASSERT_NE(foreign, 0u);
    host.PutBack(L"F", nullptr);
    TimerCalls = 0;
    RunMessages(300);
    EXPECT_EQ(TimerCalls, 0) << "a timer set by foreign code fired into its callback";

    UINT_PTR own = SetOwnTimer(nullptr, 0, 10, CountingTimer);
    RunMessages(300);
    EXPECT_GT(TimerCalls, 0) << "the program's own timer did not fire";

    // Foreign code that sets a timer of the same identifier replaces the procedure of ours.
    {
        TForeignCodeScope scope;
        SetTimer(nullptr, own, 10, ForeignTimer);
    }
    host.PutBack(L"F", nullptr);
    TimerCalls = ForeignTimerCalls = 0;
    RunMessages(300);
    EXPECT_EQ(ForeignTimerCalls, 0) << "the program's timer fired into foreign code's procedure";
    EXPECT_GT(TimerCalls, 0) << "the program's own timer did not fire with its own procedure";
    KillOwnTimer(nullptr, own);
}

TEST(HostWindows, TakesOffTheRequestsToCloseThatForeignCodePosted)
{
    TestForm t;
    HWND window = t.form.Handle();
    THostWindows host({window}, NoClasses);
    {
        TForeignCodeScope foreign;
        PostMessageW(window, WM_CLOSE, 0, 0);
        PostMessageW(window, WM_USER + 7, 1, 2);
        PostQuitMessage(7);
    }
    host.PutBack(L"F", nullptr);
    MSG m;
    std::vector<UINT> left;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE | PM_QS_POSTMESSAGE)) left.push_back(m.message);
    EXPECT_EQ(left, std::vector<UINT>{WM_USER + 7}) << "the posted messages left in the queue";
}

TEST(HostWindows, PutsBackAClassRegisteredOverOneOfItsNamesAndReportsOneItCannot)
{
    // A class of the program's, which foreign code unregisters: that cannot be put back.
    const wchar_t* cls = ForeignClass();
    const wchar_t* const classes[] = {L"Static", cls};
    THostWindows host({}, classes);
    WNDCLASSEXW before{sizeof before};
    ASSERT_TRUE(GetClassInfoExW(GetModuleHandleW(nullptr), L"Static", &before));
    {
        TForeignCodeScope foreign;
        // In the program's name: the program's windows would be made of it. (A global one in a
        // library's name, as host_state_test's registers_static makes, is refused here: this
        // program has no activation context of the common controls, whose Static it would be.)
        WNDCLASSW wc{};
        wc.lpfnWndProc = ForeignProcedure;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"Static";
        ASSERT_TRUE(RegisterClassW(&wc)) << "error " << GetLastError();
        ASSERT_TRUE(UnregisterClassW(cls, GetModuleHandleW(nullptr)));
    }
    try {
        host.PutBack(L"F", reinterpret_cast<const void*>(&RunMessages));
        ADD_FAILURE() << "nothing reported";
    } catch (const EHostWindows& e) {
        EXPECT_EQ(WideToUtf8(e.Message()), "F in host_windows_test.exe unregistered the window class "
                                           "HostWindowsTestForeign, which could not be put back.");
    }
    WNDCLASSEXW after{sizeof after};
    ASSERT_TRUE(GetClassInfoExW(GetModuleHandleW(nullptr), L"Static", &after));
    EXPECT_EQ(after.lpfnWndProc, before.lpfnWndProc) << "the foreign Static class is still there";
    EXPECT_EQ(after.hInstance, before.hInstance);
    UnregisterClassW(L"Static", GetModuleHandleW(nullptr));
}

TEST(HostWindows, PutsBackAClassThatForeignCodeRegisteredAgainUnderAnotherAtom)
{
    // A class of the program's that foreign code unregisters and registers again, with its own
    // procedure, once the atom it had has gone to another name (class atoms are global atoms
    // under Wine): the same name, another atom.
    const wchar_t* name = L"HostWindowsTestAgain";
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = name;
    const ATOM before = RegisterClassW(&wc);
    ASSERT_TRUE(before) << "error " << GetLastError();
    const wchar_t* const classes[] = {name};
    THostWindows host({}, classes);
    ATOM taken[2] = {};
    {
        TForeignCodeScope foreign;
        ASSERT_TRUE(UnregisterClassW(name, wc.hInstance));
        taken[0] = GlobalAddAtomW(L"HostWindowsTestAgain.1");
        taken[1] = GlobalAddAtomW(L"HostWindowsTestAgain.2");
        wc.lpfnWndProc = ForeignProcedure;
        ASSERT_TRUE(RegisterClassW(&wc)) << "error " << GetLastError();
    }
    try {
        host.PutBack(L"F", nullptr);
    } catch (const EHostWindows& e) {
        ADD_FAILURE() << "reported: " << WideToUtf8(e.Message());
    }
    WNDCLASSEXW after{sizeof after};
    ASSERT_TRUE(GetClassInfoExW(wc.hInstance, name, &after));
    EXPECT_EQ(after.lpfnWndProc, &DefWindowProcW) << "the class's procedure is still the foreign one";
    UnregisterClassW(name, wc.hInstance);
    for (ATOM a : taken) GlobalDeleteAtom(a);
}

}  // namespace
