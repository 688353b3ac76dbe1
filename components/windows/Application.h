// The application object: start-up, the message loop, and reporting of exceptions.
#pragma once

#include "Forms.h"

// The application's title from its executable's path: the file name without its directory, cut
// at its first full stop, every character after the first in lower case.
std::wstring TitleFromExeName(std::wstring_view path);

class TApplication : public TFormHost {
public:
    TApplication();
    ~TApplication() override;

    void Initialize();
    std::wstring Title;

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
    // (Not MessageBox, which windows.h would make MessageBoxW.)
    int MessageDialog(const std::wstring& text, UINT flags) noexcept;
    HWND OwnerWindow() override;

protected:
    void Notification(TComponent* component, TOperation operation) override;

private:
    HWND handle_ = nullptr;
};

extern TApplication* Application;
