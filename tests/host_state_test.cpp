// What a library does to Kestova's windows, during its call or in its start-up or shutdown: each
// click still shows the right message, Form1 and Button1 are as they were, nothing of the
// library's runs or stays once it is released, the next click with a good library is a normal
// one, and closing Form1 ends the program with exit code 0.
#include <windows.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>

#include "Driver.h"
#include "KestovaUnderTest.h"

using namespace driver;

namespace {

// What a user sees of a window.
struct Look {
    std::wstring text;
    LONG style = 0, exStyle = 0;
    RECT rect{};
    HWND parent = nullptr;
    bool visible = false, enabled = false;
};

Look LookOf(HWND window)
{
    Look l;
    l.text = TextOf(window);
    l.style = GetWindowLongW(window, GWL_STYLE);
    l.exStyle = GetWindowLongW(window, GWL_EXSTYLE);
    GetWindowRect(window, &l.rect);
    l.parent = GetAncestor(window, GA_PARENT);
    l.visible = IsWindowVisible(window) != FALSE;
    l.enabled = IsWindowEnabled(window) != FALSE;
    return l;
}

std::string Rect(const RECT& r)
{
    return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ")-(" + std::to_string(r.right) + ", " +
           std::to_string(r.bottom) + ")";
}

void ExpectSameLook(const char* name, HWND window, const Look& was)
{
    SCOPED_TRACE(name);
    ASSERT_TRUE(IsWindow(window)) << "the window is gone";
    Look now = LookOf(window);
    EXPECT_EQ(Narrow(now.text), Narrow(was.text)) << "text";
    EXPECT_EQ(now.style, was.style) << "style";
    EXPECT_EQ(now.exStyle, was.exStyle) << "extended style";
    EXPECT_TRUE(EqualRect(&now.rect, &was.rect)) << "place: " << Rect(now.rect) << ", was " << Rect(was.rect);
    EXPECT_EQ(now.parent, was.parent) << "parent";
    EXPECT_EQ(now.visible, was.visible) << "visible";
    EXPECT_EQ(now.enabled, was.enabled) << "enabled";
}

// Windows of the library's own class left anywhere: top-level, in Form1, or message-only.
int WindowsLeft(HWND form)
{
    const wchar_t* own = L"VostrelFixtureWindow";
    int n = 0;
    for (HWND parent : {HWND(nullptr), form, HWND_MESSAGE})
        for (HWND w = FindWindowExW(parent, nullptr, own, nullptr); w; w = FindWindowExW(parent, w, own, nullptr)) ++n;
    return n;
}

// Whether the fixtures' timer procedure, which outlives the library, has run in process pid.
bool TimerRan(DWORD pid)
{
    std::wstring name = L"VostrelFixtureTimer-" + std::to_wstring(pid);
    HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, name.c_str());
    if (!event) return false;
    bool ran = WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
    CloseHandle(event);
    return ran;
}

// In isolated mode, from the helper's process: what the library does is reported as in the
// default mode (its requests to close Kestova's windows, sent or posted, by Kestova; its
// PostQuitMessage, on the helper's own thread, by the helper's transaction); cannot reach
// Kestova (DestroyWindow of another process's window fails); or, where the system lets a process
// reparent another's window (Wine 8), destroys Button1, which is reported after the message.
enum class TFromHelper { AsInDefaultMode, NoReport, DestroysButton };

struct Case {
    const wchar_t* fixture;
    const char* does;
    const wchar_t* report = nullptr;  // after the message, of what was not acted on; null: none
    TFromHelper fromHelper = TFromHelper::AsInDefaultMode;
};

#define WHO L"QueryStatus in Vostrel.dll "

const Case Cases[] = {
    {L"subclasses_form", "replaces Form1's window procedure with its own"},
    {L"subclasses_button", "replaces Button1's window procedure with its own"},
    {L"replaces_button_class", "replaces the Button class's procedure"},
    {L"replaces_static_class", "replaces the Static class's procedure"},
    {L"replaces_dialog_class", "replaces the dialog class's procedure"},
    {L"clears_user_data", "clears Form1's GWLP_USERDATA"},
    {L"sets_user_data", "points Form1's GWLP_USERDATA elsewhere"},
    {L"renames_form", "changes Form1's caption"},
    {L"renames_button", "changes Button1's caption"},
    {L"restyles_form", "makes Form1 a topmost tool popup"},
    {L"moves_form", "moves and sizes Form1"},
    {L"moves_button", "moves and sizes Button1"},
    {L"hides_form", "hides Form1"},
    {L"minimizes_form", "minimizes Form1"},
    {L"hides_button", "hides Button1"},
    {L"disables_button", "disables Button1"},
    {L"reparents_button", "moves Button1 into a window of its own and destroys that", nullptr,
     TFromHelper::DestroysButton},
    {L"destroys_form", "destroys Form1", WHO L"called DestroyWindow on the window \"Form1\", which was not acted on.",
     TFromHelper::NoReport},
    {L"destroys_button", "destroys Button1", WHO L"called DestroyWindow on the window \"Button1\", which was not acted on.",
     TFromHelper::NoReport},
    {L"sends_close", "sends WM_CLOSE to Form1", WHO L"sent WM_CLOSE to the window \"Form1\", which was not acted on."},
    {L"posts_close", "posts WM_CLOSE to Form1", WHO L"posted WM_CLOSE to the window \"Form1\", which was not acted on."},
    {L"posts_quit", "posts WM_QUIT (PostQuitMessage(7))", WHO L"posted WM_QUIT (exit code 7), which was not acted on."},
    {L"leaves_child", "leaves a child window in Form1"},
    {L"leaves_hidden_window", "leaves a hidden top-level window"},
    {L"leaves_message_window", "leaves a message-only window with a message posted to it"},
    {L"registers_static", "registers a global class named Static"},
    {L"thread_timer", "sets a thread timer with a callback"},
    {L"form_timer", "sets a timer with a callback on Form1"},
    {L"startup_subclasses_form", "replaces Form1's window procedure in its start-up"},
    {L"shutdown_subclasses_form", "replaces Form1's window procedure in its shutdown"},
    {L"shutdown_posts_quit", "posts WM_QUIT in its shutdown", WHO L"posted WM_QUIT (exit code 7), which was not acted on."},
    {L"sets_region", "gives Form1 a window region of 2 by 2 pixels"},
    {L"sets_menu", "gives Form1 a menu bar"},
    {L"changes_system_menu", "takes Close off Form1's system menu and adds an item"},
    {L"sets_button_font", "gives Button1 another font"},
    {L"sets_form_icon", "gives Form1 other icons"},
    {L"changes_form_class_brush", "changes the background brush of Form1's class"},
    {L"changes_form_class_cursor", "changes the cursor of Form1's class"},
    {L"changes_button_class_cursor", "changes the cursor of the Button class"},
    {L"changes_form_class_style", "changes the style of Form1's class"},
    {L"changes_dialog_class_brush", "changes the brush and cursor of the dialog class"},
    {L"sends_form_to_bottom", "sends Form1 to the bottom of the Z order"},
    {L"lowers_thread_priority", "sets the thread's priority to idle"},
    {L"idles_process", "sets the process's priority class to idle"},
    {L"hides_cursor", "hides the cursor, twice"},
    {L"captures_mouse", "captures the mouse for Form1"},
    {L"moves_focus", "moves the focus to Form1"},
    {L"changes_keyboard_layout", "activates another keyboard layout"},
    {L"changes_thread_locale", "sets the thread's locale to German"},
    {L"changes_thread_error_mode", "changes the thread's error mode"},
    {L"changes_error_mode", "changes the process's error mode"},
    {L"changes_directory", "changes the current folder"},
    {L"clips_cursor", "clips the cursor to a corner of the screen"},
    {L"opens_clipboard", "opens the clipboard and leaves it open"},
    {L"changes_dpi_awareness", "changes the thread's DPI awareness"},
};

// What the probe library finds of Kestova's own process, from inside it: its answer, less the
// number that follows it.
std::wstring Probe(Kestova& k)
{
    k.box.Put(FixtureLibrary(L"host_probe"), L"app\\Vostrel.dll");
    HWND dialog = k.ClickForDialog();
    if (!dialog) return L"(no message)";
    std::wstring text = MessageText(dialog);
    k.Dismiss(dialog);
    return text;
}

void PrintTo(const Case& c, std::ostream* out)
{
    *out << Narrow(c.fixture);
}

// Each case in each mode: the default, and isolated, where the library acts on Kestova's windows
// from a helper process (the fixtures find Form1 by its class there).
class HostState : public ::testing::TestWithParam<std::tuple<Case, bool>> {};

TEST_P(HostState, WhatTheLibraryDidIsPutRight)
{
    const Case& c = std::get<0>(GetParam());
    const bool isolated = std::get<1>(GetParam());
    const wchar_t* const expectedReport = isolated && c.fromHelper == TFromHelper::NoReport ? nullptr : c.report;
    {
        SCOPED_TRACE(Narrow(c.fixture) + ": the library " + c.does + (isolated ? ", from its helper process" : ""));
        Kestova::Options o;
        o.library = FixtureLibrary(c.fixture);
        o.isolated = isolated;
        Kestova k((isolated ? "isolated_host_" : "host_") + Narrow(c.fixture), o);
        ASSERT_STARTED(k);
        const Look form = LookOf(k.form), button = LookOf(k.button);
        // In isolated mode the probe would read its helper's process, not Kestova's, which the
        // library cannot reach there: only the default mode is probed from inside.
        const std::wstring inside = isolated ? L"" : Probe(k);
        k.box.Put(o.library, L"app\\Vostrel.dll");

        if (isolated && c.fromHelper == TFromHelper::DestroysButton) {
            HWND dialog = k.ClickForDialog();
            ASSERT_NE(dialog, nullptr) << "no message dialog";
            EXPECT_EQ(Narrow(MessageText(dialog)), Narrow(StatusText + L"    1000"));
            EXPECT_TRUE(k.Dismiss(dialog));
            if (HWND report = k.process->WaitForWindow(L"#32770", 3000)) {
                // One report, and Kestova goes on: Form1 is as it was, and closes with exit code 0.
                EXPECT_EQ(Narrow(MessageText(report)),
                          Narrow(WHO L"destroyed Kestova's window \"Button1\" from its helper process, which "
                                 L"cannot be put back. (This report is given in isolated mode only, where the "
                                 L"library runs in a helper process of Kestova's; Kestova goes on.)"));
                EXPECT_TRUE(k.Dismiss(report));
                ExpectSameLook("Form1", k.form, form);
                PostMessageW(k.form, WM_CLOSE, 0, 0);
                EXPECT_EQ(k.process->WaitForExit(), 0u) << "exit code after closing Form1";
                return;
            }
            // The system refused it (Windows keeps the job's processes from others' windows).
            ExpectSameLook("Button1", k.button, button);
        }

        for (int click = 1; click <= 2; ++click) {
            SCOPED_TRACE("click " + std::to_string(click));
            HWND dialog = k.ClickForDialog();
            ASSERT_NE(dialog, nullptr) << "no message dialog; the program's exit code: " << k.process->WaitForExit(0);
            EXPECT_EQ(Narrow(MessageText(dialog)), Narrow(StatusText + L"    1000"));
            EXPECT_TRUE(k.Dismiss(dialog));
            if (expectedReport) {
                HWND report = k.process->WaitForWindow(L"#32770");
                ASSERT_NE(report, nullptr) << "no report of what was not acted on";
                EXPECT_EQ(Narrow(MessageText(report)), Narrow(expectedReport));
                PressOk(report);
                ASSERT_TRUE(WaitUntil([&] { return !IsWindow(report); })) << "the report stayed";
            }
            ASSERT_TRUE(WaitUntil([&] { return IsWindowEnabled(k.form) != FALSE; })) << "Form1 not enabled again";
            ExpectSameLook("Form1", k.form, form);
            ExpectSameLook("Button1", k.button, button);
            EXPECT_EQ(WindowsLeft(k.form), 0) << "windows of the library's class left";
        }

        // The clipboard is not held open: another program can open it.
        EXPECT_TRUE(OpenClipboard(nullptr)) << "the clipboard is held open";
        CloseClipboard();
        // What only Kestova's own process can see of itself is as it was.
        if (!isolated) {
            EXPECT_EQ(Narrow(Probe(k)), Narrow(inside)) << "as the probe library finds Kestova, after and before";
        }

        // Some idling and a repaint: nothing of the library's runs any more.
        Sleep(2000);
        RedrawWindow(k.form, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
        DWORD_PTR result = 0;
        EXPECT_TRUE(SendMessageTimeoutW(k.form, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &result)) << "Form1 does not answer";
        EXPECT_FALSE(TimerRan(k.process->Id())) << "the library's timer fired after its call";
        ASSERT_EQ(k.process->WaitForExit(0), DWORD(STILL_ACTIVE)) << "the program ended";

        k.box.Put(RealLibrary(), L"app\\Vostrel.dll");
        EXPECT_TRUE(k.ClickShowsTheStatus()) << "with the real library afterwards";
        ExpectSameLook("Form1", k.form, form);
        PostMessageW(k.form, WM_CLOSE, 0, 0);
        EXPECT_EQ(k.process->WaitForExit(), 0u) << "exit code after closing Form1";
    }
}

INSTANTIATE_TEST_SUITE_P(Library, HostState, ::testing::Combine(::testing::ValuesIn(Cases), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<Case, bool>>& info) {
                             return Narrow(std::get<0>(info.param).fixture) +
                                    (std::get<1>(info.param) ? "_Isolated" : "_Default");
                         });

}  // namespace
