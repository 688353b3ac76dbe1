// Forms: windows described by a form description, placed when first shown, with dialog keys.
#pragma once

#include "Controls.h"

enum class TPosition {
    poDesigned,
    poDefault,
    poDefaultPosOnly,
    poDefaultSizeOnly,
    poScreenCenter,
    poDesktopCenter,
    poMainFormCenter,
    poOwnerFormCenter
};

// Where a window of the given size goes when it is centred on the primary screen: integer
// division, and never left of or above the virtual desktop.
POINT CentredOnScreen(SIZE window, SIZE screen, POINT desktopOrigin);
// The same on the primary screen as it is now.
POINT CentredOnScreen(SIZE window);

class TForm;

// The application object as forms see it, without naming it (TApplication, Application.h, is the
// one there is): the main form, whether it carries the taskbar button itself, the hidden window
// that owns it when it does not, and the icon of the forms' window class.
class TFormHost : public TComponent {
public:
    bool MainFormOnTaskBar = false;
    TForm* MainForm() const { return mainForm_; }
    HICON Icon() const { return icon_; }
    // The hidden window that owns the forms and carries the taskbar button when the main form
    // does not; made on first use.
    virtual HWND OwnerWindow() = 0;

protected:
    // There is one at a time; the forms reach it while it exists.
    TFormHost();
    ~TFormHost() override;

    TForm* mainForm_ = nullptr;
    HICON icon_ = nullptr;
};

class TForm : public TWinControl {
public:
    explicit TForm(TComponent* Owner);
    ~TForm() override;

    int ClientWidth = 0, ClientHeight = 0;
    TColor Color = clBtnFace;
    TPosition Position = TPosition::poDesigned;
    int PixelsPerInch = 96;
    int TextHeight = 0;
    bool OldCreateOrder = false;

    // Reads the description of the form's class, stored in the program as a resource.
    void ReadDescription(const struct TFormClassInfo& info);
    // The same from a text; what is wrong is reported against fileName.
    void ReadDescription(const TComponentClass& cls, std::string_view text, const std::string& fileName);
    // Scales the form to the screen's resolution when it was designed at another.
    void ScaleToScreen();

    void Show();
    void Close();
    bool ReadProperty(const TFormProperty& property, const TPropertyReader& reader) override;
    void ScaleBy(int numerator, int denominator) override;

protected:
    void CreateParams(TCreateParams& params) override;
    LRESULT WndProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void ReadObject(const TFormObject& object, TWinControl& target, const TPropertyReader& reader,
                    const TComponentClass& cls);
    void Place();
    HWND focused_ = nullptr;
    TBrushHandle brush_;
    std::wstring windowClass_;
};

// A form class's description: the resource that holds it, named like the class in capitals.
struct TFormClassInfo {
    const TComponentClass& Class;
    const char* DescriptionFile;  // the file the resource was made from, for messages
    std::unique_ptr<TForm> (*Create)(TComponent* Owner);
};
