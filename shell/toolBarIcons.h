#pragma once
// The tool bar's small pictures (16 x 15, stored at twice the size), built
// into the program as resources so it needs no image files beside it and no
// icon theme.

#include <QIcon>

QIcon toolBarIcon(int commandId);
