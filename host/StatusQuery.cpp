#include "StatusQuery.h"
#include "Decimal.h"

#include "Application.h"
#include "CallWatch.h"
#include "FencedInteger.h"
#include "ForeignCode.h"
#include "ForeignTransaction.h"
#include "MessageDialog.h"
#include "QueryStatus.h"

// Each click binds the library anew and releases it before returning: nothing is kept between
// clicks, so the file can be replaced while the program runs.
bool RefusedInsideAClick()
{
    if (!ForeignTransactionOpen()) return false;
    MessageBeep(MB_ICONWARNING);
    NoteForReport(
        L"Button1 was clicked while QueryStatus "
        L"in " VOSTREL_FILE_NAME L" was running: that click was not started.");
    return true;
}

void QueryStatusOnce(void (*show)(const std::wstring& message))
{
    // A click inside the library's own message loop, while its code runs: not started there.
    if (RefusedInsideAClick()) return;
    // Where the first click comes before Kestova has been idle: made now, before the load.
    PrepareCallWatch();
    TForeignTransaction transaction(VOSTREL_FILE_NAME, {QueryingWindows, MessageDialogClasses});
    if (auto queryStatus = transaction.Procedure<TQueryStatusProc>(VOSTREL_EXPORT_NAME)) {
        static TFencedInteger product;  // a write past it faults under the guard
        int32_t& status = *product.Address();
        status = 0;
        // The text belongs to the library and goes with it: copied at once, under the guard.
        std::optional<const wchar_t*> text;
        {
            // A call that has not returned after 5 seconds is told of from a thread of its own.
            TCallWatch watch(L"QueryStatus", reinterpret_cast<const void*>(queryStatus), Application->Title);
            text = transaction.Call(L"QueryStatus", queryStatus, int32_t(20), &status);
        }
        if (text)
            if (auto message = transaction.CopyText(*text)) {
                *message += L"    ";
                *message += Decimal<wchar_t>(status);
                // The library stays loaded until this returns. Not shown to a user who has asked
                // the program to close meanwhile.
                if (!CloseRequestDeferred()) show(*message);
            }
    }
    transaction.Finish();
}
