#include "Forms.h"
#include "Decimal.h"
#include "ForeignCode.h"
#include "MessageDialog.h"

#include <commctrl.h>

namespace {
TApplication TheApplication;

std::wstring ModuleFileName(HMODULE module)
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(module, path.data(), DWORD(path.size()));
        if (n < path.size()) return path.substr(0, n);
        path.resize(path.size() * 2);
    }
}

SIZE PrimaryScreen()
{
    return {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}
POINT DesktopOrigin()
{
    return {GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN)};
}

SIZE WindowSize(HWND window)
{
    RECT r{};
    GetWindowRect(window, &r);
    return {r.right - r.left, r.bottom - r.top};
}
}  // namespace

TApplication* Application = &TheApplication;

POINT CentredOnScreen(SIZE window, SIZE screen, POINT desktopOrigin)
{
    POINT p{(screen.cx - window.cx) / 2, (screen.cy - window.cy) / 2};
    if (p.x < desktopOrigin.x) p.x = desktopOrigin.x;
    if (p.y < desktopOrigin.y) p.y = desktopOrigin.y;
    return p;
}

std::wstring TitleFromExeName(std::wstring_view path)
{
    size_t start = path.find_last_of(L"\\/:");
    std::wstring name(path.substr(start == std::wstring_view::npos ? 0 : start + 1));
    name = name.substr(0, name.find(L'.'));
    if (name.size() > 1) CharLowerBuffW(name.data() + 1, DWORD(name.size() - 1));
    return name;
}

std::vector<const TFormClassInfo*>& FormClasses()
{
    static std::vector<const TFormClassInfo*> classes;
    return classes;
}

// ---- forms

TForm::TForm(TComponent* Owner) : TWinControl(Owner)
{
    TabOrder = 0;
}

TForm::~TForm()
{
    DestroyHandle();
}

bool TForm::ReadProperty(const TFormProperty& p, const TPropertyReader& reader)
{
    static const std::pair<const char*, TPosition> positions[] = {
        {"poDesigned", TPosition::poDesigned},
        {"poDefault", TPosition::poDefault},
        {"poDefaultPosOnly", TPosition::poDefaultPosOnly},
        {"poDefaultSizeOnly", TPosition::poDefaultSizeOnly},
        {"poScreenCenter", TPosition::poScreenCenter},
        {"poDesktopCenter", TPosition::poDesktopCenter},
        {"poMainFormCenter", TPosition::poMainFormCenter},
        {"poOwnerFormCenter", TPosition::poOwnerFormCenter},
    };
    const std::string& name = p.Name;
    if (name == "ClientWidth") ClientWidth = reader.Size(p);
    else if (name == "ClientHeight")
        ClientHeight = reader.Size(p);
    else if (name == "Color")
        Color = ReadColor(reader, p);
    else if (name == "Position")
        Position = reader.Enum(p, positions);
    else if (name == "OldCreateOrder")
        OldCreateOrder = reader.Boolean(p);
    else if (name == "TextHeight")
        TextHeight = reader.Size(p);
    else if (name == "PixelsPerInch") {
        PixelsPerInch = reader.Integer(p);
        if (PixelsPerInch < 24 || PixelsPerInch > 960)
            reader.Fail(p.Value.Where, "PixelsPerInch must be from 24 to 960, not " + Decimal(PixelsPerInch));
    } else {
        if (!TWinControl::ReadProperty(p, reader)) return false;
        if (name.starts_with("Font.")) ParentFont = false;
    }
    return true;
}

void TForm::ReadDescription(const TFormClassInfo& info)
{
    std::wstring resource = Utf8ToWide(info.Class.Name);
    CharUpperBuffW(resource.data(), DWORD(resource.size()));
    HMODULE module = GetModuleHandleW(nullptr);
    HRSRC found = FindResourceW(module, resource.c_str(), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
    HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data) throw EOSError(L"The description of " + resource + L": FindResourceW");
    ReadDescription(info.Class, std::string_view(static_cast<const char*>(data), SizeofResource(module, found)),
                    info.DescriptionFile);
}

void TForm::ReadDescription(const TComponentClass& cls, std::string_view text, const std::string& fileName)
{
    assert(!HandleAllocated() && "a form reads its description before its window exists");
    TFormObject root = ReadFormDescription(text, fileName);
    TPropertyReader reader(fileName, *this, cls);
    if (root.ClassName != cls.Name)
        reader.Fail(root.Where, "the description is of a " + root.ClassName + ", the form is a " + cls.Name);
    Name = Utf8ToWide(root.Name);
    windowClass_ = Utf8ToWide(cls.Name);
    ReadObject(root, *this, reader, cls);
}

void TForm::ReadObject(const TFormObject& object, TWinControl& target, const TPropertyReader& reader,
                       const TComponentClass& cls)
{
    for (const auto& p : object.Properties)
        if (!target.ReadProperty(p, reader))
            reader.Fail(p.Where, object.ClassName + " has no property '" + p.Name + "'");

    for (const auto& child : object.Children) {
        if (!target.AcceptsControls())
            reader.Fail(child.Where, "a " + object.ClassName + " cannot hold controls, but '" + child.Name +
                                         "' is inside '" + object.Name + "'");
        const TComponentClass* childClass = FindComponentClass(child.ClassName);
        if (!childClass) reader.Fail(child.Where, "unknown class '" + child.ClassName + "'");
        TComponent* component = InsertComponent(childClass->Create(this));
        auto* control = dynamic_cast<TWinControl*>(component);
        assert(control && "every class a description can name is a control");
        control->Name = Utf8ToWide(child.Name);
        control->SetParent(&target);
        if (const TPublishedField* field = cls.FindField(child.Name)) {
            if (field->Class != childClass)
                reader.Fail(child.Where, cls.Name + " publishes " + child.Name + " as a " + field->Class->Name +
                                             ", not a " + child.ClassName);
            field->Assign(*this, component);
        }
        ReadObject(child, *control, reader, cls);
    }
}

void TForm::ScaleToScreen()
{
    HDC screen = GetDC(nullptr);
    int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    if (dpi > 0 && dpi != PixelsPerInch) ScaleBy(dpi, PixelsPerInch);
    if (dpi > 0) PixelsPerInch = dpi;
}

void TForm::ScaleBy(int numerator, int denominator)
{
    TWinControl::ScaleBy(numerator, denominator);
    ClientWidth = MulDiv(ClientWidth, numerator, denominator);
    ClientHeight = MulDiv(ClientHeight, numerator, denominator);
    TextHeight = MulDiv(TextHeight, numerator, denominator);
}

void TForm::CreateParams(TCreateParams& params)
{
    TWinControl::CreateParams(params);
    if (windowClass_.empty()) windowClass_ = L"TForm";
    WNDCLASSEXW wc{sizeof wc};
    HINSTANCE instance = GetModuleHandleW(nullptr);
    if (!GetClassInfoExW(instance, windowClass_.c_str(), &wc)) {
        wc = {sizeof wc};
        wc.style = CS_DBLCLKS;
        wc.lpfnWndProc = StandardWndProc;
        wc.hInstance = instance;
        wc.hIcon = Application->Icon();
        wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512) /* IDC_ARROW */);
        wc.lpszClassName = windowClass_.c_str();
        if (!RegisterClassExW(&wc)) throw EOSError(L"RegisterClassExW");
    }
    params.ClassName = windowClass_.c_str();
    params.OwnClass = true;
    params.Style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    params.ExStyle = WS_EX_CONTROLPARENT;
    bool isMain = Application->MainForm() == this;
    if (isMain && Application->MainFormOnTaskBar) params.ExStyle |= WS_EX_APPWINDOW;
    else if (isMain)
        params.Parent = Application->OwnerWindow();
    else if (TForm* main = Application->MainForm(); main && main->HandleAllocated())
        params.Parent = main->Handle();

    RECT r{0, 0, ClientWidth, ClientHeight};
    AdjustWindowRectEx(&r, params.Style, FALSE, params.ExStyle);
    Width = r.right - r.left;
    Height = r.bottom - r.top;
    params.Width = Width;
    params.Height = Height;
    if (Position == TPosition::poDefault || Position == TPosition::poDefaultPosOnly)
        params.X = params.Y = CW_USEDEFAULT;
}

// The placement rule, once, when the form is first shown.
void TForm::Place()
{
    SIZE size = WindowSize(Handle());
    POINT p{Left, Top};
    TForm* main = Application->MainForm();
    switch (Position) {
    case TPosition::poScreenCenter:
    case TPosition::poDesktopCenter:
        p = CentredOnScreen(size, PrimaryScreen(), DesktopOrigin());
        break;
    case TPosition::poMainFormCenter:
    case TPosition::poOwnerFormCenter:
        if (main && main != this && main->HandleAllocated()) {
            RECT r{};
            GetWindowRect(main->Handle(), &r);
            p = {r.left + (r.right - r.left - size.cx) / 2, r.top + (r.bottom - r.top - size.cy) / 2};
        } else {
            p = CentredOnScreen(size, PrimaryScreen(), DesktopOrigin());
        }
        break;
    default:
        return;
    }
    Left = p.x;
    Top = p.y;
    SetWindowPos(Handle(), nullptr, Left, Top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm::Show()
{
    if (!HandleAllocated()) {
        CreateHandle();
        Place();
    }
    ShowWindow(Handle(), SW_SHOW);
    UpdateWindow(Handle());
    SetForegroundWindow(Handle());
}

void TForm::Close()
{
    if (HandleAllocated()) SendMessageW(Handle(), WM_CLOSE, 0, 0);
}

LRESULT TForm::WndProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_ERASEBKGND: {
        RECT r;
        GetClientRect(Handle(), &r);
        if (!brush_) brush_.reset(CreateSolidBrush(ColorToRGB(Color)));
        FillRect(reinterpret_cast<HDC>(wParam), &r, brush_.get());
        return 1;
    }
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORSTATIC:
        if (!brush_) brush_.reset(CreateSolidBrush(ColorToRGB(Color)));
        SetBkColor(reinterpret_cast<HDC>(wParam), ColorToRGB(Color));
        return reinterpret_cast<LRESULT>(brush_.get());
    case WM_SYSCOLORCHANGE:
        brush_.reset();
        break;
    case DM_GETDEFID:
        // As in a dialog: Enter presses the focused push button.
        if (auto* button = dynamic_cast<TButton*>(FindChild(GetFocus())))
            return MAKELRESULT(GetDlgCtrlID(button->Handle()), DC_HASDEFID);
        return 0;
    case WM_ACTIVATE:
        if (LOWORD(wParam) == WA_INACTIVE) {
            HWND focus = GetFocus();
            if (focus && IsChild(Handle(), focus)) focused_ = focus;
            return 0;
        }
        [[fallthrough]];
    case WM_SETFOCUS:
        if (!focused_ || !IsWindow(focused_) || !IsChild(Handle(), focused_)) {
            auto ordered = TabOrdered();
            focused_ = ordered.empty() ? nullptr : ordered.front()->Handle();
        }
        if (focused_) SetFocus(focused_);
        return 0;
    case WM_CLOSE:
        // A foreign library asked, not the user: the form stays.
        if (ForeignCodeRunning()) return 0;
        break;
    case WM_DESTROY:
        if (Application->MainForm() == this) PostQuitMessage(0);
        break;
    }
    return TWinControl::WndProc(message, wParam, lParam);
}

// ---- the application

TApplication::TApplication() : TComponent(nullptr)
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
        if (mainForm_->HandleAllocated()) PostQuitMessage(0);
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
    std::wstring text;
    try {
        throw;
    } catch (const Exception& e) {
        text = e.Message();
    } catch (const std::exception& e) {
        text = Utf8ToWide(e.what());
    } catch (...) {
        text = L"An exception of an unknown kind was raised.";
    }
    ShowException(text);
}

void TApplication::ShowException(const std::wstring& message) noexcept
{
    MessageBox(message, MB_OK | MB_ICONERROR);
}

int TApplication::MessageBox(const std::wstring& text, UINT flags) noexcept
{
    assert((flags & MB_TYPEMASK) == MB_OK && "the message dialog has one OK button");
    // Modal to the application: the active form, or else the main form, is disabled meanwhile.
    HWND owner = GetActiveWindow();
    if (!owner && mainForm_ && mainForm_->HandleAllocated()) owner = mainForm_->Handle();
    TMessageDialogParams dialog{owner, Title, text, flags & MB_ICONMASK,
                                [](SIZE size) { return CentredOnScreen(size, PrimaryScreen(), DesktopOrigin()); }};
    return ShowMessageDialog(dialog);
}
