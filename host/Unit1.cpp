#include "Unit1.h"

#include "Dialogs.h"
#include "StatusQuery.h"

TForm1* Form1 = nullptr;

const TFormClassInfo& TForm1::FormClassInfo()
{
    static const TComponentClass cls = TComponentClass("TForm1", nullptr)
                                           .Publish<&TForm1::Button1>("Button1")
                                           .Publish("Button1Click", &TForm1::Button1Click);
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
    QueryStatusOnce(ShowMessage);
}
