// Windowed controls: the base that forms and buttons share, and the push button.
#pragma once

#include <initializer_list>
#include <span>

#include "Classes.h"
#include "Graphics.h"
#include "PropertyReader.h"

class TWinControl : public TComponent {
public:
    explicit TWinControl(TComponent* Owner);
    ~TWinControl() override;

    int Left = 0, Top = 0, Width = 0, Height = 0;
    std::wstring Caption;
    int TabOrder = -1;
    TFont Font;
    bool ParentFont = true;

    TWinControl* Parent() const { return parent_; }
    void SetParent(TWinControl* parent);
    const std::vector<TWinControl*>& Controls() const { return controls_; }

    HWND Handle() const { return handle_; }
    bool HandleAllocated() const { return handle_ != nullptr; }
    void CreateHandle();
    void DestroyHandle();
    // This control's window and those of the controls in it, outermost first; none before the
    // window exists.
    std::vector<HWND> WindowHandles() const;

    // One property of a description; false if this control has none of that name.
    virtual bool ReadProperty(const TFormProperty& property, const TPropertyReader& reader);
    // Whether other controls may be placed in this one.
    virtual bool AcceptsControls() const { return true; }
    // Sizes and fonts given at one resolution, shown at another.
    virtual void ScaleBy(int numerator, int denominator);
    HFONT FontHandle();

protected:
    struct TCreateParams {
        const wchar_t* ClassName = nullptr;
        DWORD Style = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
        DWORD ExStyle = 0;
        int X = 0, Y = 0, Width = 0, Height = 0;
        HWND Parent = nullptr;
        bool OwnClass = false;  // the window procedure is ours: 'this' goes to WM_NCCREATE
    };
    virtual void CreateParams(TCreateParams& params);
    // Messages of windows whose class is ours.
    virtual LRESULT WndProc(UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK StandardWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // A child's WM_COMMAND; true if handled.
    virtual bool Command(WORD /*code*/) { return false; }
    TWinControl* FindChild(HWND window) const;
    std::vector<TWinControl*> TabOrdered() const;

private:
    void HandleDestroyed();
    TWinControl* parent_ = nullptr;
    std::vector<TWinControl*> controls_;
    HWND handle_ = nullptr;
};

class TButton : public TWinControl {
public:
    explicit TButton(TComponent* Owner);
    static const TComponentClass& ClassType();

    TNotifyEvent OnClick;
    void Click();

    bool ReadProperty(const TFormProperty& property, const TPropertyReader& reader) override;
    // No: its window is the system's BUTTON, which would take its children's notifications and
    // never pass them on, so their events would never fire.
    bool AcceptsControls() const override { return false; }

protected:
    void CreateParams(TCreateParams& params) override;
    bool Command(WORD code) override;
};

// The classes a description may name as components, TButton among them.
const TComponentClass* FindComponentClass(std::string_view name);
void RegisterComponentClass(const TComponentClass& cls);
