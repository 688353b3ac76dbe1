// Kestova.exe started from a copy in a folder of its own, with what the tests ask of it.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Driver.h"

namespace driver {

inline const std::wstring StatusText = L"\u30C6\u30B9\u30C8DLL\u95A2\u6570";
inline constexpr wchar_t Library[] = L"Vostrel.dll";

// A copy of Kestova.exe in a folder of its own, started, with its form and button found.
class Kestova {
public:
    struct Options {
        std::wstring library = RealLibrary();  // put beside the program; empty: none
        std::wstring exeName = L"Kestova.exe";
        std::wstring workingDir;               // relative to the sandbox; empty: the program's folder
        std::wstring extraPath;                // likewise, put first on PATH
        bool isolated = false;                 // started with /isolated
    };

    explicit Kestova(const std::string& name) : Kestova(name, Options{}) {}
    Kestova(const std::string& name, const Options& options)
        : box(std::wstring(name.begin(), name.end())), isolated(options.isolated)
    {
        box.Put(ProgramDir() + L"Kestova.exe", L"app\\" + options.exeName);
        if (!options.library.empty()) box.Put(options.library, L"app\\Vostrel.dll");
        std::wstring cwd = options.workingDir.empty() ? box.Path(L"app") : box.Path(options.workingDir);
        CreateDirectoryW(cwd.c_str(), nullptr);
        process = std::make_unique<Process>(box.Path(L"app\\" + options.exeName), cwd,
                                            options.extraPath.empty() ? L"" : box.Path(options.extraPath),
                                            options.isolated ? L"/isolated" : L"");
        if (!process->Started()) return;
        form = process->WaitForWindow(L"TForm1");
        if (form) {
            auto children = Children(form);
            button = children.size() == 1 ? children.front() : nullptr;
        }
    }

    // Clicks and waits for the message dialog; null if none came.
    HWND ClickForDialog() const
    {
        Click(button);
        return process->WaitForWindow(L"#32770");
    }

    // Clicks, waits until the click has been handled, and says whether it left any dialog.
    ::testing::AssertionResult ClickShowsNothing() const
    {
        DWORD_PTR result = 0;
        if (!SendMessageTimeoutW(button, BM_CLICK, 0, 0, SMTO_NORMAL, 5000, &result))
            return ::testing::AssertionFailure() << "the click did not return within 5 s (a dialog is up?)";
        if (!process->Dialogs().empty())
            return ::testing::AssertionFailure() << "a dialog came up: \"" << Narrow(MessageText(process->Dialogs()[0])) << "\"";
        return ::testing::AssertionSuccess();
    }

    // Clicks and expects the normal message, then dismisses it.
    ::testing::AssertionResult ClickShowsTheStatus() const
    {
        HWND dialog = ClickForDialog();
        if (!dialog) return ::testing::AssertionFailure() << "no message dialog";
        std::wstring text = MessageText(dialog);
        if (text != StatusText + L"    1000")
            return ::testing::AssertionFailure() << "the message is \"" << Narrow(text) << "\"";
        return Dismiss(dialog);
    }

    // Dismisses the dialog and waits until it is gone, the library is released and the click
    // has ended.
    ::testing::AssertionResult Dismiss(HWND dialog) const
    {
        PressOk(dialog);
        if (!WaitUntil([&] { return !IsWindow(dialog); })) return ::testing::AssertionFailure() << "the dialog stayed";
        // Bounded generously: a helper process that the library's doings kept busy (a window of
        // Kestova's destroyed from it) takes seconds more on a loaded machine.
        if (!WaitUntil([&] { return !LibraryLoaded(); }, 15000))
            return ::testing::AssertionFailure() << "Vostrel.dll is still loaded after the dialog was dismissed";
        // The library is out of the loader's list before its release has returned: a request to
        // close posted in between is one the library may have made (Kestova takes it as such).
        WaitUntilTakingMessages(form);
        return ::testing::AssertionSuccess();
    }

    // Whether Vostrel.dll is loaded where the click runs it: in Kestova, or in isolated mode in
    // one of its helper processes (and never in Kestova).
    bool LibraryLoaded() const
    {
        if (!isolated) return process->HasModule(Library);
        EXPECT_FALSE(process->HasModule(Library)) << "Vostrel.dll is loaded in Kestova in isolated mode";
        return ChildHasModule(process->Handle(), Library);
    }

    Sandbox box;
    bool isolated = false;
    std::unique_ptr<Process> process;
    HWND form = nullptr;
    HWND button = nullptr;
};

#define ASSERT_STARTED(k)                                                  \
    ASSERT_TRUE((k).process->Started()) << "CreateProcess failed";          \
    ASSERT_NE((k).form, nullptr) << "no single visible Form1 window came up"; \
    ASSERT_NE((k).button, nullptr) << "Form1 does not hold exactly one child control"

}  // namespace driver
