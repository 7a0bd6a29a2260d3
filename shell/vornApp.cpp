/*
 * Runs the desktop program's life. InitInstance opens the image source, builds the document and
 * main frame around it, wires the commands and starts capture. ExitInstance, also run by the
 * destructor, tears these down in reverse. The class also handles the File commands for a document
 * that holds no content, and keeps the recent-file list in QSettings under numbered keys.
 */
#include "shell/vornApp.h"

#include "capture/imageSource.h"
#include "settings/visionSettings.h"
#include "shell/commandIds.h"
#include "shell/controlPanelDlg.h"
#include "shell/mainFrame.h"
#include "shell/modalMessageBox.h"
#include "shell/vornDoc.h"
#include "shell/vornView.h"

#include <QAction>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPageSetupDialog>
#include <QSettings>

#include <iostream>

namespace {
const char* const recentGroup = "Recent File List";
}

CVornApp::CVornApp(commandLineOptions options, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_imageSource(std::make_unique<imageSource>()) {}

CVornApp::~CVornApp() {
    // A second run finds every member already reset and only resets null pointers.
    ExitInstance();
}

bool CVornApp::InitInstance() {
    // Set before any QSettings is made, since a default QSettings takes its storage location from
    // these names.
    QCoreApplication::setOrganizationName(QString::fromLatin1(registryKey));
    QCoreApplication::setApplicationName(QStringLiteral("vorn"));
    m_recentFiles = LoadRecentFileList();
    installModalMessageBox();

    // In the window a recording plays as it was filmed; headless runs as
    // fast as it can unless asked otherwise. Pacing is chosen when a source opens.
    m_imageSource->setPaced(true);
    // An empty --source means the default camera.
    const std::string sourceText = m_options.source.empty() ? std::string("camera") : m_options.source;
    if (!m_imageSource->open(sourceText)) {
        std::cerr << "vorn: " << sourceText << ": " << m_imageSource->errorText() << std::endl;
        showModalMessage(QStringLiteral("Error:  No image source found"), QMessageBox::Warning, nullptr,
                         QString::fromStdString(m_imageSource->errorText()));
        // Returning here leaves no document or frame, so ExitInstance has only the source to
        // reset.
        return false;
    }
    m_imageSource->setOn(true);

    // The document gets a raw pointer to the source, which this class owns; that is why the source
    // is reset after the document.
    m_document = std::make_unique<CVornDoc>(m_imageSource.get());
    m_document->SetSourceText(sourceText);
    m_mainFrame = std::make_unique<CMainFrame>(m_document.get()); // loads the settings
    // Run after the frame has loaded the saved settings, so command-line values win over them.
    applySettingOverrides(m_options, visionSettings);
    m_mainFrame->SetRecentFiles(m_recentFiles);
    ConnectCommands();

    OnFileNew(); // starts capture and sizes the window to the video
    m_mainFrame->show();
    return true;
}

// The document is closed while the frame still exists. The frame saves the settings before the
// document ends the capture thread. The source goes last, since the document points at it.
void CVornApp::ExitInstance() {
    if (m_document)
        m_document->OnCloseDocument(); // capture paused, source off
    m_mainFrame.reset();               // saves the settings
    m_document.reset();                // ends the capture thread
    m_imageSource.reset();
}

void CVornApp::ConnectCommands() {
    using namespace commandId;
    CMainFrame* frame = m_mainFrame.get();
    CVornDoc* doc = m_document.get();
    CVornView* view = frame->View();
    // With frame as the connection's context, each handler is disconnected once the frame is
    // destroyed.
    auto on = [frame](int id, auto handler) { QObject::connect(frame->Command(id), &QAction::triggered, frame, handler); };

    on(fileNew, [this] { OnFileNew(); });
    on(fileOpen, [this] { OnFileOpen(); });
    on(fileSave, [this] { OnFileSave(); });
    on(fileSaveAs, [this] { OnFileSaveAs(); });
    on(filePrintSetup, [this] { OnFilePrintSetup(); });
    on(filePrint, [view, frame] { view->OnFilePrint(frame->Printer()); });
    on(filePrintPreview, [view, frame] { view->OnFilePrintPreview(frame->Printer()); });
    // Commands that change state re-run the update handlers so checked and enabled marks follow at
    // once.
    on(mainControls, [this, frame] {
        OnMainControls();
        frame->RunUpdateHandlers();
    });
    on(visionOnOff, [this, frame] {
        OnVisionOnOff();
        frame->RunUpdateHandlers();
    });
    on(imageLiveCapture, [doc, frame] {
        doc->OnImageLiveCapture();
        frame->RunUpdateHandlers();
    });
    // No refresh here: a changed source emits sourceChanged, which is connected below to
    // RunUpdateHandlers.
    on(imageSourceDialog, [doc] { doc->OnImageSource(); });
    on(imageFormat, [doc] { doc->OnImageFormat(); });
    on(imageCompression, [doc] { doc->OnImageCompression(); });
    on(imageDisplay, [doc] { doc->OnImageDisplay(); });

    frame->SetUpdateHandler(imageLiveCapture, [doc](QAction* a) { doc->OnUpdateImageLiveCapture(a); });
    frame->SetUpdateHandler(imageSourceDialog, [doc](QAction* a) { doc->OnUpdateImageSource(a); });
    frame->SetUpdateHandler(imageFormat, [doc](QAction* a) { doc->OnUpdateImageFormat(a); });
    frame->SetUpdateHandler(imageCompression, [doc](QAction* a) { doc->OnUpdateImageCompression(a); });
    frame->SetUpdateHandler(imageDisplay, [doc](QAction* a) { doc->OnUpdateImageDisplay(a); });
    frame->RunUpdateHandlers();

    connect(frame, &CMainFrame::recentFileChosen, this, &CVornApp::OpenDocumentFile);
    connect(doc, &CVornDoc::sourceChanged, frame, [frame] { frame->RunUpdateHandlers(); });
}

void CVornApp::OnFileNew() {
    if (!m_document || !m_mainFrame)
        return;
    // A refused New leaves the view as it was.
    if (!m_document->OnNewDocument())
        return;
    m_mainFrame->View()->OnInitialUpdate();
    m_mainFrame->RunUpdateHandlers();
}

void CVornApp::OnFileOpen() {
    const QString path = QFileDialog::getOpenFileName(m_mainFrame.get(), QStringLiteral("Open"));
    if (!path.isEmpty())
        OpenDocumentFile(path);
}

void CVornApp::OpenDocumentFile(const QString& path) {
    // The document keeps no content: opening only checks that the file can
    // be read and takes its name.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        showModalMessage(QStringLiteral("Cannot open %1.").arg(path), QMessageBox::Warning, m_mainFrame.get());
        // The stored list is rewritten only by AddToRecentFileList, so this removal reaches just
        // the menu.
        m_recentFiles.removeAll(QFileInfo(path).absoluteFilePath());
        m_mainFrame->SetRecentFiles(m_recentFiles);
        return;
    }
    m_document->SetPathName(path);
    AddToRecentFileList(path);
    m_mainFrame->View()->OnInitialUpdate();
}

namespace {

// A document keeps no content, so saving empties the file: File Open names
// the document after any file (a video, say), and a Save after it must not
// wipe that file unasked. Save As has the file dialog's own question.
bool mayEmpty(const QString& path, QWidget* parent) {
    const QFileInfo file(path);
    // A missing or zero-length file has nothing to lose, so no question is asked.
    if (!file.exists() || file.size() == 0)
        return true;
    QMessageBox box(QMessageBox::Warning, QString::fromLatin1(CMainFrame::applicationTitle),
                    QStringLiteral("%1 is not empty. A vorn document keeps no content, so saving it leaves the "
                                   "file empty.\nSave anyway?")
                        .arg(file.fileName()),
                    QMessageBox::Yes | QMessageBox::No, parent);
    // No is the default, so pressing Enter keeps the file.
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

} // namespace

void CVornApp::OnFileSave() {
    // An untitled document goes to Save As, which skips the emptiness question.
    if (m_document->GetPathName().isEmpty()) {
        OnFileSaveAs();
        return;
    }
    if (!mayEmpty(m_document->GetPathName(), m_mainFrame.get()))
        return;
    if (!m_document->OnSaveDocument(m_document->GetPathName()))
        showModalMessage(QStringLiteral("Cannot save %1.").arg(m_document->GetPathName()), QMessageBox::Warning,
                         m_mainFrame.get());
}

void CVornApp::OnFileSaveAs() {
    const QString path = QFileDialog::getSaveFileName(m_mainFrame.get(), QStringLiteral("Save As"),
                                                      m_document->GetPathName());
    if (path.isEmpty())
        return;
    if (!m_document->OnSaveDocument(path)) {
        showModalMessage(QStringLiteral("Cannot save %1.").arg(path), QMessageBox::Warning, m_mainFrame.get());
        return;
    }
    AddToRecentFileList(path);
}

void CVornApp::OnFilePrintSetup() {
    QPageSetupDialog dialog(&m_mainFrame->Printer(), m_mainFrame.get());
    dialog.exec();
}

void CVornApp::OnMainControls() {
    CControlPanelDlg dialog(m_mainFrame.get());
    dialog.exec(); // the result is not used
}

void CVornApp::OnVisionOnOff() {
    toggleVisionOn();
}

QStringList CVornApp::LoadRecentFileList() const {
    QSettings settings;
    settings.beginGroup(QString::fromLatin1(recentGroup));
    QStringList paths;
    // Reads File1 up to File<recentFileCount>; empty or missing keys are skipped, and the order is
    // kept.
    for (int i = 1; i <= CMainFrame::recentFileCount; ++i) {
        const QString path = settings.value(QStringLiteral("File%1").arg(i)).toString();
        if (!path.isEmpty())
            paths << path;
    }
    return paths;
}

void CVornApp::AddToRecentFileList(const QString& path) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    // Moves the path to the front without a duplicate: [a, b] plus b gives [b, a]; a full list
    // plus a new path drops its last entry.
    m_recentFiles.removeAll(absolute);
    m_recentFiles.prepend(absolute);
    while (m_recentFiles.size() > CMainFrame::recentFileCount)
        m_recentFiles.removeLast();
    QSettings settings;
    settings.beginGroup(QString::fromLatin1(recentGroup));
    // Keys beyond the list's length are removed so a shorter list leaves no stale entries behind.
    for (int i = 1; i <= CMainFrame::recentFileCount; ++i) {
        const QString key = QStringLiteral("File%1").arg(i);
        if (i <= m_recentFiles.size())
            settings.setValue(key, m_recentFiles[i - 1]);
        else
            settings.remove(key);
    }
    // Checked because the frame may not exist yet.
    if (m_mainFrame)
        m_mainFrame->SetRecentFiles(m_recentFiles);
}
