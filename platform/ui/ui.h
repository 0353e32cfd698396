// The UI layer in one include: windows and messages, drawing, common dialogs and the shell parts.
#pragma once

#include "platform/ui/commctrl.h"
#include "platform/ui/commdlg.h"
#include "platform/ui/gdi.h"
#include "platform/ui/user.h"
#include "platform/ui/wsprintf.h"
