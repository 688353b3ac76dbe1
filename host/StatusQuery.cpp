#include "StatusQuery.h"
#include "Decimal.h"

#include "Application.h"
#include "CallWatch.h"
#include "FencedInteger.h"
#include "ForeignLibrary.h"
#include "HostWindows.h"
#include "MessageDialog.h"
#include "QueryStatus.h"
#include "SafeCall.h"

// Each click binds the library anew and releases it before returning: nothing is kept between
// clicks, so the file can be replaced while the program runs.
void QueryStatusOnce(void (*show)(const std::wstring& message))
{
    // Noted before the library's start-up can run; put back after the call and after the release.
    THostWindows windows(QueryingWindows(), MessageDialogClasses);
    TForeignLibrary library(VOSTREL_FILE_NAME);
    if (!library) return;
    auto queryStatus = library.Procedure<TQueryStatusProc>(VOSTREL_EXPORT_NAME);
    if (!queryStatus) return;

    static TFencedInteger product;  // a write past it faults under the guard
    int32_t& status = *product.Address();
    status = 0;
    const wchar_t* text = nullptr;
    {
        // A call that has not returned after 5 seconds is told of from a thread of its own.
        TCallWatch watch(L"QueryStatus", reinterpret_cast<const void*>(queryStatus), Application->Title);
        text = GuardedCall(L"QueryStatus", queryStatus, int32_t(20), &status);
    }
    library.PutBackHost();
    // Copied at once, under the guard: the text belongs to the library and goes with it, and
    // nothing that the library returns is read unguarded.
    std::wstring message = GuardedCopyText(L"QueryStatus", reinterpret_cast<const void*>(queryStatus), text);
    message += L"    ";
    message += Decimal<wchar_t>(status);
    windows.PutBack(L"QueryStatus", reinterpret_cast<const void*>(queryStatus));
    show(message);  // the library stays loaded until this returns
    library.Release(L"QueryStatus");
}
