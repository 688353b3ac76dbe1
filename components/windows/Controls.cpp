#include "Controls.h"

#include "ForeignCode.h"

#include <algorithm>

// ---- windowed controls

TWinControl::TWinControl(TComponent* Owner) : TComponent(Owner) {}

TWinControl::~TWinControl()
{
    DestroyHandle();
    for (auto* child : controls_) child->parent_ = nullptr;
    SetParent(nullptr);
}

void TWinControl::SetParent(TWinControl* parent)
{
    if (parent_ == parent) return;
    assert(!handle_ && "a control changes its parent only before its window exists");
    if (parent_) std::erase(parent_->controls_, this);
    parent_ = parent;
    if (parent_) parent_->controls_.push_back(this);
}

bool TWinControl::ReadProperty(const TFormProperty& p, const TPropertyReader& reader)
{
    const std::string& name = p.Name;
    if (name == "Left") Left = reader.Integer(p);
    else if (name == "Top")
        Top = reader.Integer(p);
    else if (name == "Width")
        Width = reader.Size(p);
    else if (name == "Height")
        Height = reader.Size(p);
    else if (name == "Caption")
        Caption = reader.String(p);
    else if (name == "TabOrder")
        TabOrder = reader.Size(p);
    else if (name == "ParentFont")
        ParentFont = reader.Boolean(p);
    else if (name.starts_with("Font.")) {
        if (!Font.ReadProperty(std::string_view(name).substr(5), p, reader)) return false;
        ParentFont = false;
    } else
        return false;
    return true;
}

void TWinControl::ScaleBy(int numerator, int denominator)
{
    Left = MulDiv(Left, numerator, denominator);
    Top = MulDiv(Top, numerator, denominator);
    Width = MulDiv(Width, numerator, denominator);
    Height = MulDiv(Height, numerator, denominator);
    Font.Height = MulDiv(Font.Height, numerator, denominator);
    Font.Changed();
    for (auto* child : controls_) child->ScaleBy(numerator, denominator);
}

HFONT TWinControl::FontHandle()
{
    return ParentFont && parent_ ? parent_->FontHandle() : Font.Handle();
}

void TWinControl::CreateParams(TCreateParams& params)
{
    params.X = Left;
    params.Y = Top;
    params.Width = Width;
    params.Height = Height;
    if (parent_) params.Parent = parent_->Handle();
}

void TWinControl::CreateHandle()
{
    if (handle_) return;
    TCreateParams params;
    CreateParams(params);
    assert(params.ClassName);
    HWND window = CreateWindowExW(params.ExStyle, params.ClassName, Caption.c_str(), params.Style, params.X,
                                  params.Y, params.Width, params.Height, params.Parent, nullptr,
                                  GetModuleHandleW(nullptr), params.OwnClass ? this : nullptr);
    if (!window) throw EOSError(L"CreateWindowExW");
    handle_ = window;
    SendMessageW(handle_, WM_SETFONT, WPARAM(FontHandle()), FALSE);
    // Children in tab order: creation order is the order that Tab follows.
    int id = 100;
    for (auto* child : TabOrdered()) {
        child->CreateHandle();
        SetWindowLongPtrW(child->handle_, GWLP_ID, id++);
    }
}

void TWinControl::DestroyHandle()
{
    if (!handle_) return;
    for (auto* child : controls_) child->DestroyHandle();
    HWND window = handle_;
    DestroyWindow(window);  // an own-class window clears handle_ on WM_NCDESTROY
    handle_ = nullptr;
}

void TWinControl::HandleDestroyed()
{
    handle_ = nullptr;
    for (auto* child : controls_) child->HandleDestroyed();
}

std::vector<TWinControl*> TWinControl::TabOrdered() const
{
    // Stable, so that equal orders keep the order of making; a form has a handful of controls,
    // and an insertion sort is a fraction of std::stable_sort's size in the program.
    std::vector<TWinControl*> ordered = controls_;
    auto key = [](const TWinControl* c) { return unsigned(c->TabOrder); };  // unset (-1) last
    for (size_t i = 1; i < ordered.size(); ++i)
        for (size_t j = i; j > 0 && key(ordered[j]) < key(ordered[j - 1]); --j)
            std::swap(ordered[j], ordered[j - 1]);
    return ordered;
}

TWinControl* TWinControl::FindChild(HWND window) const
{
    for (auto* child : controls_)
        if (child->handle_ == window) return child;
    return nullptr;
}

LRESULT TWinControl::WndProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND:
        if (auto* child = FindChild(reinterpret_cast<HWND>(lParam)); child && child->Command(HIWORD(wParam)))
            return 0;
        break;
    case WM_NCDESTROY: {
        // The system has destroyed the child windows with this one.
        HWND window = handle_;
        HandleDestroyed();
        return DefWindowProcW(window, message, wParam, lParam);
    }
    }
    return DefWindowProcW(handle_, message, wParam, lParam);
}

namespace {
// Which of our objects each of our windows belongs to. Kept here rather than in the window's
// GWLP_USERDATA, which any module in the process may write: a foreign library that does must
// not cost the program its objects. A program has a handful of such windows.
std::vector<std::pair<HWND, TWinControl*>>& Bindings()
{
    static std::vector<std::pair<HWND, TWinControl*>> bindings;
    return bindings;
}

TWinControl* BoundTo(HWND window)
{
    for (const auto& [w, control] : Bindings())
        if (w == window) return control;
    return nullptr;
}

void Unbind(HWND window)
{
    std::erase_if(Bindings(), [window](const auto& binding) { return binding.first == window; });
}
}  // namespace

// The one entry from Windows into our windows: 'this' arrives with WM_NCCREATE and is bound to
// the window until WM_NCDESTROY. No C++ exception leaves here; the application reports it and
// the program goes on.
LRESULT CALLBACK TWinControl::StandardWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    TWinControl* self = nullptr;
    try {
        if (message == WM_NCCREATE) {
            self = static_cast<TWinControl*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
            Unbind(window);
            Bindings().emplace_back(window, self);
            self->handle_ = window;
        } else {
            self = BoundTo(window);
        }
        if (!self) return DefWindowProcW(window, message, wParam, lParam);
        if (ForeignCodeRunning()) {
            NoteHostTouched();
            if (message == WM_WINDOWPOSCHANGING &&
                !(reinterpret_cast<const WINDOWPOS*>(lParam)->flags & SWP_NOZORDER))
                NoteHostRestacked();
        }
        LRESULT result = self->WndProc(message, wParam, lParam);
        if (message == WM_NCDESTROY) Unbind(window);
        return result;
    } catch (...) {
        if (message == WM_NCDESTROY) Unbind(window);
        HandleCallbackException(self);
        return 0;
    }
}

std::vector<HWND> TWinControl::WindowHandles() const
{
    std::vector<HWND> handles;
    if (!handle_) return handles;
    handles.push_back(handle_);
    for (const auto* child : controls_) {
        auto theirs = child->WindowHandles();
        handles.insert(handles.end(), theirs.begin(), theirs.end());
    }
    return handles;
}

// ---- push button

TButton::TButton(TComponent* Owner) : TWinControl(Owner)
{
    Width = 75;
    Height = 25;
}

const TComponentClass& TButton::ClassType()
{
    static const TComponentClass cls("TButton", [](TComponent* owner) -> std::unique_ptr<TComponent> {
        return std::make_unique<TButton>(owner);
    });
    return cls;
}

void TButton::Click()
{
    if (OnClick) OnClick(this);
}

bool TButton::ReadProperty(const TFormProperty& p, const TPropertyReader& reader)
{
    if (p.Name == "OnClick") {
        OnClick = reader.Method(p);
        return true;
    }
    return TWinControl::ReadProperty(p, reader);
}

void TButton::CreateParams(TCreateParams& params)
{
    TWinControl::CreateParams(params);
    params.ClassName = L"BUTTON";
    params.Style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
}

bool TButton::Command(WORD code)
{
    if (code != BN_CLICKED) return false;
    Click();
    return true;
}

// ---- classes by name

namespace {
std::vector<const TComponentClass*>& ComponentClasses()
{
    static std::vector<const TComponentClass*> classes{&TButton::ClassType()};
    return classes;
}
}  // namespace

const TComponentClass* FindComponentClass(std::string_view name)
{
    for (const auto* cls : ComponentClasses())
        if (cls->Name == name) return cls;
    return nullptr;
}

void RegisterComponentClass(const TComponentClass& cls)
{
    if (!FindComponentClass(cls.Name)) ComponentClasses().push_back(&cls);
}
