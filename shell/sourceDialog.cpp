/*
 * Builds the Image > Source dialog from the current source text. It parses that text to pre-select
 * one of four radio choices and fill the matching field. It lists the cameras with each one's
 * device path (or its name, when the path is empty) as item data. SourceText turns the checked
 * choice back into source text. UpdateEnabled runs on every toggle and every edit of the two text
 * fields: it greys the fields not chosen and keeps OK grey while SourceText would be empty.
 */
#include "shell/sourceDialog.h"

#include "capture/listSources.h"
#include "capture/sourceRequest.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

// Long on purpose: the dialog's choices laid out in the order they appear.
CSourceDialog::CSourceDialog(const QString& currentText, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Image Source"));
    m_cameraChoice = new QRadioButton(QStringLiteral("&Camera"), this);
    m_fileChoice = new QRadioButton(QStringLiteral("&File or image sequence"), this);
    m_pipelineChoice = new QRadioButton(QStringLiteral("&GStreamer pipeline"), this);
    m_demoChoice = new QRadioButton(QStringLiteral("&Demo scene"), this);
    m_cameras = new QComboBox(this);
    m_file = new QLineEdit(this);
    m_file->setPlaceholderText(QStringLiteral("clip.mp4 or frames/%05d.png"));
    m_pipeline = new QLineEdit(this);
    m_pipeline->setPlaceholderText(QStringLiteral("videotestsrc ! videoconvert"));
    auto* browse = new QPushButton(QStringLiteral("&Browse..."), this);

    for (const cameraInfo& camera : listCameras()) {
        const QString path = QString::fromStdString(camera.devicePath);
        const QString name = QString::fromStdString(camera.name);
        // The item shows "name (path)" but carries only the path as data, so SourceText returns
        // the device path itself; a camera without a path is shown and returned by its name alone.
        m_cameras->addItem(path.isEmpty() ? name : QStringLiteral("%1 (%2)").arg(name, path),
                           path.isEmpty() ? name : path);
    }
    // The placeholder carries empty data, so with it selected SourceText falls back to the plain
    // text "camera".
    if (m_cameras->count() == 0)
        m_cameras->addItem(QStringLiteral("No camera found"), QString());

    // Start from what is open now.
    const sourceRequest current = parseSourceText(currentText.toStdString());
    switch (current.kind) {
    case sourceKind::file:
    case sourceKind::imageSequence:
        m_fileChoice->setChecked(true);
        // The whole current text goes into the field, not a part parsed out of it, so OK returns
        // it unchanged.
        m_file->setText(currentText);
        break;
    case sourceKind::pipeline:
        m_pipelineChoice->setChecked(true);
        m_pipeline->setText(currentText);
        break;
    case sourceKind::demo:
        m_demoChoice->setChecked(true);
        break;
    // Covers the camera kind and any kind not listed above. If the requested device is not among
    // the listed cameras, the combo keeps its first item.
    default: {
        m_cameraChoice->setChecked(true);
        const int index = m_cameras->findData(QString::fromStdString(current.device));
        if (index >= 0)
            m_cameras->setCurrentIndex(index);
        break;
    }
    }

    auto* grid = new QGridLayout;
    grid->addWidget(m_cameraChoice, 0, 0);
    // The camera and pipeline rows span both right-hand columns, because only the file row has a
    // Browse button in the third.
    grid->addWidget(m_cameras, 0, 1, 1, 2);
    grid->addWidget(m_fileChoice, 1, 0);
    grid->addWidget(m_file, 1, 1);
    grid->addWidget(browse, 1, 2);
    grid->addWidget(m_pipelineChoice, 2, 0);
    grid->addWidget(m_pipeline, 2, 1, 1, 2);
    grid->addWidget(m_demoChoice, 3, 0);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(buttons);
    // A fixed width of 520 and the layout's own preferred height.
    resize(520, sizeHint().height());

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(browse, &QPushButton::clicked, this, &CSourceDialog::Browse);
    for (QRadioButton* choice : {m_cameraChoice, m_fileChoice, m_pipelineChoice, m_demoChoice})
        connect(choice, &QRadioButton::toggled, this, &CSourceDialog::UpdateEnabled);
    for (QLineEdit* field : {m_file, m_pipeline})
        connect(field, &QLineEdit::textChanged, this, &CSourceDialog::UpdateEnabled);
    // The choice was checked above, before these connections existed, so the initial enabled state
    // must be set by hand.
    UpdateEnabled();
}

QString CSourceDialog::SourceText() const {
    if (m_fileChoice->isChecked())
        return m_file->text().trimmed();
    if (m_pipelineChoice->isChecked())
        return m_pipeline->text().trimmed();
    if (m_demoChoice->isChecked())
        return QStringLiteral("demo");
    const QString device = m_cameras->currentData().toString();
    // Empty data (no camera found, or a camera with neither path nor name) yields the generic
    // "camera" text.
    return device.isEmpty() ? QStringLiteral("camera") : device;
}

void CSourceDialog::Browse() {
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Video or image file"), m_file->text());
    if (!path.isEmpty()) {
        m_file->setText(path);
        // setText has already run UpdateEnabled through textChanged; checking the file choice runs
        // it again with the right radio selected.
        m_fileChoice->setChecked(true);
    }
}

void CSourceDialog::UpdateEnabled() {
    m_cameras->setEnabled(m_cameraChoice->isChecked());
    m_file->setEnabled(m_fileChoice->isChecked());
    m_pipeline->setEnabled(m_pipelineChoice->isChecked());
    // Camera and demo never give empty text, so OK is grey only when the chosen file or pipeline
    // field is blank or holds only spaces, since SourceText trims.
    m_ok->setEnabled(!SourceText().isEmpty());
}
