#include "Dialogs.h"

#include "Forms.h"

void ShowMessage(const std::wstring& Msg)
{
    Application->MessageBox(Msg, MB_OK);
}
