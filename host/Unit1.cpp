#include "Unit1.h"

#include "Dialogs.h"
#include "IsolatedQuery.h"
#include "StatusQuery.h"

TForm1* Form1 = nullptr;

const TFormClassInfo& TForm1::FormClassInfo()
{
    // Made in place: a copy of a class made and published in one expression would copy its lists.
    static const TComponentClass cls = [] {
        TComponentClass form("TForm1", nullptr);
        form.Publish<&TForm1::Button1>("Button1").Publish("Button1Click", &TForm1::Button1Click);
        return form;
    }();
    static const TFormClassInfo info{cls, "Unit1.form", [](TComponent* owner) -> std::unique_ptr<TForm> {
                                         return std::make_unique<TForm1>(owner);
                                     }};
    return info;
}

std::vector<HWND> QueryingWindows()
{
    return Form1 ? Form1->WindowHandles() : std::vector<HWND>{};
}

void TForm1::Button1Click(TObject* /*Sender*/)
{
    if (IsolatedMode()) QueryStatusIsolated(ShowMessage);
    else
        QueryStatusOnce(ShowMessage);
}
