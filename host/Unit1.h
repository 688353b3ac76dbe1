// The main form: one button, whose click queries the status library.
#pragma once

#include "Forms.h"

class TForm1 : public TForm {
public:
    explicit TForm1(TComponent* Owner) : TForm(Owner) {}
    static const TFormClassInfo& FormClassInfo();

    // published: bound by name from Unit1.form
    TButton* Button1 = nullptr;
    void Button1Click(TObject* Sender);
};

extern TForm1* Form1;

// What a click does: loads Vostrel.dll, asks it for its status, hands the message to show, and
// releases the library. Nothing is shown when the library or its export is missing.
void QueryStatusOnce(void (*show)(const std::wstring& message));
