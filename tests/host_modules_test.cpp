// What a library leaves in Kestova beyond its answer, driven from outside: threads, copies kept
// loaded, the library search, the program's imports and exception filter, and a write past the
// product. Each kind gives the right message or one report; Kestova goes on, a later click with
// the real library is normal, and closing Form1 ends it with exit code 0.
#include <windows.h>

#include <gtest/gtest.h>

#include "Driver.h"
#include "KestovaUnderTest.h"

using namespace driver;

namespace {

const std::wstring Who = L"QueryStatus in Vostrel.dll";

// Waits for a dialog of the process other than 'not'; null if none came within timeoutMs.
HWND NextDialog(const Kestova& k, DWORD timeoutMs = 10000)
{
    HWND found = nullptr;
    WaitUntil([&] {
        auto dialogs = k.process->Dialogs();
        for (HWND d : dialogs)
            if (IsWindowVisible(d)) found = d;
        return found != nullptr;
    }, timeoutMs);
    return found;
}

std::string Hex(DWORD value)
{
    char text[16];
    wsprintfA(text, "0x%08lX", value);
    return text;
}

::testing::AssertionResult Says(HWND dialog, const std::wstring& part)
{
    if (!dialog) return ::testing::AssertionFailure() << "no dialog, expected one that says \"" << Narrow(part) << "\"";
    std::wstring text = MessageText(dialog);
    if (text.find(part) == std::wstring::npos)
        return ::testing::AssertionFailure() << "\"" << Narrow(text) << "\" lacks \"" << Narrow(part) << "\"";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult Close(HWND dialog)
{
    PressOk(dialog);
    if (!WaitUntil([&] { return !IsWindow(dialog); })) return ::testing::AssertionFailure() << "the dialog stayed";
    return ::testing::AssertionSuccess();
}

TEST(HostModules, EachKindGivesTheMessageOrOneReportAndKestovaGoesOn)
{
    const std::wstring message = StatusText + L"    1000";
    const struct {
        const wchar_t* fixture;
        std::wstring instead;  // the report shown in place of the message; empty: the message
        std::wstring after;    // the report right after the message; empty: none
        bool staysLoaded;      // after some seconds of idling
        std::wstring also;     // a second part of the first report, where it joins two
        std::wstring later;    // a report once its thread has ended and the library is released
    } cases[] = {
        {L"thread_left", L"", Who + L" left a thread running in its code (thread ", false},
        {L"startup_thread", L"", Who + L" left a thread running in its code (thread ", false},
        {L"pool_work", L"", Who + L" left a thread running in its code (thread ", false},
        {L"careful_thread", L"", L"", false},
        {L"thread_forever", L"", Who + L" left a thread running in its code (thread ", true},
        {L"pins_itself", L"", Who + L" kept Vostrel.dll loaded after its release (it pinned itself)", true},
        {L"loads_itself", L"", Who + L" kept Vostrel.dll loaded after its release (1 reference to it remains)", true},
        {L"redirects_imports", L"", L"", false},
        {L"sets_filter", L"", L"", false},
        {L"writes_past_product", Who + L" failed with an access violation (0xC0000005)", L"", false},
        // The report of the fault is made through the imports that the library redirected.
        {L"redirects_and_faults", Who + L" failed with an access violation (0xC0000005)", L"", false},
        // A fault that also leaves a thread: both, in one report.
        {L"faults_leaving_thread", Who + L" failed with an access violation (0xC0000005)", L"", false,
         L"\n" + Who + L" left a thread running in its code (thread "},
        {L"shutdown_thread", L"", Who + L" started a thread in its shutdown (thread ", false},
        // A module that came in with the library runs a thread, and the library's shutdown would
        // free it under that thread: both are held until it ends.
        {L"frees_companion", L"", Who + L" left a thread running in the code of companion.dll (thread ", false},
        {L"leaves_companion", L"", Who + L" left companion.dll loaded after the release of Vostrel.dll.", false},
        // The held library's release later runs its shutdown in a transaction as the click's does.
        {L"held_shutdown_closes", L"", Who + L" left a thread running in its code (thread ", false, L"",
         Who + L" sent WM_CLOSE to the window \"Form1\", which was not acted on."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.fixture));
        Kestova::Options o;
        o.library = FixtureLibrary(c.fixture);
        Kestova k("host_" + Narrow(c.fixture), o);
        ASSERT_STARTED(k);

        HWND first = k.ClickForDialog();
        if (c.instead.empty()) {
            ASSERT_NE(first, nullptr) << "no message";
            EXPECT_EQ(MessageText(first), message);
        } else {
            EXPECT_TRUE(Says(first, c.instead));
            if (!c.also.empty()) {
                EXPECT_TRUE(Says(first, c.also));
            }
        }
        if (first) {
            EXPECT_TRUE(Close(first));
        }
        if (!c.after.empty()) {
            HWND report = NextDialog(k);
            EXPECT_TRUE(Says(report, c.after));
            if (report) {
                EXPECT_TRUE(Close(report));
            }
        } else {
            EXPECT_EQ(NextDialog(k, 1000), nullptr) << "a dialog came after the message";
        }

        if (!c.later.empty()) {
            HWND report = NextDialog(k);
            EXPECT_TRUE(Says(report, c.later));
            if (report) {
                EXPECT_TRUE(Close(report));
            }
        }
        // Some seconds of idling and a repaint: nothing runs in released code.
        Sleep(3000);
        RedrawWindow(k.form, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        if (DWORD code = k.process->WaitForExit(500); code != STILL_ACTIVE) {
            ADD_FAILURE() << "Kestova ended with exit code " << Hex(code);
            continue;
        }
        if (c.staysLoaded) {
            EXPECT_TRUE(k.process->HasModule(Library)) << "released under what keeps it";
            // The same file again: the copy still loaded answers, and nothing is reported anew.
            HWND again = k.ClickForDialog();
            ASSERT_NE(again, nullptr);
            EXPECT_EQ(MessageText(again), message);
            EXPECT_TRUE(Close(again));
            EXPECT_EQ(NextDialog(k, 1000), nullptr) << "reported again";
            // Another file in its place (the loaded one can only be renamed away): the old copy
            // is not asked.
            ASSERT_TRUE(MoveFileW(k.box.Path(L"app\\Vostrel.dll").c_str(), k.box.Path(L"app\\Vostrel.old").c_str()));
            k.box.Put(RealLibrary(), L"app\\Vostrel.dll");
            HWND stale = k.ClickForDialog();
            EXPECT_TRUE(Says(stale, L"Vostrel.dll is still loaded from before, and that copy is not the file "));
            if (stale) {
                EXPECT_TRUE(Close(stale));
            }
        } else {
            EXPECT_TRUE(WaitUntil([&] { return !k.process->HasModule(Library); }, 5000)) << "still loaded";
            k.box.Put(RealLibrary(), L"app\\Vostrel.dll");
            EXPECT_TRUE(k.ClickShowsTheStatus()) << "with the real library afterwards";
        }
        PostMessageW(k.form, WM_CLOSE, 0, 0);
        EXPECT_EQ(k.process->WaitForExit(), 0u) << "exit code";
    }
}

// Whatever the library made of the process's library search, the next load looks only in the
// program's folder and the system folder: the copy in the folder that it named is never taken.
TEST(HostModules, LibrarySearchStaysTheProgramsFolderAndTheSystemFolder)
{
    for (const wchar_t* fixture : {L"sets_dll_directory", L"adds_dll_directory", L"user_dirs_only"}) {
        SCOPED_TRACE(Narrow(fixture));
        Kestova::Options o;
        o.library = FixtureLibrary(fixture);
        Kestova k("search_" + Narrow(fixture), o);
        ASSERT_STARTED(k);
        k.box.Put(FixtureLibrary(L"negative"), L"app\\decoy\\Vostrel.dll");
        EXPECT_TRUE(k.ClickShowsTheStatus());
        k.box.Remove(L"app\\Vostrel.dll");
        EXPECT_TRUE(k.ClickShowsNothing()) << "the copy in the library's folder was taken";
        EXPECT_FALSE(k.process->HasModule(Library));
        k.box.Put(RealLibrary(), L"app\\Vostrel.dll");
        EXPECT_TRUE(k.ClickShowsTheStatus()) << "with the real library back";
        PostMessageW(k.form, WM_CLOSE, 0, 0);
        EXPECT_EQ(k.process->WaitForExit(), 0u) << "exit code";
    }
}

}  // namespace
