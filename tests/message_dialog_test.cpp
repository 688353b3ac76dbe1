// The message dialog as a user, another program and a screen reader meet it: Kestova's message
// and its error report read from outside, the keys that close it, its copy to the clipboard, and
// its size for texts short and long.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "Accessible.h"
#include "Driver.h"
#include "KestovaUnderTest.h"
#include "Application.h"
#include "MessageDialog.h"
#include "TestSupport.h"
#include "Thread.h"

using namespace driver;

namespace {

// In screen coordinates. If the window is already gone the call fails and the rectangle stays all
// zero.
RECT WindowRect(HWND window)
{
    RECT r{};
    GetWindowRect(window, &r);
    return r;
}

// The primary monitor without the taskbar, in screen coordinates.
RECT WorkArea()
{
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    return work;
}

// Shared edges count as inside, so a dialog exactly as high as the work area passes.
bool Inside(const RECT& inner, const RECT& outer)
{
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right && inner.bottom <= outer.bottom;
}

std::string Describe(const RECT& r)
{
    return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ")-(" + std::to_string(r.right) + ", " +
           std::to_string(r.bottom) + ")";
}

// The low style bits hold one type number, not separate flags, so they are masked and compared as
// a whole. SS_ICON is 3, which has the bits of both SS_CENTER (1) and SS_RIGHT (2).
bool IsIconStatic(HWND child)
{
    return ClassOf(child) == L"Static" && (GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON;
}

// The pixels of a part of the screen, top-down, 32 bits each.
std::vector<DWORD> Pixels(HDC source, int x, int y, int w, int h)
{
    HDC dc = CreateCompatibleDC(source);
    BITMAPINFO info{};
    // The negative height makes the rows run top-down.
    info.bmiHeader = {sizeof info.bmiHeader, w, -h, 1, 32, BI_RGB};
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(dc, bitmap);
    BitBlt(dc, 0, 0, w, h, source, x, y, SRCCOPY);
    // GDI may batch its drawing, so the copy must be finished before the bits are read directly.
    GdiFlush();
    // The bits belong to the bitmap and go with it, so they are copied out before it is deleted.
    // At 32 bits a pixel the rows have no padding, and w * h values cover the whole picture.
    std::vector<DWORD> pixels(static_cast<const DWORD*>(bits), static_cast<const DWORD*>(bits) + w * h);
    // A bitmap still selected into a device context cannot be deleted, so the old one goes back
    // first.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    // The top byte is not part of the colour and may differ between sources, so it is cleared
    // before pictures are compared.
    for (auto& p : pixels) p &= 0xFFFFFF;
    return pixels;
}

// Whether the icon control shows the system's icon of that name on the dialog's face.
bool ShowsSystemIcon(HWND iconControl, const wchar_t* name)
{
    // The control is read from the screen as the user sees it, so a window lying over it makes the
    // comparison fail. The expected picture is drawn in memory at the same size and compared pixel
    // by pixel.
    RECT r = WindowRect(iconControl);
    int w = r.right - r.left, h = r.bottom - r.top;
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    // Made compatible with the screen, so that both pictures have the same colour depth.
    HBITMAP bitmap = CreateCompatibleBitmap(screen, w, h);
    HGDIOBJ old = SelectObject(dc, bitmap);
    RECT all{0, 0, w, h};
    // The icon's transparent parts let the dialog's face show through, so the expected picture
    // needs that background before the icon is drawn.
    FillRect(dc, &all, GetSysColorBrush(COLOR_BTNFACE));
    // LoadIconW with a null module returns a shared system icon, which must not be destroyed here.
    DrawIconEx(dc, 0, 0, LoadIconW(nullptr, name), w, h, 0, nullptr, DI_NORMAL);
    bool same = Pixels(dc, 0, 0, w, h) == Pixels(screen, r.left, r.top, w, h);
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    return same;
}

using support::Thread;

// ---- Kestova's dialogs, from outside

TEST(MessageDialog, MessageAndReportShowTextTitleOneOkButtonAndTheirIcon)
{
    // A null icon means that the dialog must show none. The second case takes a fixture library in
    // place of the real one to bring up the error report.
    const struct { const char* name; std::wstring library; std::wstring text; const wchar_t* icon; } cases[] = {
        {"message", RealLibrary(), StatusText + L"    1000", nullptr},
        {"error report", FixtureLibrary(L"reads_null"), L"QueryStatus in Vostrel.dll", IDI_ERROR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Kestova::Options o;
        o.library = c.library;
        // The first letter of the case's name gives "dialog_m" and "dialog_e"; a new case that
        // starts with m or e would repeat one of them.
        Kestova k(std::string("dialog_") + c.name[0], o);
        ASSERT_STARTED(k);
        HWND dialog = k.ClickForDialog();
        ASSERT_NE(dialog, nullptr) << "no dialog";
        EXPECT_EQ(ClassOf(dialog), L"#32770");
        EXPECT_EQ(TextOf(dialog), L"Kestova") << "caption";
        std::wstring text = MessageText(dialog);
        // Only the beginning is compared, so the text may go on after the expected part.
        EXPECT_EQ(text.substr(0, c.text.size()), c.text) << "the text is \"" << Narrow(text) << "\"";

        std::vector<std::wstring> buttons;
        // 0xFFFF is -1 as a 16-bit id, the one a system message box gives to its text.
        HWND icon = nullptr, ok = GetDlgItem(dialog, IDOK), textControl = GetDlgItem(dialog, 0xFFFF);
        for (HWND child : Children(dialog)) {
            if (!IsWindowVisible(child)) continue;
            if (ClassOf(child) == L"Button") buttons.push_back(TextOf(child));
            // A static control of icon type with no image set returns 0 here and does not count as
            // an icon.
            if (IsIconStatic(child) && SendMessageW(child, STM_GETICON, 0, 0)) icon = child;
        }
        EXPECT_EQ(buttons, std::vector<std::wstring>{L"OK"}) << "visible buttons";
        ASSERT_NE(ok, nullptr) << "no button with IDOK";
        // The reply carries a flag in its high word and the button's id in the low one.
        EXPECT_EQ(LOWORD(SendMessageW(dialog, DM_GETDEFID, 0, 0)), IDOK) << "the default button";
        // GetFocus reports only on the calling thread's own windows, so the focus in another
        // process is asked for through its thread. The size field must be set or the call fails.
        GUITHREADINFO gui{sizeof gui};
        EXPECT_TRUE(WaitUntil([&] {
            return GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &gui) && gui.hwndFocus == ok;
        }, 2000)) << "OK does not have the focus";

        if (c.icon) {
            ASSERT_NE(icon, nullptr) << "no icon";
            RECT ri = WindowRect(icon), rt = WindowRect(textControl);
            EXPECT_EQ(ri.right - ri.left, GetSystemMetrics(SM_CXICON)) << "icon width";
            EXPECT_EQ(ri.bottom - ri.top, GetSystemMetrics(SM_CYICON)) << "icon height";
            EXPECT_LE(ri.right, rt.left) << "the icon is not left of the text";
            // The other process paints in its own time, so the screen is compared again until it
            // matches or 3 seconds are over.
            EXPECT_TRUE(WaitUntil([&] { return ShowsSystemIcon(icon, c.icon); }, 3000)) << "not the system's icon";
        } else {
            EXPECT_EQ(icon, nullptr) << "an icon is shown";
        }

        RECT r = WindowRect(dialog);
        // The division drops the half pixel, and the dialog has to round the same way: 301 pixels
        // wide on a screen of 1920 gives 1619 / 2 = 809.
        EXPECT_EQ(r.left, (GetSystemMetrics(SM_CXSCREEN) - (r.right - r.left)) / 2) << "left";
        EXPECT_EQ(r.top, (GetSystemMetrics(SM_CYSCREEN) - (r.bottom - r.top)) / 2) << "top";
        EXPECT_TRUE(Inside(r, WorkArea())) << Describe(r) << " is not inside the work area " << Describe(WorkArea());

        // Modal to the application.
        EXPECT_EQ(GetWindow(dialog, GW_OWNER), k.form);
        EXPECT_FALSE(IsWindowEnabled(k.form)) << "Form1 stays enabled";
        EXPECT_TRUE(k.Dismiss(dialog));
        // Form1 is enabled by its own process, so the state is polled instead of read once.
        EXPECT_TRUE(WaitUntil([&] { return IsWindowEnabled(k.form) != FALSE; })) << "Form1 not enabled again";
    }
}

// What a screen reader reads from a dialog: the caption and the named items inside, by name.
struct Reading {
    std::wstring caption;
    std::vector<std::wstring> names;
};

Reading Read(HWND dialog)
{
    Reading reading{AccessibleClient(dialog).Name, {}};
    // Items without a name are left out.
    for (const auto& item : AccessibleChildren(dialog))
        if (!item.Name.empty()) reading.names.push_back(item.Name);
    // Sorted, so two dialogs that create their controls in a different order still give equal
    // readings.
    std::sort(reading.names.begin(), reading.names.end());
    return reading;
}

std::string Describe(const Reading& r)
{
    std::string s = "caption \"" + Narrow(r.caption) + "\", items";
    for (const auto& n : r.names) s += " \"" + Narrow(n) + "\"";
    return s;
}

TEST(MessageDialog, ReadsToAScreenReaderAsTheSystemsMessageBox)
{
    const std::wstring message = StatusText + L"    1000";

    // The system's own box with the same caption and text, shown by this program.
    Thread box([&] { MessageBoxW(nullptr, message.c_str(), L"Kestova", MB_OK); });
    HWND system = nullptr;
    // The search goes by class and caption, which Kestova's dialog shares. This box must therefore
    // be gone before Kestova is started further down.
    WaitUntil([&] {
        system = FindWindowW(L"#32770", L"Kestova");
        return system && IsWindowVisible(system);
    });
    // Read while the box is still up, since closing it destroys what is read.
    Reading expected = system ? Read(system) : Reading{};
    // Posted, not sent, so this thread does not wait for the box to handle it; the box's own
    // message loop picks it up and MessageBoxW returns.
    if (system) PostMessageW(system, WM_COMMAND, IDOK, 0);
    // The thread uses message by reference, so it is joined before an assertion can leave the
    // test.
    box.Join();
    ASSERT_NE(system, nullptr) << "the system's message box did not come up";
    ASSERT_EQ(expected.caption, L"Kestova") << "what the system's box reads as: " << Describe(expected);

    Kestova k("accessible");
    ASSERT_STARTED(k);
    HWND dialog = k.ClickForDialog();
    ASSERT_NE(dialog, nullptr);
    Reading ours = Read(dialog);
    EXPECT_EQ(ours.caption, L"Kestova");
    // The names come back sorted, so this list has to be in sorted order as well, with OK ahead of
    // the message.
    EXPECT_EQ(ours.names, (std::vector<std::wstring>{L"OK", message}));
    // One check for both parts, so that a failure prints the two readings side by side.
    EXPECT_TRUE(ours.caption == expected.caption && ours.names == expected.names)
        << "ours: " << Describe(ours) << "\nthe system's: " << Describe(expected);
    EXPECT_TRUE(k.Dismiss(dialog));
}

TEST(MessageDialog, EnterSpaceEscapeAndAltF4CloseIt)
{
    Kestova k("dialog_keys");
    ASSERT_STARTED(k);
    // held lists the modifier keys that are down while vk is typed. Alt+F4 stands last, and the
    // check after the loop shows whether it closed more than the dialog.
    const struct { const char* name; std::initializer_list<WORD> held; WORD vk; } presses[] = {
        {"Enter", {}, VK_RETURN}, {"Space", {}, VK_SPACE}, {"Escape", {}, VK_ESCAPE}, {"Alt+F4", {VK_MENU}, VK_F4},
    };
    for (const auto& press : presses) {
        SCOPED_TRACE(press.name);
        HWND dialog = k.ClickForDialog();
        ASSERT_NE(dialog, nullptr);
        // The key is typed only once the dialog is in front, as it could otherwise land in another
        // window.
        ASSERT_TRUE(WaitUntil([&] { return GetForegroundWindow() == dialog; })) << "the dialog is not in the foreground";
        TypeKey(press.vk, press.held);
        EXPECT_TRUE(WaitUntil([&] { return !IsWindow(dialog); }, 5000)) << "the dialog stayed";
        // The library has to go after each dialog, not just at the end of the program. That may
        // come a little after the window disappears, hence the wait.
        EXPECT_TRUE(WaitUntil([&] { return !k.process->HasModule(Library); }, 5000)) << "the library stayed loaded";
        // The next round clicks on Form1 again, so it must be back in front first.
        ASSERT_TRUE(WaitUntil([&] { return GetForegroundWindow() == k.form; })) << "Form1 did not come back";
    }
    EXPECT_EQ(k.process->WaitForExit(0), DWORD(STILL_ACTIVE)) << "Alt+F4 on the dialog closed the program";
}

// Returns an empty string when the clipboard is held by another program or has no text. Callers
// poll it, so both cases read as "not yet". The data stays the clipboard's property and is copied
// out before the clipboard is closed.
std::wstring ClipboardText()
{
    std::wstring text;
    if (!OpenClipboard(nullptr)) return text;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (auto* p = static_cast<const wchar_t*>(GlobalLock(data))) {
            text = p;
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

// Another program holds the clipboard as Ctrl+C comes, and lets it go a moment later (under Wine
// only a clipboard opened with a window keeps others out): the copy is made all the same.
TEST(MessageDialog, CtrlCCopiesWhenAnotherProgramHoldsTheClipboardForAMoment)
{
    Kestova k("dialog_copy_held");
    ASSERT_STARTED(k);
    // Emptied beforehand, so that text found later can only have been put there during the test.
    ASSERT_TRUE(OpenClipboard(nullptr) && EmptyClipboard() && CloseClipboard()) << "cannot empty the clipboard";
    HWND dialog = k.ClickForDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return GetForegroundWindow() == dialog; })) << "the dialog is not in the foreground";
    // A message-only window: it is not shown and takes no focus from the dialog, but it can own
    // the clipboard.
    HWND holder = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(holder, nullptr);
    ASSERT_TRUE(OpenClipboard(holder)) << "cannot hold the clipboard";
    TypeKey('C', {VK_CONTROL});
    // The clipboard stays held after the keys are typed, so that a copy tried at once meets it
    // closed to others.
    Sleep(150);  // the other program's moment
    CloseClipboard();
    DestroyWindow(holder);
    std::wstring copied;
    // The assignment keeps the last text read, which the next check then looks at.
    EXPECT_TRUE(WaitUntil([&] { return !(copied = ClipboardText()).empty(); }, 5000)) << "nothing on the clipboard";
    // The caption line is enough here; the whole layout is compared in the next test.
    EXPECT_NE(copied.find(L"Kestova\r\n"), std::wstring::npos) << "copied: " << Narrow(copied);
    EXPECT_TRUE(k.Dismiss(dialog));
}

TEST(MessageDialog, CtrlCCopiesCaptionTextAndButtonAsTheSystemsBoxDoes)
{
    const std::wstring line = L"---------------------------\r\n";
    // Rules of 27 dashes set off the caption, the text and the button, and three spaces follow the
    // button's caption. Every line, the last one included, ends in CR LF.
    const std::wstring expected = line + L"Kestova\r\n" + line + StatusText + L"    1000\r\n" + line + L"OK   \r\n" + line;
    Kestova k("dialog_copy");
    ASSERT_STARTED(k);
    const struct { const char* name; WORD vk; } presses[] = {{"Ctrl+C", 'C'}, {"Ctrl+Insert", VK_INSERT}};
    for (const auto& press : presses) {
        SCOPED_TRACE(press.name);
        // Emptied for each key, or Ctrl+Insert could pass on the text that Ctrl+C left behind.
        ASSERT_TRUE(OpenClipboard(nullptr) && EmptyClipboard() && CloseClipboard()) << "cannot empty the clipboard";
        HWND dialog = k.ClickForDialog();
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(WaitUntil([&] { return GetForegroundWindow() == dialog; })) << "the dialog is not in the foreground";
        TypeKey(press.vk, {VK_CONTROL});
        std::wstring copied;
        EXPECT_TRUE(WaitUntil([&] { return !(copied = ClipboardText()).empty(); }, 5000)) << "nothing on the clipboard";
        // Narrowed on both sides, so that a failure prints readable text.
        EXPECT_EQ(Narrow(copied), Narrow(expected));
        EXPECT_TRUE(IsWindow(dialog)) << "copying closed the dialog";
        EXPECT_TRUE(k.Dismiss(dialog));
    }
}

// ---- the dialog's size, in this program

// The dialog that show() brings up in this thread, looked at from another thread while it is up,
// then dismissed.
struct Seen {
    // Stays false when no dialog came up in time, and the other fields then keep their empty
    // values. dialog is in screen coordinates; text and button are in the dialog's client
    // coordinates, to be compared with client.
    bool shown = false;
    RECT dialog{}, client{}, text{}, button{};
    std::wstring caption, message;
    std::string textFont, buttonFont;
};

// show() blocks in this thread until the dialog closes, so the watcher has to be running before it
// is called. The watcher fills seen and the caller reads it after the join, so no lock is needed.
// The dialog is found by its caption, which must therefore differ from that of other dialogs on
// the screen.
Seen Look(const std::wstring& caption, const std::function<void()>& show)
{
    Seen seen;
    Thread watcher([&] {
        HWND dialog = nullptr;
        if (!WaitUntil([&] { return (dialog = FindWindowW(L"#32770", caption.c_str())) && IsWindowVisible(dialog); })) return;
        seen.shown = true;
        seen.dialog = WindowRect(dialog);
        GetClientRect(dialog, &seen.client);
        auto inClient = [&](HWND child) {
            RECT r = WindowRect(child);
            // A null source window stands for the screen. The rectangle is passed as two points,
            // its top left and bottom right corners.
            MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
            return r;
        };
        seen.text = inClient(GetDlgItem(dialog, 0xFFFF));
        seen.button = inClient(GetDlgItem(dialog, IDOK));
        seen.caption = TextOf(dialog);
        seen.message = MessageText(dialog);
        seen.textFont = support::DescribeFontOf(GetDlgItem(dialog, 0xFFFF));
        seen.buttonFont = support::DescribeFontOf(GetDlgItem(dialog, IDOK));
        // Comes last, because the dialog and its controls are gone once it is handled. This is
        // what lets show() return.
        PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    });
    show();
    watcher.Join();
    return seen;
}

// The dialog has to return IDOK, since the watcher closes it with that command. A null place
// leaves the position to the dialog.
Seen ShowAndLook(const std::wstring& caption, const std::wstring& text, POINT (*place)(SIZE) = nullptr)
{
    return Look(caption, [&] { EXPECT_EQ(ShowMessageDialog({nullptr, caption, text, 0, place}), IDOK); });
}

// The system's message font, and its height in this program's screen.
int MessageFontHeight()
{
    // The structure's first field is its own size, which the system call requires.
    NONCLIENTMETRICSW metrics{sizeof metrics};
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    HFONT font = CreateFontIndirectW(&metrics.lfMessageFont);
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    // The font is taken out of the device context before it is deleted, and the context of the
    // screen is released, not deleted.
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    DeleteObject(font);
    return tm.tmHeight;
}

TEST(MessageDialog, IsSizedToItsTextAndNeverLargerThanTheWorkArea)
{
    // words is 2800 characters with spaces to wrap at, while word has 3000 with none, so it must
    // be broken inside. The 300 lines need 4800 pixels at 16 pixels each, more than a usual screen
    // has.
    std::wstring words, lines, word(3000, L'x');
    for (int i = 0; i < 400; ++i) words += L"status ";
    for (int i = 0; i < 300; ++i) lines += L"line " + std::to_wstring(i) + L"\r\n";
    const int lineHeight = MessageFontHeight();
    const RECT work = WorkArea();
    // minLines is a lower bound on the height of the text, as the exact number of lines depends on
    // font and screen. cut marks text too high for the work area.
    const struct { const char* name; std::wstring text; int minLines; bool cut; } cases[] = {
        {"short", L"OK?", 1, false},
        {"the status", StatusText + L"    1000", 1, false},
        {"many words on one line", words, 4, false},
        {"one long word", word, 4, false},
        {"more lines than the screen holds", lines, 10, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The distance from the start of the array is the case's index, so the captions run from
        // "Sized 0" to "Sized 4" and Look cannot pick up the dialog of another case.
        std::wstring caption = L"Sized " + std::to_wstring(&c - cases);
        Seen seen = ShowAndLook(caption, c.text);
        ASSERT_TRUE(seen.shown) << "no dialog came up";
        EXPECT_EQ(seen.message, c.text);
        EXPECT_TRUE(Inside(seen.dialog, work)) << Describe(seen.dialog) << " is not inside the work area " << Describe(work);
        EXPECT_TRUE(Inside(seen.text, seen.client)) << "text " << Describe(seen.text) << ", client " << Describe(seen.client);
        EXPECT_TRUE(Inside(seen.button, seen.client)) << "button " << Describe(seen.button) << ", client " << Describe(seen.client);
        EXPECT_LE(seen.text.bottom, seen.button.top) << "the text runs into the button";
        // At a line height of 16 pixels, four lines must give the text at least 64 pixels.
        EXPECT_GE(seen.text.bottom - seen.text.top, c.minLines * lineHeight) << "lines of " << lineHeight << " pixels";
        // A button of 50 by 14 dialog units of the message font.
        EXPECT_EQ(seen.button.bottom - seen.button.top, MulDiv(14, lineHeight, 8)) << "button height";
        if (c.cut) {
            // Text that does not fit makes the dialog fill the height exactly, not merely stay
            // within it.
            EXPECT_EQ(seen.dialog.bottom - seen.dialog.top, work.bottom - work.top) << "as high as the work area";
        } else {
            EXPECT_LT(seen.dialog.bottom - seen.dialog.top, work.bottom - work.top);
        }
        // Wrapped at a readable width, well inside the screen.
        EXPECT_LE(seen.dialog.right - seen.dialog.left, (work.right - work.left) * 3 / 4) << "width";
    }
}

TEST(MessageDialog, PlacedPartlyOffTheWorkAreaComesBackOntoIt)
{
    const RECT work = WorkArea();
    // place is given the dialog's size and returns its top left corner. The first leaves only 10
    // pixels in each direction on the work area. The second puts the dialog's centre on the
    // corner: with the work area at (0, 0), a size of 300 by 150 gives (-150, -75). As plain
    // function pointers the lambdas cannot capture work, so they ask for the area again.
    const struct { const char* name; POINT (*place)(SIZE); } cases[] = {
        {"past the bottom right", [](SIZE) { return POINT{WorkArea().right - 10, WorkArea().bottom - 10}; }},
        {"before the top left", [](SIZE size) { return POINT{WorkArea().left - size.cx / 2, WorkArea().top - size.cy / 2}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Seen seen = ShowAndLook(L"Placed " + std::to_wstring(&c - cases), L"Where am I?", c.place);
        ASSERT_TRUE(seen.shown) << "no dialog came up";
        EXPECT_TRUE(Inside(seen.dialog, work)) << Describe(seen.dialog) << " is not inside the work area " << Describe(work);
    }
}

// Latin text, which the message font draws: the text and the button are in that font, as in the
// system's message box.
TEST(MessageDialog, TextAndButtonAreInTheSystemsMessageFont)
{
    NONCLIENTMETRICSW metrics{sizeof metrics};
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0));
    // Fonts are compared through their descriptions, which also make a failure readable.
    const std::string messageFont = support::Describe(metrics.lfMessageFont);
    Seen seen = ShowAndLook(L"In the message font", L"The status is 1000: all is well.");
    ASSERT_TRUE(seen.shown) << "no dialog came up";
    EXPECT_EQ(seen.textFont, messageFont) << "the text's font";
    EXPECT_EQ(seen.buttonFont, messageFont) << "OK's font";
}

// What the user reads when an exception reaches the application: its text, whatever its kind.
TEST(MessageDialog, ApplicationShowsTheTextOfEachKindOfException)
{
    // The UTF-8 literal is split before its "e" because a hex escape takes in every hex digit that
    // follows, so \x9F and the letter would be read as one number. The int stands for a thrown
    // value that carries no text, which must give the fixed sentence.
    const struct { const char* kind; void (*raise)(); std::wstring text; } cases[] = {
        {"Exception", [] { throw Exception(L"The status is not known: \u30C6\u30B9\u30C8"); },
         L"The status is not known: \u30C6\u30B9\u30C8"},
        {"std::exception, its text in UTF-8",
         [] { throw std::runtime_error("Gr\xC3\xB6\xC3\x9F" "e \xE2\x80\x94 \xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88"); },
         L"Gr\u00F6\u00DFe \u2014 \u30C6\u30B9\u30C8"},
        {"of no known kind", [] { throw 42; }, L"An exception of an unknown kind was raised."},
    };
    const std::wstring title = Application->Title;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        // The report takes its caption from the title, so a title for each case gives Look a
        // caption of its own to search for.
        Application->Title = L"Report " + std::to_wstring(&c - cases);
        Seen seen = Look(Application->Title, [&] {
            try {
                c.raise();
            } catch (...) {
                // Called inside the handler because the exception is not passed along: it can be
                // looked up only while it is being handled. The call returns once the watcher has
                // closed the report.
                Application->HandleException(nullptr);
            }
        });
        ASSERT_TRUE(seen.shown) << "no dialog came up";
        EXPECT_EQ(Narrow(seen.message), Narrow(c.text));
    }
    // Application is shared by the whole program, so later tests get the former title back.
    Application->Title = title;
}

}  // namespace
