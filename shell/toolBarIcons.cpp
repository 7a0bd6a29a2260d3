/*
 * Maps a command id to its tool bar picture in the built-in resources by a linear search of a
 * fixed table. An id not in the table gets a null QIcon.
 */
#include "shell/toolBarIcons.h"

#include "shell/commandIds.h"

#include <QString>

QIcon toolBarIcon(int id) {
    using namespace commandId;
    struct picture {
        int id;
        const char* name;
    };
    static const picture pictures[] = {
        {fileNew, "new"},     {fileOpen, "open"},   {fileSave, "save"},         {editCut, "cut"},
        {editCopy, "copy"},   {editPaste, "paste"}, {filePrint, "print"},       {mainControls, "controls"},
        {visionOnOff, "vision"},
    };
    for (const picture& p : pictures)
        if (p.id == id)
            return QIcon(QStringLiteral(":/toolbar/%1.png").arg(QString::fromLatin1(p.name)));
    return {};
}
