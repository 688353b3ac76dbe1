#include "Forms.h"
#include "Decimal.h"
#include "ForeignCode.h"
#include "Geometry.h"
#include "Join.h"

#include <algorithm>

namespace {
// The application object, while there is one; forms made without one stand on their own.
TFormHost* Host = nullptr;

TForm* MainForm()
{
    return Host ? Host->MainForm() : nullptr;
}

SIZE PrimaryScreen()
{
    return {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}
POINT DesktopOrigin()
{
    return {GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN)};
}

// A form's window: its frame is what its client size and its window size differ by.
constexpr DWORD FormStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, FormExStyle = WS_EX_CONTROLPARENT;

SIZE WindowSize(HWND window)
{
    RECT r{};
    GetWindowRect(window, &r);
    return {r.right - r.left, r.bottom - r.top};
}
}  // namespace

POINT CentredOnScreen(SIZE window, SIZE screen, POINT desktopOrigin)
{
    POINT p = CentredIn({0, 0, screen.cx, screen.cy}, window);
    if (p.x < desktopOrigin.x) p.x = desktopOrigin.x;
    if (p.y < desktopOrigin.y) p.y = desktopOrigin.y;
    return p;
}

POINT CentredOnScreen(SIZE window)
{
    return CentredOnScreen(window, PrimaryScreen(), DesktopOrigin());
}

TFormHost::TFormHost() : TComponent(nullptr)
{
    assert(!Host && "one application at a time");
    Host = this;
}

TFormHost::~TFormHost()
{
    Host = nullptr;
}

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
            reader.Fail(p.Value.Where, {"PixelsPerInch must be from 24 to 960, not ", Decimal(PixelsPerInch)});
    } else if (name == "Width" || name == "Height") {
        // The window's size gives the client size within the frame: whichever of the two a
        // description gives last holds.
        TWinControl::ReadProperty(p, reader);
        RECT frame{};
        AdjustWindowRectEx(&frame, FormStyle, FALSE, FormExStyle);
        if (name == "Width") ClientWidth = std::max(0, Width - int(frame.right - frame.left));
        else
            ClientHeight = std::max(0, Height - int(frame.bottom - frame.top));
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
    if (!data) throw EOSError(Join({L"The description of ", resource, L": FindResourceW"}));
    ReadDescription(info.Class, std::string_view(static_cast<const char*>(data), SizeofResource(module, found)),
                    info.DescriptionFile);
}

void TForm::ReadDescription(const TComponentClass& cls, std::string_view text, const std::string& fileName)
{
    assert(!HandleAllocated() && "a form reads its description before its window exists");
    TFormObject root = ReadFormDescription(text, fileName);
    TPropertyReader reader(fileName, *this, cls);
    if (root.ClassName != cls.Name)
        reader.Fail(root.Where, {"the description is of a ", root.ClassName, ", the form is a ", cls.Name});
    Name = Utf8ToWide(root.Name);
    windowClass_ = Utf8ToWide(cls.Name);
    ReadObject(root, *this, reader, cls);
}

void TForm::ReadObject(const TFormObject& object, TWinControl& target, const TPropertyReader& reader,
                       const TComponentClass& cls)
{
    for (const auto& p : object.Properties)
        if (!target.ReadProperty(p, reader))
            reader.Fail(p.Where, {object.ClassName, " has no property '", p.Name, "'"});

    for (const auto& child : object.Children) {
        if (!target.AcceptsControls())
            reader.Fail(child.Where, {"a ", object.ClassName, " cannot hold controls, but '", child.Name,
                                      "' is inside '", object.Name, "'"});
        const TComponentClass* childClass = FindComponentClass(child.ClassName);
        if (!childClass) reader.Fail(child.Where, {"unknown class '", child.ClassName, "'"});
        TComponent* component = InsertComponent(childClass->Create(this));
        auto* control = dynamic_cast<TWinControl*>(component);
        assert(control && "every class a description can name is a control");
        control->Name = Utf8ToWide(child.Name);
        control->SetParent(&target);
        if (const TPublishedField* field = cls.FindField(child.Name)) {
            if (field->Class != childClass)
                reader.Fail(child.Where, {cls.Name, " publishes ", child.Name, " as a ", field->Class->Name,
                                          ", not a ", child.ClassName});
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
        wc.hIcon = Host ? Host->Icon() : nullptr;
        wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512) /* IDC_ARROW */);
        wc.lpszClassName = windowClass_.c_str();
        if (!RegisterClassExW(&wc)) throw EOSError(L"RegisterClassExW");
    }
    params.ClassName = windowClass_.c_str();
    params.OwnClass = true;
    params.Style = FormStyle;
    params.ExStyle = FormExStyle;
    bool isMain = MainForm() == this;
    if (isMain && Host->MainFormOnTaskBar) params.ExStyle |= WS_EX_APPWINDOW;
    else if (isMain)
        params.Parent = Host->OwnerWindow();
    else if (TForm* main = MainForm(); main && main->HandleAllocated())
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
    TForm* main = MainForm();
    switch (Position) {
    case TPosition::poScreenCenter:
    case TPosition::poDesktopCenter:
        p = CentredOnScreen(size);
        break;
    case TPosition::poMainFormCenter:
    case TPosition::poOwnerFormCenter:
        if (main && main != this && main->HandleAllocated()) {
            RECT r{};
            GetWindowRect(main->Handle(), &r);
            p = CentredIn(r, size);
        } else {
            p = CentredOnScreen(size);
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
        // While a foreign library is in use, a request of its own is not acted on and another's
        // waits until the library has been released.
        if (TCloseRequest request = AttributeCloseRequest(Handle()); request != TCloseRequest::Now) {
            if (request == TCloseRequest::Foreign)
                NoteForeignRequest(L"sent WM_CLOSE to the window \"" + Caption + L"\"");
            return 0;
        }
        break;
    case WM_DESTROY:
        if (MainForm() == this) PostProgramQuit(0);
        break;
    }
    return TWinControl::WndProc(message, wParam, lParam);
}
