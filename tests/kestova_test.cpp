// Kestova.exe driven from outside, as a user would: its window, its clicks and their dialogs, the
// modules its process has loaded, and how it ends.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "Driver.h"
#include "KestovaUnderTest.h"
#include "Screenshot.h"

using namespace driver;

namespace {

// Windows rectangles exclude their right and bottom edges, so the plain differences are the width
// and height: left 100 and right 350 give 250, with no 1 to add.
SIZE Size(const RECT& r) { return {r.right - r.left, r.bottom - r.top}; }

// ---- the main window

using support::ScreenDpi;

TEST(MainForm, ShowsTheDescribedWindowCentredOnTheScreen)
{
    const int dpi = ScreenDpi();
    // The expected measures are those at 96 pixels per inch. MulDiv rounds to the nearest whole
    // number and does not cut off: at 120 per inch the client width 234 becomes 292.5 and so 293,
    // and the button's left edge 7 becomes 8.75 and so 9. Plain integer division would expect 292
    // and 8.
    auto scaled = [dpi](int n) { return MulDiv(n, dpi, 96); };
    // With the variable set, a run on a screen of another density stops here, before Kestova is
    // started, and cannot pass for a check at the density that was meant. Without it the test
    // takes the screen as it is.
    if (const char* expected = getenv("KESTOVA_TEST_DPI")) {
        ASSERT_EQ(dpi, atoi(expected)) << "the screen's pixels per inch";
    }
    SCOPED_TRACE("at " + std::to_string(dpi) + " pixels per inch");
    Kestova k("main_form_" + std::to_string(dpi));
    ASSERT_STARTED(k);
    EXPECT_EQ(TextOf(k.form), L"Form1");

    RECT client{};
    // A client rectangle starts at 0, 0, so its right and bottom are already the width and height.
    GetClientRect(k.form, &client);
    EXPECT_EQ(client.right, scaled(234)) << "client width";
    EXPECT_EQ(client.bottom, scaled(112)) << "client height";

    RECT frame{};
    GetWindowRect(k.form, &frame);
    int screenW = GetSystemMetrics(SM_CXSCREEN), screenH = GetSystemMetrics(SM_CYSCREEN);
    // The measure is the whole primary screen, taskbar included, and the division drops a half: a
    // frame 245 wide on a screen of 1920 must stand at 837.
    EXPECT_EQ(frame.left, (screenW - Size(frame).cx) / 2) << "left, on a screen " << screenW << " wide";
    EXPECT_EQ(frame.top, (screenH - Size(frame).cy) / 2) << "top, on a screen " << screenH << " high";

    EXPECT_EQ(TextOf(k.button), L"Button1");
    EXPECT_EQ(ClassOf(k.button), L"Button");
    RECT r{};
    GetWindowRect(k.button, &r);
    // GetWindowRect answers in screen coordinates, while the button's place is described within
    // Form1. The rectangle is passed as two points and moved into the form's client area; its size
    // stays the same.
    MapWindowPoints(nullptr, k.form, reinterpret_cast<POINT*>(&r), 2);
    EXPECT_EQ(r.left, scaled(7));
    EXPECT_EQ(r.top, scaled(5));
    EXPECT_EQ(Size(r).cx, scaled(75));
    EXPECT_EQ(Size(r).cy, scaled(25));

    // The form carries the taskbar button itself: no other top-level window shows.
    EXPECT_NE(GetWindowLongW(k.form, GWL_EXSTYLE) & WS_EX_APPWINDOW, 0);
    EXPECT_EQ(GetWindow(k.form, GW_OWNER), nullptr);
    auto windows = k.process->TopLevelWindows();
    EXPECT_EQ(windows.size(), 1u) << "visible top-level windows of the process";

    // The button has the keyboard focus.
    GUITHREADINFO gui{sizeof gui};
    // Focus belongs to a thread, and GetFocus would tell only of the test's own. This asks the
    // thread that made Form1, and it needs the structure's size filled in beforehand, as the
    // initializer does.
    ASSERT_TRUE(GetGUIThreadInfo(GetWindowThreadProcessId(k.form, nullptr), &gui));
    EXPECT_EQ(gui.hwndFocus, k.button);

    // The picture of it, for the README.
    EXPECT_TRUE(SaveScreenPng(ProgramDir() + L"..\\main-form-" + std::to_wstring(dpi) + L".png", frame));
}

// The program's icon at the sizes that Windows asks for from 100 to 200 %: Windows's choice for
// each size is an image made for that size, and it decodes to the picture.
TEST(MainForm, IconHasAnImageMadeForEverySizeFrom100To200Percent)
{
    // Mapped for its resources alone: nothing in the program runs. The pointers that LockResource
    // gives below point into this mapping, so they need no release of their own but must not be
    // used after FreeLibrary.
    HMODULE exe = LoadLibraryExW((ProgramDir() + L"Kestova.exe").c_str(), nullptr,
                                 LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(exe, nullptr);
    HRSRC group = FindResourceW(exe, L"MAINICON", RT_GROUP_ICON);
    ASSERT_NE(group, nullptr) << "no MAINICON";
    auto* directory = static_cast<BYTE*>(LockResource(LoadResource(exe, group)));
    for (int n : {16, 20, 24, 32, 40, 48, 64, 256}) {
        SCOPED_TRACE(std::to_string(n) + " pixels");
        // Windows picks the nearest image when none has the size asked for, so a valid id proves
        // nothing yet. Only the width read from the image below shows whether it was made for n
        // pixels.
        int id = LookupIconIdFromDirectoryEx(directory, TRUE, n, n, LR_DEFAULTCOLOR);
        HRSRC found = FindResourceW(exe, MAKEINTRESOURCEW(id), RT_ICON);
        ASSERT_NE(found, nullptr);
        auto* image = static_cast<BYTE*>(LockResource(LoadResource(exe, found)));
        DWORD size = SizeofResource(exe, found);
        // The image's own width: a PNG's from its header, a bitmap's from its BITMAPINFOHEADER.
        bool isPng = size > 24 && memcmp(image, "\x89PNG", 4) == 0;
        // A PNG's width is stored high byte first at offset 16, after 8 bytes of signature and 8
        // of chunk length and type: the bytes 0, 0, 1, 0 mean 256. For a bitmap only biWidth will
        // do as the measure, because an icon's biHeight counts the colour rows and the mask rows
        // together.
        int width = isPng ? int(image[16] << 24 | image[17] << 16 | image[18] << 8 | image[19])
                          : reinterpret_cast<const BITMAPINFOHEADER*>(image)->biWidth;
        EXPECT_EQ(width, n) << "the chosen image is made for another size";

        HICON icon = CreateIconFromResourceEx(image, size, TRUE, 0x00030000, n, n, LR_DEFAULTCOLOR);
        ASSERT_NE(icon, nullptr) << (isPng ? "the PNG image" : "the bitmap") << " does not decode";
        HDC screen = GetDC(nullptr);
        HDC dc = CreateCompatibleDC(screen);
        // Made to match the screen and not dc: a new memory context holds a monochrome bitmap, and
        // one compatible with it would have no colours to check.
        HBITMAP bitmap = CreateCompatibleBitmap(screen, n, n);
        HGDIOBJ old = SelectObject(dc, bitmap);
        // The white ground shows through wherever the icon is transparent, which is what the
        // corner's check relies on.
        PatBlt(dc, 0, 0, n, n, WHITENESS);
        // Draws with both mask and colours straight onto the white. The first pixel read
        // afterwards lies at 8, 2 for 16 pixels and at 128, 40 for 256, so it keeps its relative
        // place in the picture at each size.
        DrawIconEx(dc, 0, 0, icon, n, n, 0, nullptr, DI_NORMAL);
        // The tile above the two modules, and the corner outside the rounded tile.
        EXPECT_EQ(GetPixel(dc, n / 2, n * 5 / 32), RGB(30, 90, 150)) << "tile colour";
        EXPECT_EQ(GetPixel(dc, 0, 0), RGB(255, 255, 255)) << "the corner is not transparent";
        // A bitmap cannot be deleted while it is selected into a context, so the old one goes back
        // first.
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
        ReleaseDC(nullptr, screen);
        DestroyIcon(icon);
    }
    FreeLibrary(exe);
}

TEST(MainForm, ClosingTheWindowExitsWithCodeZero)
{
    Kestova k("close");
    ASSERT_STARTED(k);
    PostMessageW(k.form, WM_CLOSE, 0, 0);
    EXPECT_EQ(k.process->WaitForExit(), 0u);
}

// The installer finds a running Kestova by the mutex it holds in its session, until it ends.
TEST(MainForm, HoldsItsRunningMarkUntilItEnds)
{
    // The handle is closed again at once because a named mutex lives as long as any handle to it
    // is open: one kept here would hold up the mark after Kestova's end and make the last check
    // fail.
    auto marked = [] {
        HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, KESTOVA_RUNNING_MUTEX);
        if (mutex) CloseHandle(mutex);
        return mutex != nullptr;
    };
    // A Kestova already running in the session would hold the same mutex and make the check after
    // the start pass without this one's doing.
    ASSERT_FALSE(marked()) << "the mutex is there before Kestova was started";
    Kestova k("running_mark");
    ASSERT_STARTED(k);
    EXPECT_TRUE(marked()) << "no mutex while Kestova runs";
    PostMessageW(k.form, WM_CLOSE, 0, 0);
    EXPECT_EQ(k.process->WaitForExit(), 0u);
    // Read only after WaitForExit, since the system closes the process's handles as it ends.
    EXPECT_FALSE(marked()) << "the mutex is still there after Kestova ended";
}

TEST(MainForm, EveryTopLevelWindowOfTheProcessIsOwnedByTheForm)
{
    Kestova k("owned");
    ASSERT_STARTED(k);
    HWND dialog = k.ClickForDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(GetWindow(dialog, GW_OWNER), k.form);
    // Looks at the windows while the dialog is up. Form1 is skipped because it is the one window
    // that has no owner; an owned window stays above its owner and gets no taskbar button by
    // default.
    for (HWND w : k.process->TopLevelWindows())
        if (w != k.form) {
            EXPECT_EQ(GetWindow(w, GW_OWNER), k.form) << "unowned window " << Narrow(ClassOf(w));
        }
    EXPECT_TRUE(k.Dismiss(dialog));
}

TEST(MainForm, KeysWorkAsInADialog)
{
    Kestova k("keys");
    ASSERT_STARTED(k);
    // The keys are typed without naming a window, so they reach Form1 only while it is in the
    // foreground.
    ASSERT_TRUE(WaitUntil([&] { return GetForegroundWindow() == k.form; })) << "Form1 is not in the foreground";
    // A button answers Space by itself, but Tab and Enter do their work only when the window's
    // messages go through dialog key handling. Hence both keys are tried, each after a Tab.
    const struct { const char* name; WORD vk; } presses[] = {{"Space", VK_SPACE}, {"Enter", VK_RETURN}};
    for (const auto& press : presses) {
        SCOPED_TRACE(press.name);
        TypeKey(VK_TAB);  // one control: the focus stays on the button
        GUITHREADINFO gui{sizeof gui};
        EXPECT_TRUE(WaitUntil([&] {
            return GetGUIThreadInfo(GetWindowThreadProcessId(k.form, nullptr), &gui) && gui.hwndFocus == k.button;
        }, 2000)) << "the focus left the button on Tab";
        TypeKey(press.vk);
        HWND dialog = k.process->WaitForWindow(L"#32770");
        ASSERT_NE(dialog, nullptr) << "pressing the key on the focused button showed no dialog";
        EXPECT_EQ(MessageText(dialog), StatusText + L"    1000");
        EXPECT_TRUE(k.Dismiss(dialog));
        // Activation comes back to Form1 only after the dialog has gone; the next key, or Alt+F4
        // after the last round, would otherwise go to another window.
        ASSERT_TRUE(WaitUntil([&] { return GetForegroundWindow() == k.form; }));
    }
    // F4 with Alt held, which the default window procedure turns into the system's close command.
    // It must end in the same exit code as a plain WM_CLOSE.
    TypeKey(VK_F4, {VK_MENU});
    EXPECT_EQ(k.process->WaitForExit(), 0u) << "Alt+F4";
}

// ---- one click, in each mode: the default, and isolated (/isolated), where the library runs in a
// helper process of Kestova's

class StatusQuery : public ::testing::TestWithParam<bool> {
protected:
    // Sets the mode and leaves the other options at their defaults, for the test to add a library,
    // a folder or a file name.
    Kestova::Options Mode() const
    {
        Kestova::Options o;
        o.isolated = GetParam();
        return o;
    }
    // Keeps the names of the two runs apart: "search_order" stays as it is in the default mode and
    // becomes "isolated_search_order" in the other.
    std::string Name(const std::string& name) const { return (GetParam() ? "isolated_" : "") + name; }
};

// Runs each StatusQuery test once per mode; the mode ends the test's name, as in
// Modes/StatusQuery.DialogCaptionIsTheTitleFromTheProgramsFileName/Isolated.
INSTANTIATE_TEST_SUITE_P(Modes, StatusQuery, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Isolated" : "Default"; });

TEST_P(StatusQuery, ClickShowsTheStatusTextAndNumberThenReleasesTheLibrary)
{
    Kestova k(Name("real_library"), Mode());
    ASSERT_STARTED(k);
    EXPECT_FALSE(k.LibraryLoaded()) << "loaded before any click";
    for (int click = 1; click <= 2; ++click) {
        SCOPED_TRACE("click " + std::to_string(click));
        HWND dialog = k.ClickForDialog();
        ASSERT_NE(dialog, nullptr) << "no message dialog";
        EXPECT_EQ(MessageText(dialog), StatusText + L"    1000");
        EXPECT_EQ(TextOf(dialog), L"Kestova") << "caption";

        std::vector<std::wstring> buttons;
        bool icon = false;
        for (HWND child : Children(dialog)) {
            if (!IsWindowVisible(child)) continue;
            if (ClassOf(child) == L"Button") buttons.push_back(TextOf(child));
            // The type is a number in the style's low bits, not a flag, so it is masked out and
            // compared whole. A static of that type counts only if it really holds an icon.
            if (ClassOf(child) == L"Static" && (GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON &&
                SendMessageW(child, STM_GETICON, 0, 0))
                icon = true;
        }
        // Comparing the whole list checks the number of visible buttons along with the text.
        EXPECT_EQ(buttons, std::vector<std::wstring>{L"OK"});
        EXPECT_FALSE(icon) << "the dialog shows an icon";

        RECT r{};
        GetWindowRect(dialog, &r);
        EXPECT_EQ(r.left, (GetSystemMetrics(SM_CXSCREEN) - Size(r).cx) / 2) << "dialog left";
        EXPECT_EQ(r.top, (GetSystemMetrics(SM_CYSCREEN) - Size(r).cy) / 2) << "dialog top";
        EXPECT_FALSE(IsWindowEnabled(k.form)) << "Form1 stays enabled under the modal dialog";
        EXPECT_TRUE(k.LibraryLoaded()) << "the library is not loaded while its answer is shown";

        if (click == 1) SaveScreenPng(ProgramDir() + L"..\\message.png", r);
        EXPECT_TRUE(k.Dismiss(dialog));
        EXPECT_TRUE(WaitUntil([&] { return IsWindowEnabled(k.form) != FALSE; })) << "Form1 not enabled again";
    }
}

TEST_P(StatusQuery, WithoutTheLibraryAClickShowsNothingUntilTheFileIsThere)
{
    Kestova::Options o = Mode();
    o.library.clear();
    Kestova k(Name("no_library"), o);
    ASSERT_STARTED(k);
    EXPECT_TRUE(k.ClickShowsNothing());
    EXPECT_TRUE(k.ClickShowsNothing()) << "second click";
    EXPECT_TRUE(IsWindowEnabled(k.form));

    k.box.Put(RealLibrary(), L"app\\Vostrel.dll");
    // The same process has already failed twice to load the file, so this passes only if each
    // click tries anew and no failure is remembered.
    EXPECT_TRUE(k.ClickShowsTheStatus()) << "once the library is in place";
}

// The cases fail at different points: the file is refused as an image or for its architecture, its
// start-up goes wrong, or it loads and lacks the function. To the user each must look like a
// missing file: no dialog, and Form1 still usable.
TEST_P(StatusQuery, UnusableLibrariesShowNothingAndStayUnloaded)
{
    Sandbox notImage(GetParam() ? L"isolated_not_an_image" : L"not_an_image");  // each mode its own
    notImage.Write(L"Vostrel.dll", "This is not a program.\r\n");
    const struct { const char* name; std::wstring file; } cases[] = {
        {"no QueryStatus export", FixtureLibrary(L"no_export")},
        {"start-up fails", FixtureLibrary(L"init_fails")},
        {"start-up faults", FixtureLibrary(L"init_faults")},
        {"not an image", notImage.Path(L"Vostrel.dll")},
        {"x86-64 library", FixtureLibrary(L"other_arch")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A missing fixture would leave Kestova without a library, and that shows nothing too, so
        // the case would pass without testing anything. It is recorded as a failure and the other
        // cases still run.
        if (GetFileAttributesW(c.file.c_str()) == INVALID_FILE_ATTRIBUTES) {
            ADD_FAILURE() << "fixture missing: " << Narrow(c.file);
            continue;
        }
        Kestova::Options o = Mode();
        o.library = c.file;
        // Only the first letter of the case enters the name, so "unusable_n" and "unusable_s" each
        // serve two cases. These run one after the other, and k is destroyed at the end of each
        // round.
        Kestova k(Name(std::string("unusable_") + c.name[0]), o);
        ASSERT_STARTED(k);
        EXPECT_TRUE(k.ClickShowsNothing());
        EXPECT_FALSE(k.LibraryLoaded()) << "left loaded";
        EXPECT_TRUE(IsWindowEnabled(k.form));
        // Searches the whole desktop and not only Kestova's windows, as an error box for a bad
        // image may belong to another process. Any other program's open dialog therefore fails the
        // test as well.
        EXPECT_EQ(FindWindowW(L"#32770", nullptr), nullptr) << "a system dialog is up";
    }
}

// The separator and number do not depend on the text: a null text gives just four spaces and 1000,
// and a negative number keeps its sign after the spaces.
TEST_P(StatusQuery, MessageIsTextFourSpacesAndTheDecimalNumber)
{
    const struct { const char* name; const wchar_t* fixture; std::wstring message; } cases[] = {
        {"null text", L"null_text", L"    1000"},
        {"negative number", L"negative", StatusText + L"    -1000"},
        // State that the program puts back by itself: the answer is still the right one.
        {"direction flag left set", L"direction_flag", StatusText + L"    1000"},
        {"floating-point exceptions unmasked and rounding changed", L"fpu_state", StatusText + L"    1000"},
        {"shutdown faults", L"exit_faults", StatusText + L"    1000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Kestova::Options o = Mode();
        o.library = FixtureLibrary(c.fixture);
        Kestova k(Name("message_" + Narrow(c.fixture)), o);
        ASSERT_STARTED(k);
        // The second click goes to the same process, so processor state left changed by the first
        // call would show in its answer.
        for (int click = 1; click <= 2; ++click) {
            SCOPED_TRACE("click " + std::to_string(click));
            HWND dialog = k.ClickForDialog();
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(MessageText(dialog), c.message);
            EXPECT_TRUE(k.Dismiss(dialog));
        }
        k.box.Put(RealLibrary(), L"app\\Vostrel.dll");
        EXPECT_TRUE(k.ClickShowsTheStatus()) << "with the real library afterwards";
    }
}

TEST_P(StatusQuery, FaultInTheLibraryIsReportedAndTheProgramGoesOn)
{
    const std::wstring who = L"QueryStatus in Vostrel.dll";
    // The texts are parts, since the full addresses differ from run to run. The clicks repeat the
    // fault in one process: a stack overflow uses up the stack's guard page, which must be
    // restored before a second one can be caught, and ten x87 faults are more than the eight
    // registers of that unit's stack, so one lost per click would run it out.
    const struct { const wchar_t* fixture; int clicks; std::vector<std::wstring> says; } cases[] = {
        {L"writes_read_only", 2, {who + L" failed with an access violation (0xC0000005)", L"writing to address 0x"}},
        {L"reads_null", 2, {who + L" failed with an access violation (0xC0000005)", L"reading from address 0x00000000"}},
        {L"divides_by_zero", 2, {who + L" failed with an integer division by zero (0xC0000094)"}},
        {L"raises", 2, {who + L" failed with exception 0xE0001234", L"with 2 parameters: 0x00000011, 0x00000022"}},
        {L"faults_in_system", 2, {who + L" failed with an access violation (0xC0000005) at address 0x",
                                  L" in msvcrt.dll, reading from address 0x00000010."}},
        {L"stdcall", 2, {who + L" removed 8 bytes of its arguments", L"C calling convention"}},
        {L"stack_overflow", 6, {who + L" failed with a stack overflow (0xC00000FD) at address 0x"}},
        {L"unwind_faults", 3, {who + L" failed with an integer division by zero (0xC0000094)"}},
        {L"x87_fault", 10, {who + L" failed with an access violation (0xC0000005)", L"reading from address 0x00000000"}},
        {L"unreadable_text", 2, {who + L" returned a text that could not be read: an access violation (0xC0000005), reading from address 0x"}},
        {L"unterminated_text", 2, {who + L" returned a text that could not be read: an access violation (0xC0000005), reading from address 0x"}},
        {L"long_text", 2, {who + L" returned a text longer than 65536 characters, which is not shown."}},
        {L"data_export", 2, {who + L" failed with an access violation (0xC0000005)", L"executing address 0x"}},
        {L"clobbers_ebx", 2, {who + L" did not keep the register EBX: it does not use the C calling convention."}},
        {L"clobbers_esi", 2, {who + L" did not keep the register ESI: it does not use the C calling convention."}},
        {L"clobbers_edi", 2, {who + L" did not keep the register EDI: it does not use the C calling convention."}},
        {L"clobbers_ebp", 2, {who + L" did not keep the register EBP: it does not use the C calling convention."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.fixture));
        Kestova::Options o = Mode();
        o.library = FixtureLibrary(c.fixture);
        Kestova k(Name("fault_" + Narrow(c.fixture)), o);
        ASSERT_STARTED(k);
        for (int click = 1; click <= c.clicks; ++click) {
            SCOPED_TRACE("click " + std::to_string(click));
            HWND report = k.ClickForDialog();
            ASSERT_NE(report, nullptr) << "the fault was not reported";
            std::wstring text = MessageText(report);
            for (const auto& part : c.says)
                EXPECT_NE(text.find(part), std::wstring::npos) << "\"" << Narrow(text) << "\" lacks \"" << Narrow(part) << "\"";
            // The fixture is a plain pointer, so one side is made a wstring to compare characters
            // and not addresses. Only the library's own exception may list its parameters; those
            // of an access violation are a code for the kind of access and an address, which the
            // report already puts into words.
            if (c.fixture != std::wstring(L"raises")) {
                EXPECT_EQ(text.find(L"parameter"), std::wstring::npos) << "a list of internal addresses: \"" << Narrow(text) << "\"";
            }
            EXPECT_TRUE(k.Dismiss(report));
        }

        // The program goes on: with the real library back, the next click is a normal one.
        k.box.Put(RealLibrary(), L"app\\Vostrel.dll");
        EXPECT_TRUE(k.ClickShowsTheStatus()) << "after the fault";
    }
}

TEST_P(StatusQuery, LibraryIsTakenOnlyFromTheProgramsFolder)
{
    Kestova::Options o = Mode();
    o.library.clear();
    // The current folder and the added PATH entry are set at the start, but the libraries are put
    // there only afterwards; that is early enough, as the library is looked for at the click.
    o.workingDir = L"cwd";
    o.extraPath = L"onpath";
    Kestova k(Name("search_order"), o);
    ASSERT_STARTED(k);
    // Planted where the full search order would look: the current folder and PATH.
    k.box.Put(RealLibrary(), L"cwd\\Vostrel.dll");
    k.box.Put(RealLibrary(), L"onpath\\Vostrel.dll");
    // Both planted files are the real library, so taking either would bring up the status dialog:
    // silence shows that neither was used.
    EXPECT_TRUE(k.ClickShowsNothing());
    EXPECT_FALSE(k.LibraryLoaded());
}

TEST_P(StatusQuery, DialogCaptionIsTheTitleFromTheProgramsFileName)
{
    // The title ends at the first dot, so "kestova.test.exe" gives "kestova", whose small first
    // letter is kept. A name all in capitals is lowered after its first letter, and one in mixed
    // case stays as it is.
    const struct { const wchar_t* exe; const wchar_t* title; } cases[] = {
        {L"KESTOVA.EXE", L"Kestova"},
        {L"kestova.test.exe", L"kestova"},
        {L"Kestova.exe", L"Kestova"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.exe));
        Kestova::Options o = Mode();
        o.exeName = c.exe;
        Kestova k(Name("title_" + Narrow(c.exe)), o);
        ASSERT_STARTED(k);
        HWND dialog = k.ClickForDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(TextOf(dialog), c.title);
        EXPECT_TRUE(k.Dismiss(dialog));
    }
}

}  // namespace
