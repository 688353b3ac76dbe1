#include "Unit1.h"
#include "Decimal.h"

#include "Dialogs.h"
#include "DynamicLibrary.h"
#include "HostWindows.h"
#include "MessageDialog.h"
#include "QueryStatus.h"
#include "SafeCall.h"

TForm1* Form1 = nullptr;

const TFormClassInfo& TForm1::FormClassInfo()
{
    static const TComponentClass cls = TComponentClass("TForm1", nullptr)
                                           .Publish("Button1", &TForm1::Button1)
                                           .Publish("Button1Click", &TForm1::Button1Click);
    static const TFormClassInfo info{cls, "Unit1.form", [](TComponent* owner) -> std::unique_ptr<TForm> {
                                         return std::make_unique<TForm1>(owner);
                                     }};
    return info;
}

namespace {
TRegisterFormClass<TForm1> registered;
}

// Each click binds the library anew and releases it before returning: nothing is kept between
// clicks, so the file can be replaced while the program runs.
void QueryStatusOnce(void (*show)(const std::wstring& message))
{
    // Noted before the library's start-up can run; put back after the call and its release.
    THostWindows host(Form1 ? Form1->WindowHandles() : std::vector<HWND>{}, MessageDialogClasses);
    TDynamicLibrary library(VOSTREL_FILE_NAME);
    if (!library) return;
    auto queryStatus = library.Procedure<TQueryStatusProc>(VOSTREL_EXPORT_NAME);
    if (!queryStatus) return;

    int32_t status = 0;
    const wchar_t* text = GuardedCall(L"QueryStatus", queryStatus, int32_t(20), &status);
    // Copied at once, under the guard: the text belongs to the library and goes with it, and
    // nothing that the library returns is read unguarded.
    std::wstring message = GuardedCopyText(L"QueryStatus", reinterpret_cast<const void*>(queryStatus), text);
    message += L"    ";
    message += Decimal<wchar_t>(status);
    host.PutBack(L"QueryStatus", reinterpret_cast<const void*>(queryStatus));
    show(message);  // the library stays loaded until this returns
}

void TForm1::Button1Click(TObject* /*Sender*/)
{
    QueryStatusOnce(ShowMessage);
}
