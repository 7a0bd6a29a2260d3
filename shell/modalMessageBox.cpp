#include "shell/modalMessageBox.h"

#include "settings/operatorActions.h"
#include "shell/mainFrame.h"
#include "toolkit/messageBox.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace {

// The box, closed unanswered as soon as `gone` holds (checked while it is open).
void runModalMessage(const QString& text, QMessageBox::Icon icon, QWidget* parent, const QString& detail,
                     const std::function<bool()>& gone) {
    if (!parent)
        parent = QApplication::activeModalWidget();
    if (!parent)
        parent = QApplication::activeWindow();
    QMessageBox box(icon, QString::fromLatin1(CMainFrame::applicationTitle), text, QMessageBox::Ok, parent);
    box.setDefaultButton(QMessageBox::Ok);
    if (!detail.isEmpty())
        box.setInformativeText(detail);
    QTimer watch;
    if (gone) {
        QObject::connect(&watch, &QTimer::timeout, &box, [&box, &gone] {
            if (gone())
                box.done(QMessageBox::Cancel);
        });
        watch.start(50);
    }
    box.exec();
}

} // namespace

void showModalMessage(const QString& text, QMessageBox::Icon icon, QWidget* parent, const QString& detail) {
    runModalMessage(text, icon, parent, detail, {});
}

void installModalMessageBox() {
    setMessageBoxHandler([](const std::string& text) {
        // A calibration prompt answered elsewhere (the control socket) while
        // its box is open closes here too; the calibration then shows the
        // prompt open now, so no box names a point that is no longer drawn.
        const int prompt = openCalibrationPromptNumber();
        std::function<bool()> answeredElsewhere;
        if (prompt != 0 && text == openCalibrationPrompt())
            answeredElsewhere = [prompt] { return openCalibrationPromptNumber() != prompt; };
        runModalMessage(QString::fromStdString(text), QMessageBox::Information, nullptr, {}, answeredElsewhere);
    });
}
