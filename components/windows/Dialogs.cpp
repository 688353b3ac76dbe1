#include "Dialogs.h"

#include "Application.h"

void ShowMessage(const std::wstring& Msg)
{
    Application->MessageBox(Msg, MB_OK);
}
