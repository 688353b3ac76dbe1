#include "Application.h"

#include <commctrl.h>

#include "ForeignCode.h"
#include "MessageDialog.h"

namespace {
TApplication TheApplication;

std::wstring ModuleFileName(HMODULE module)
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(module, path.data(), DWORD(path.size()));
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}
}  // namespace

TApplication* Application = &TheApplication;

std::wstring TitleFromExeName(std::wstring_view path)
{
    size_t start = path.find_last_of(L"\\/:");
    std::wstring name(path.substr(start == std::wstring_view::npos ? 0 : start + 1));
    if (size_t dot = name.find(L'.'); dot != std::wstring::npos) name.resize(dot);
    if (name.size() > 1) CharLowerBuffW(name.data() + 1, DWORD(name.size() - 1));
    return name;
}

TApplication::TApplication()
{
    SetCallbackExceptionHandler([](TObject* sender) noexcept { Application->HandleException(sender); });
}

TApplication::~TApplication()
{
    DestroyComponents();
    SetCallbackExceptionHandler(nullptr);
    if (handle_) DestroyWindow(handle_);
}

void TApplication::Notification(TComponent* component, TOperation operation)
{
    // The main form goes: nothing is left for the message loop to run for.
    if (operation == TOperation::opRemove && component == mainForm_) {
        if (mainForm_->HandleAllocated()) PostProgramQuit(0);
        mainForm_ = nullptr;
    }
}

void TApplication::Initialize()
{
    // Libraries loaded by name come only from the program's folder and the system's, never from
    // the current folder or PATH.
    using SetDefaultDllDirectoriesProc = BOOL(WINAPI*)(DWORD);
    auto setDefault = reinterpret_cast<SetDefaultDllDirectoriesProc>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories")));
    if (!setDefault || !setDefault(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS)) SetDllDirectoryW(L"");

    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);

    if (Title.empty()) Title = TitleFromExeName(ModuleFileName(nullptr));
    icon_ = LoadIconW(GetModuleHandleW(nullptr), L"MAINICON");
}

HWND TApplication::OwnerWindow()
{
    if (!handle_) {
        handle_ = CreateWindowExW(0, L"STATIC", Title.c_str(), WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, 0,
                                  0, 0, 0, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        if (!handle_) throw EOSError(L"CreateWindowExW");
    }
    return handle_;
}

void TApplication::Run()
{
    if (mainForm_) {
        mainForm_->Show();
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            // Tab, Enter and the other dialog keys, for whichever of our forms is active.
            HWND active = GetActiveWindow();
            bool dialogKey = false;
            for (size_t i = 0; i < ComponentCount() && !dialogKey; ++i)
                if (auto* form = dynamic_cast<TForm*>(Components(i)); form && form->Handle() == active)
                    dialogKey = IsDialogMessageW(active, &msg);
            if (dialogKey) continue;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    mainForm_ = nullptr;
    DestroyComponents();
}

void TApplication::HandleException(TObject* /*Sender*/) noexcept
{
    ShowException(HandledExceptionMessage());
}

void TApplication::ShowException(const std::wstring& message) noexcept
{
    MessageDialog(message, MB_OK | MB_ICONERROR);
}

int TApplication::MessageDialog(const std::wstring& text, UINT flags) noexcept
{
    assert((flags & MB_TYPEMASK) == MB_OK && "the message dialog has one OK button");
    // Modal to the application: the active form, or else the main form, is disabled meanwhile.
    HWND owner = GetActiveWindow();
    if (!owner && mainForm_ && mainForm_->HandleAllocated()) owner = mainForm_->Handle();
    TMessageDialogParams dialog{owner, Title, text, flags & MB_ICONMASK,
                                [](SIZE size) { return CentredOnScreen(size); }};
    return ShowMessageDialog(dialog);
}
