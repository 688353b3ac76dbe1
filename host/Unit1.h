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
