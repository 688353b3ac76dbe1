#include "Dialogs.h"

#include "Application.h"

void ShowMessage(const std::wstring& Msg)
{
    Application->MessageDialog(Msg, MB_OK);
}
