// Requests to close Kestova at every moment of a click: the user's and another program's are
// carried out, once the library has been released; the library's own are not, and the click's
// report says so. Kestova never runs on without its window.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "Driver.h"
#include "KestovaUnderTest.h"

using namespace driver;

namespace {

const std::wstring Who = L"QueryStatus in Vostrel.dll";

// The library's own message box, up while its code runs.
HWND LibrarysBox(const Kestova& k)
{
    HWND box = nullptr;
    WaitUntil([&] {
        for (HWND d : k.process->Dialogs())
            if (IsWindowVisible(d) && TextOf(d) == L"Vostrel") box = d;
        return box != nullptr;
    });
    return box;
}

// The ways a user or another program asks Form1 to close, each as it reaches the program.
enum class Way { CloseBox, AltF4, SystemMenu, PostedClose, SentClose, CloseEveryWindow };

const char* Name(Way way)
{
    switch (way) {
    case Way::CloseBox: return "the close box";
    case Way::AltF4: return "Alt+F4";
    case Way::SystemMenu: return "the system menu's or the taskbar's Close";
    case Way::PostedClose: return "WM_CLOSE posted to Form1";
    case Way::SentClose: return "WM_CLOSE sent to Form1 from another process";
    case Way::CloseEveryWindow: return "WM_CLOSE posted to each top-level window (taskkill)";
    }
    return "";
}

void Ask(const Kestova& k, Way way)
{
    switch (way) {
    case Way::CloseBox:
        PostMessageW(k.form, WM_NCLBUTTONDOWN, HTCLOSE, 0);
        break;
    case Way::AltF4:
        PostMessageW(k.button, WM_SYSKEYDOWN, VK_F4, 1 | (1 << 29));
        break;
    case Way::SystemMenu:
        PostMessageW(k.form, WM_SYSCOMMAND, SC_CLOSE, 0);
        break;
    case Way::PostedClose:
        PostMessageW(k.form, WM_CLOSE, 0, 0);
        break;
    case Way::SentClose: {
        DWORD_PTR result = 0;
        SendMessageTimeoutW(k.form, WM_CLOSE, 0, 0, SMTO_NORMAL, 2000, &result);
        break;
    }
    case Way::CloseEveryWindow:
        for (HWND w : k.process->TopLevelWindows()) PostMessageW(w, WM_CLOSE, 0, 0);
        break;
    }
}

// While the library's own message box is up, in its call: the user's request is carried out once
// the call has returned and the library has been released.
TEST(CloseRequests, MadeDuringTheCallAreCarriedOutAfterIt)
{
    for (Way way : {Way::CloseBox, Way::AltF4, Way::SystemMenu, Way::SentClose}) {
        SCOPED_TRACE(Name(way));
        Kestova::Options o;
        o.library = FixtureLibrary(L"shows_box");
        Kestova k("close_during_call", o);
        ASSERT_STARTED(k);
        Click(k.button);
        HWND box = LibrarysBox(k);
        ASSERT_NE(box, nullptr) << "the library's box did not come up";
        Ask(k, way);
        // Not acted on while the library's code runs.
        EXPECT_EQ(k.process->WaitForExit(500), DWORD(STILL_ACTIVE)) << "Kestova ended under the library's code";
        EXPECT_TRUE(IsWindow(k.form)) << "Form1 went while the library's code ran";
        PressOk(box);
        EXPECT_EQ(k.process->WaitForExit(), 0u) << "exit code after the call returned";
    }
}

// While Kestova's message is shown, and between its OK and the release: the message closes, then
// Kestova does.
TEST(CloseRequests, MadeWhileTheMessageIsShownCloseItAndThenKestova)
{
    for (Way way : {Way::PostedClose, Way::SystemMenu, Way::SentClose, Way::CloseEveryWindow}) {
        SCOPED_TRACE(Name(way));
        Kestova k("close_during_message");
        ASSERT_STARTED(k);
        HWND dialog = k.ClickForDialog();
        ASSERT_NE(dialog, nullptr) << "no message";
        Ask(k, way);
        EXPECT_EQ(k.process->WaitForExit(), 0u) << "exit code";
    }
    {
        SCOPED_TRACE("WM_CLOSE posted right after OK, before the library is released");
        Kestova k("close_after_ok");
        ASSERT_STARTED(k);
        HWND dialog = k.ClickForDialog();
        ASSERT_NE(dialog, nullptr) << "no message";
        PressOk(dialog);
        PostMessageW(k.form, WM_CLOSE, 0, 0);
        EXPECT_EQ(k.process->WaitForExit(), 0u) << "exit code";
    }
}

// A click on Button1 inside the library's own message loop does not start a second call there.
TEST(CloseRequests, ASecondClickDuringTheCallIsNotStartedAndIsReported)
{
    Kestova::Options o;
    o.library = FixtureLibrary(L"shows_box");
    Kestova k("second_click", o);
    ASSERT_STARTED(k);
    Click(k.button);
    HWND box = LibrarysBox(k);
    ASSERT_NE(box, nullptr) << "the library's box did not come up";
    PostMessageW(k.button, BM_CLICK, 0, 0);
    Sleep(300);
    int boxes = 0;
    for (HWND d : k.process->Dialogs())
        if (IsWindowVisible(d) && TextOf(d) == L"Vostrel") ++boxes;
    EXPECT_EQ(boxes, 1) << "the library's boxes up: a second call started inside the first";
    PressOk(box);
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(box); })) << "the library's box stayed";
    HWND message = k.process->WaitForWindow(L"#32770");
    ASSERT_NE(message, nullptr) << "no message";
    EXPECT_EQ(Narrow(MessageText(message)), Narrow(StatusText + L"    1000"));
    PressOk(message);
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(message); }));
    HWND report = k.process->WaitForWindow(L"#32770");
    ASSERT_NE(report, nullptr) << "no report";
    EXPECT_EQ(Narrow(MessageText(report)),
              Narrow(L"Button1 was clicked while " + Who + L" was running: that click was not started."));
    PressOk(report);
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(report); }));
    PostMessageW(k.form, WM_CLOSE, 0, 0);
    EXPECT_EQ(k.process->WaitForExit(), 0u) << "exit code";
}

}  // namespace
