#include "shell/modalMessageBox.h"

#include "shell/mainFrame.h"
#include "toolkit/messageBox.h"

#include <QApplication>
#include <QWidget>

void showModalMessage(const QString& text, QMessageBox::Icon icon, QWidget* parent, const QString& detail) {
    if (!parent)
        parent = QApplication::activeModalWidget();
    if (!parent)
        parent = QApplication::activeWindow();
    QMessageBox box(icon, QString::fromLatin1(CMainFrame::applicationTitle), text, QMessageBox::Ok, parent);
    box.setDefaultButton(QMessageBox::Ok);
    if (!detail.isEmpty())
        box.setInformativeText(detail);
    box.exec();
}

void installModalMessageBox() {
    setMessageBoxHandler([](const std::string& text) { showModalMessage(QString::fromStdString(text)); });
}
