// Forms and the application object: start-up, the message loop, and reporting of exceptions.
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
// The application's title from its executable's path: the file name without its directory, cut
// at its first full stop, every character after the first in lower case.
std::wstring TitleFromExeName(std::wstring_view path);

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
// The form classes that the program defines, for checking their descriptions when it is built.
std::vector<const TFormClassInfo*>& FormClasses();

template <class T>
struct TRegisterFormClass {
    TRegisterFormClass() { FormClasses().push_back(&T::FormClassInfo()); }
};

class TApplication : public TComponent {
public:
    TApplication();
    ~TApplication() override;

    void Initialize();
    bool MainFormOnTaskBar = false;
    std::wstring Title;
    TForm* MainForm() const { return mainForm_; }

    // Creates a form from its description, owned by the application; the first is the main form.
    template <class T>
    void CreateForm(T*& reference)
    {
        T* form = InsertComponent(std::make_unique<T>(this));
        reference = form;
        if (!mainForm_) mainForm_ = form;
        form->ReadDescription(T::FormClassInfo());
        form->ScaleToScreen();
    }

    // The message loop: shows the main form and returns once it is closed.
    void Run();
    // Called in a catch block: reports the exception being handled and lets the program go on.
    void HandleException(TObject* Sender) noexcept;
    void ShowException(const std::wstring& message) noexcept;
    // A modal message in the application's name: centred on the screen, the active form disabled.
    int MessageBox(const std::wstring& text, UINT flags) noexcept;
    HICON Icon() const { return icon_; }
    // The hidden window that owns the forms and carries the taskbar button when the main form
    // does not; made on first use.
    HWND OwnerWindow();

protected:
    void Notification(TComponent* component, TOperation operation) override;

private:
    TForm* mainForm_ = nullptr;
    HICON icon_ = nullptr;
    HWND handle_ = nullptr;
};

extern TApplication* Application;
