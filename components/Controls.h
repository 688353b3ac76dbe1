// Windowed controls: the base that forms and buttons share, and the push button.
#pragma once

#include <initializer_list>
#include <span>

#include "Classes.h"
#include "FormReader.h"
#include "Graphics.h"

// Reads the values of one description for the objects it creates, and reports what is wrong
// with them at their place in the text.
class TPropertyReader {
public:
    TPropertyReader(std::string file, TObject& root, const TComponentClass& rootClass)
        : file_(std::move(file)), root_(root), rootClass_(rootClass) {}

    const std::string& File() const { return file_; }
    int32_t Integer(const TFormProperty& p) const;
    int32_t Size(const TFormProperty& p) const;  // an integer from 0
    std::wstring String(const TFormProperty& p) const;
    bool Boolean(const TFormProperty& p) const;
    TColor Color(const TFormProperty& p) const;
    TNotifyEvent Method(const TFormProperty& p) const;  // a method that the form publishes

    template <class E, size_t N>
    E Enum(const TFormProperty& p, const std::pair<const char*, E> (&names)[N]) const
    {
        std::string_view name = Identifier(p);
        for (const auto& [text, value] : names)
            if (name == text) return value;
        Fail(p.Value.Where, "'" + std::string(name) + "' is not a value of " + p.Name);
    }

    template <class E, size_t N>
    unsigned SetOf(const TFormProperty& p, const std::pair<const char*, E> (&names)[N]) const
    {
        Expect(p, TFormValueKind::Set);
        unsigned bits = 0;
        for (const auto& member : p.Value.Set) {
            bool found = false;
            for (const auto& [text, value] : names)
                if (member == text) bits |= unsigned(value), found = true;
            if (!found) Fail(p.Value.Where, "'" + member + "' is not a member of " + p.Name);
        }
        return bits;
    }

    std::string_view Identifier(const TFormProperty& p) const;
    [[noreturn]] void Fail(TTextPosition where, const std::string& message) const;

private:
    void Expect(const TFormProperty& p, TFormValueKind kind) const;

    std::string file_;
    TObject& root_;
    const TComponentClass& rootClass_;
};

class TWinControl : public TComponent {
public:
    explicit TWinControl(TComponent* Owner) : TComponent(Owner) {}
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

    // One property of a description; false if this control has none of that name.
    virtual bool ReadProperty(const TFormProperty& property, const TPropertyReader& reader);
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

protected:
    void CreateParams(TCreateParams& params) override;
    bool Command(WORD code) override;
};

// The classes a description may name as components, TButton among them.
const TComponentClass* FindComponentClass(std::string_view name);
void RegisterComponentClass(const TComponentClass& cls);
