/*
 * Builds the main window around a document and its video view. The constructor creates every
 * command as a QAction stored under its number, then the tool bar, status bar panes and scroll
 * area, wires the document's and view's signals to the panes, title and idle message, and loads
 * settings last; the destructor saves them first. Update handlers registered per command number
 * are rerun by a 250 ms timer, before each menu opens and after a bar is toggled. An event filter
 * refits the status bar's idle message whenever the bar or a pane moves, resizes or shows.
 */
#include "shell/mainFrame.h"

#include "pipeline/pipeline.h"
#include "settings/configFile.h"
#include "settings/visionSettings.h"
#include "shell/commandIds.h"
#include "shell/toolBarIcons.h"
#include "shell/vornDoc.h"
#include "shell/vornView.h"

#include <QAction>
#include <QEvent>
#include <QWindowStateChangeEvent>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPrinter>
#include <QScrollArea>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>

#include <algorithm>
#include <cstdio>

// Menus must be built before the tool bar, because BuildToolBar looks up each button's action
// through Command() and sets an icon on it.
CMainFrame::CMainFrame(CVornDoc* document, QWidget* parent) : QMainWindow(parent), m_document(document) {
    setObjectName(QStringLiteral("mainFrame"));
    BuildMenus();
    BuildToolBar();
    BuildStatusBar();

    // A window smaller than the video scrolls; the view keeps the video's size.
    m_viewArea = new QScrollArea(this);
    m_viewArea->setObjectName(QStringLiteral("viewArea"));
    m_viewArea->setFrameShape(QFrame::NoFrame);
    m_viewArea->setWidgetResizable(false);
    m_view = new CVornView(m_document, m_viewArea);
    m_viewArea->setWidget(m_view);
    setCentralWidget(m_viewArea);
    // The view feeds its display rate into pane 2; the document feeds the capture rate into pane 1
    // below.
    connect(m_view, &CVornView::displayRateChanged, this, [this](double rate) { ShowFrameRate(rate, 2); });
    connect(m_view, &CVornView::viewSizeWanted, this, &CMainFrame::SizeToView);

    // With no document the window still builds, but it has no rate, title or idle-message feeds
    // and shows only the application title.
    if (m_document) {
        m_document->SetMainFrame(this);
        connect(m_document, &CVornDoc::captureRateChanged, this, [this](double rate) { ShowFrameRate(rate, 1); });
        // A rate of -1 turns into empty text in ShowFrameRate, so both panes go blank.
        connect(m_document, &CVornDoc::ratesCleared, this, [this] {
            ShowFrameRate(-1.0, 1);
            ShowFrameRate(-1.0, 2);
        });
        connect(m_document, &CVornDoc::titleChanged, this, &CMainFrame::UpdateWindowTitle);
        connect(m_document, &CVornDoc::streamEnded, this, &CMainFrame::SetIdleMessage);
        // Resuming puts back the default idle message, replacing whatever text streamEnded set.
        connect(m_document, &CVornDoc::streamResumed, this, [this] { SetIdleMessage(QStringLiteral("Ready")); });
        // Titles the window now rather than waiting for a first titleChanged.
        UpdateWindowTitle(m_document->GetTitle());
    } else {
        setWindowTitle(QString::fromLatin1(applicationTitle));
    }

    // Settings change from the control panel and the pipeline too (a size
    // failure turns vision off): the buttons and the state pane follow.
    auto* idleUpdate = new QTimer(this);
    // Every 250 ms, so a setting changed outside this window reaches the buttons and the state
    // pane within a quarter second.
    idleUpdate->setInterval(250);
    connect(idleUpdate, &QTimer::timeout, this, &CMainFrame::RunUpdateHandlers);
    idleUpdate->start();

    // Runs once straight away so the check marks and the state pane are right before the first
    // timer tick.
    RunUpdateHandlers();
    // Last: the settings, before any frame can be processed.
    loadSettings();
    UpdateStatePane();
}

CMainFrame::~CMainFrame() {
    // First: capture is paused by now and the capture thread still exists.
    saveSettings();
    if (m_document) {
        // Clears the document's pointer to this window and drops every connection from the
        // document to it, so no later document signal reaches a window being destroyed.
        m_document->SetMainFrame(nullptr);
        m_document->disconnect(this);
    }
}

// Creates an action owned by the window, with its number as both object name and data, and
// registers it in m_commands. A second call with the same number replaces the stored pointer,
// while the earlier action stays alive. Example: "Open an existing document\nOpen" gives status
// tip "Open an existing document" and tool tip "Open"; a prompt without a newline becomes only the
// status tip.
QAction* CMainFrame::AddCommand(int id, const QString& text, const QString& prompt,
                                const QList<QKeySequence>& keys) {
    auto* action = new QAction(text, this);
    action->setObjectName(QString::number(id));
    action->setData(id);
    // The prompt is "status text\ntool tip".
    const int split = prompt.indexOf(QLatin1Char('\n'));
    action->setStatusTip(split < 0 ? prompt : prompt.left(split));
    if (split >= 0)
        action->setToolTip(prompt.mid(split + 1));
    if (!keys.isEmpty())
        action->setShortcuts(keys);
    m_commands.insert(id, action);
    return action;
}

// Long on purpose: the menus and the tool bar in the order the operator sees
// them, one line per entry.
void CMainFrame::BuildMenus() {
    using namespace commandId;
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    m_fileMenu = file;
    file->addAction(AddCommand(fileNew, QStringLiteral("&New"), QStringLiteral("Create a new document\nNew"),
                               {QKeySequence(Qt::CTRL | Qt::Key_N)}));
    file->addAction(AddCommand(fileOpen, QStringLiteral("&Open..."),
                               QStringLiteral("Open an existing document\nOpen"), {QKeySequence(Qt::CTRL | Qt::Key_O)}));
    file->addAction(AddCommand(fileSave, QStringLiteral("&Save"), QStringLiteral("Save the active document\nSave"),
                               {QKeySequence(Qt::CTRL | Qt::Key_S)}));
    file->addAction(AddCommand(fileSaveAs, QStringLiteral("Save &As..."),
                               QStringLiteral("Save the active document with a new name\nSave As")));
    file->addSeparator();
    file->addAction(AddCommand(filePrint, QStringLiteral("&Print..."),
                               QStringLiteral("Print the active document\nPrint"), {QKeySequence(Qt::CTRL | Qt::Key_P)}));
    file->addAction(AddCommand(filePrintPreview, QStringLiteral("Print Pre&view"),
                               QStringLiteral("Display full pages\nPrint Preview")));
    file->addAction(AddCommand(filePrintSetup, QStringLiteral("P&rint Setup..."),
                               QStringLiteral("Change the printer and printing options\nPrint Setup")));
    file->addSeparator();
    // A disabled placeholder stands where the recent files go; SetRecentFiles hides it once any
    // file is listed and inserts the real entries before m_recentSeparator.
    QAction* recent = AddCommand(fileRecent, QStringLiteral("Recent File"), QStringLiteral("Open this document"));
    recent->setEnabled(false);
    file->addAction(recent);
    m_recentSeparator = file->addSeparator();
    QAction* exit = AddCommand(appExit, QStringLiteral("E&xit"),
                               QStringLiteral("Quit the application; prompts to save documents\nExit"));
    file->addAction(exit);
    // Exit is wired to close(), the same path as the window's own close button.
    connect(exit, &QAction::triggered, this, &QWidget::close);

    QMenu* image = menuBar()->addMenu(QStringLiteral("&Image"));
    image->addAction(AddCommand(imageLiveCapture, QStringLiteral("&Live Capture"),
                                QStringLiteral("Live video capture\nLive Capture")));
    Command(imageLiveCapture)->setCheckable(true);
    image->addSeparator();
    image->addAction(AddCommand(imageCompression, QStringLiteral("&Compression"),
                                QStringLiteral("Image Compression Dialog\nCompression")));
    image->addAction(AddCommand(imageFormat, QStringLiteral("&Format"),
                                QStringLiteral("Display the Image Format dialog\nImage Format Dialog")));
    image->addAction(AddCommand(imageSourceDialog, QStringLiteral("&Source"),
                                QStringLiteral("Display the Image Source Dialog\nImage Source Dialog")));
    image->addAction(AddCommand(imageDisplay, QStringLiteral("&Display"),
                                QStringLiteral("Display the Image Display Dialog\nImage Display Dialog")));

    // Nothing handles the Edit commands: they stay disabled.
    QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
    edit->addAction(AddCommand(editUndo, QStringLiteral("&Undo"), QStringLiteral("Undo the last action\nUndo"),
                               {QKeySequence(Qt::CTRL | Qt::Key_Z), QKeySequence(Qt::ALT | Qt::Key_Backspace)}));
    edit->addSeparator();
    edit->addAction(AddCommand(editCut, QStringLiteral("Cu&t"),
                               QStringLiteral("Cut the selection and put it on the Clipboard\nCut"),
                               {QKeySequence(Qt::CTRL | Qt::Key_X), QKeySequence(Qt::SHIFT | Qt::Key_Delete)}));
    edit->addAction(AddCommand(editCopy, QStringLiteral("&Copy"),
                               QStringLiteral("Copy the selection and put it on the Clipboard\nCopy"),
                               {QKeySequence(Qt::CTRL | Qt::Key_C), QKeySequence(Qt::CTRL | Qt::Key_Insert)}));
    edit->addAction(AddCommand(editPaste, QStringLiteral("&Paste"), QStringLiteral("Insert Clipboard contents\nPaste"),
                               {QKeySequence(Qt::CTRL | Qt::Key_V), QKeySequence(Qt::SHIFT | Qt::Key_Insert)}));
    for (int id : {editUndo, editCut, editCopy, editPaste})
        Command(id)->setEnabled(false);

    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    QAction* toolBarToggle = AddCommand(viewToolbar, QStringLiteral("&Toolbar"),
                                        QStringLiteral("Show or hide the toolbar\nToggle ToolBar"));
    QAction* statusBarToggle = AddCommand(viewStatusBar, QStringLiteral("&Status Bar"),
                                          QStringLiteral("Show or hide the status bar\nToggle StatusBar"));
    toolBarToggle->setCheckable(true);
    statusBarToggle->setCheckable(true);
    view->addAction(toolBarToggle);
    view->addAction(statusBarToggle);
    // Each press flips the bar, whatever the check mark showed.
    connect(toolBarToggle, &QAction::triggered, this, [this] {
        m_toolBar->setVisible(m_toolBar->isHidden());
        // Resyncs the check mark to the bar's real state, because triggering a checkable action
        // toggles its mark on its own.
        RunUpdateHandlers();
    });
    connect(statusBarToggle, &QAction::triggered, this, [this] {
        statusBar()->setVisible(statusBar()->isHidden());
        RunUpdateHandlers();
    });
    // isHidden rather than isVisible: the mark follows the bar's own hidden flag, so it stays
    // right while the window itself is not yet shown.
    SetUpdateHandler(viewToolbar, [this](QAction* a) { a->setChecked(!m_toolBar->isHidden()); });
    SetUpdateHandler(viewStatusBar, [this](QAction* a) { a->setChecked(!statusBar()->isHidden()); });

    QMenu* controls = menuBar()->addMenu(QStringLiteral("Controls"));
    controls->addAction(AddCommand(mainControls, QStringLiteral("Main Controls"),
                                   QStringLiteral("Control Pannel for Talvenor's Vision System\nControl Pannel")));

    // Tool bar only; pressed while vision is on.
    QAction* vision = AddCommand(visionOnOff, QStringLiteral("Vision On/Off"),
                                 QStringLiteral("Start and Stop Image Processing\nVision On\\Off"));
    vision->setCheckable(true);
    // The tool-bar button mirrors the shared visionSettings.visionOn; this handler is what moves
    // it when vision is switched elsewhere.
    SetUpdateHandler(visionOnOff, [](QAction* a) { a->setChecked(visionSettings.visionOn); });

    // Each menu reruns all update handlers just before it opens, so its marks are current without
    // waiting for the timer.
    for (QMenu* menu : {file, image, edit, view, controls})
        connect(menu, &QMenu::aboutToShow, this, &CMainFrame::RunUpdateHandlers);
}

void CMainFrame::BuildToolBar() {
    using namespace commandId;
    m_toolBar = addToolBar(QStringLiteral("Toolbar"));
    m_toolBar->setObjectName(QStringLiteral("toolBar"));
    m_toolBar->setIconSize(QSize(16, 15));
    m_toolBar->setAllowedAreas(Qt::AllToolBarAreas);
    // A 0 marks a separator; every other entry is a command number that BuildMenus must already
    // have added.
    const int layout[] = {fileNew, fileOpen, fileSave, 0, editCut, editCopy, editPaste, 0,
                          filePrint, mainControls, visionOnOff};
    for (int id : layout) {
        if (id == 0) {
            m_toolBar->addSeparator();
            continue;
        }
        QAction* action = Command(id);
        action->setIcon(toolBarIcon(id));
        m_toolBar->addAction(action);
    }
}

// Permanent widgets sit at the right in the order they are added: state pane, then capture rate
// (index 0, pane 1), then display rate (index 1, pane 2).
void CMainFrame::BuildStatusBar() {
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("statusBar"));
    m_statePane = new QLabel(bar);
    m_statePane->setObjectName(QStringLiteral("statePane"));
    m_statePane->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    bar->addPermanentWidget(m_statePane);
    for (int i = 0; i < 2; ++i) {
        auto* pane = new QLabel(bar);
        pane->setObjectName(i == 0 ? QStringLiteral("captureRatePane") : QStringLiteral("displayRatePane"));
        pane->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        // Wide enough for the widest rate the panes normally show.
        pane->setMinimumWidth(pane->fontMetrics().horizontalAdvance(QStringLiteral("000.00 fps")) + 8);
        bar->addPermanentWidget(pane);
        m_ratePanes[i] = pane;
    }
    ShowIdleMessage();
    // When a temporary message times out or is cleared, the bar reports empty text, and the idle
    // message is shown again.
    connect(bar, &QStatusBar::messageChanged, this, [this](const QString& text) {
        if (text.isEmpty())
            ShowIdleMessage();
    });
    // The room for the message changes when the bar is resized and when a
    // pane moves or widens (its text changed, or the bar laid out late).
    bar->installEventFilter(this);
    for (QWidget* pane : {static_cast<QWidget*>(m_statePane), static_cast<QWidget*>(m_ratePanes[0]),
                          static_cast<QWidget*>(m_ratePanes[1])})
        pane->installEventFilter(this);
}

// Stores the full text and shows it at once, fitted to the current room.
void CMainFrame::SetIdleMessage(const QString& text) {
    m_idleMessage = text;
    ShowIdleMessage();
}

// Example: a bar 600 px wide whose leftmost visible pane starts at x=420, with an average
// character width of 7, gives room 420-14=406. A message wider than that is elided at its left to
// 406 px, and a narrower one is returned whole. When the bar is hidden or no room is left, the
// full text is returned.
QString CMainFrame::FittedIdleMessage() const {
    const QStatusBar* bar = statusBar();
    if (!bar->isVisible())
        return m_idleMessage;
    // The message is drawn left of the leftmost pane, inside the bar's margins.
    int right = bar->width();
    for (const QWidget* pane : {static_cast<const QWidget*>(m_statePane), static_cast<const QWidget*>(m_ratePanes[0]),
                                static_cast<const QWidget*>(m_ratePanes[1])})
        if (pane && pane->isVisible())
            right = std::min(right, pane->geometry().left());
    // Two average character widths are held back for the bar's margins.
    const int room = right - bar->fontMetrics().averageCharWidth() * 2;
    if (room <= 0 || bar->fontMetrics().horizontalAdvance(m_idleMessage) <= room)
        return m_idleMessage;
    return bar->fontMetrics().elidedText(m_idleMessage, Qt::ElideLeft, room);
}

// The tool tip is empty for the default "Ready" and is the full text otherwise. m_shownIdleMessage
// records exactly what went to the bar, so eventFilter can tell whether it is still the message
// shown.
void CMainFrame::ShowIdleMessage() {
    QStatusBar* bar = statusBar();
    // The whole text stays at hand however the window is sized.
    bar->setToolTip(m_idleMessage == QStringLiteral("Ready") ? QString() : m_idleMessage);
    m_shownIdleMessage = FittedIdleMessage();
    bar->showMessage(m_shownIdleMessage);
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
    // The idle message, if it is what is shown, is fitted anew to its room.
    const bool barOrPane = watched == statusBar() || watched == m_statePane || watched == m_ratePanes[0] ||
                           watched == m_ratePanes[1];
    const bool roomChanged =
        event->type() == QEvent::Resize || event->type() == QEvent::Move || event->type() == QEvent::Show;
    // The comparison with m_shownIdleMessage keeps a temporary message, such as a command's status
    // tip, from being overwritten.
    if (barOrPane && roomChanged && statusBar()->currentMessage() == m_shownIdleMessage)
        QTimer::singleShot(0, this, [this] {
            if (statusBar()->currentMessage() == m_shownIdleMessage)
                ShowIdleMessage();
        });
    return QMainWindow::eventFilter(watched, event);
}

void CMainFrame::changeEvent(QEvent* event) {
    // Nothing is painted while the window is minimised: a display rate that
    // spanned that time would show far too low after a restore.
    if (event->type() == QEvent::WindowStateChange && m_view) {
        const auto* change = static_cast<QWindowStateChangeEvent*>(event);
        // XOR of the old and new states keeps only the flags that changed. If the minimised bit is
        // among them, the window was just minimised or restored, and the display rate restarts
        // either way. Example: Minimized to NoState resets the rate; Maximized to NoState does
        // not.
        if ((change->oldState() ^ windowState()) & Qt::WindowMinimized)
            m_view->ResetDisplayRate();
    }
    QMainWindow::changeEvent(event);
}

void CMainFrame::ShowFrameRate(double rate, int pane) {
    if (pane != 1 && pane != 2)
        return;
    QString text;
    if (rate >= 0.0) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%4.2lf fps", rate);
        text = QString::fromLatin1(buffer);
    }
    QLabel* label = m_ratePanes[pane - 1];
    // Only changed text is set, so a steady rate does not cause a label update on every report.
    if (label->text() != text)
        label->setText(text); // repaints at the next chance of the event loop
}

QString CMainFrame::PaneText(int pane) const {
    if (pane != 1 && pane != 2)
        return {};
    return m_ratePanes[pane - 1]->text();
}

// Example: with n recent files, fileRecent to fileRecent+n-1 map to their actions. With none,
// fileRecent falls through to the placeholder in m_commands. An unknown number gives null.
QAction* CMainFrame::Command(int id) const {
    // The recent files take the numbers from the first entry's on.
    const int recent = id - commandId::fileRecent;
    if (recent >= 0 && recent < m_recentActions.size())
        return m_recentActions[recent];
    return m_commands.value(id, nullptr);
}

// Handlers are kept in the order they are registered and are never removed; several may share one
// number, and each one runs.
void CMainFrame::SetUpdateHandler(int id, std::function<void(QAction*)> handler) {
    m_updateHandlers.emplace_back(id, std::move(handler));
}

// A handler runs only if its command exists; the state pane is refreshed on every run.
void CMainFrame::RunUpdateHandlers() {
    for (const auto& [id, handler] : m_updateHandlers)
        if (QAction* action = Command(id))
            handler(action);
    UpdateStatePane();
}

// Rebuilt from the shared visionSettings each time. Example: vision on and emotions off give
// "vision on, emotions off".
void CMainFrame::UpdateStatePane() {
    const QString text = QStringLiteral("vision %1, emotions %2")
                             .arg(visionSettings.visionOn ? QStringLiteral("on") : QStringLiteral("off"),
                                  visionSettings.emotionsOn ? QStringLiteral("on") : QStringLiteral("off"));
    if (m_statePane->text() != text)
        m_statePane->setText(text);
}

QString CMainFrame::StatePaneText() const {
    return m_statePane->text();
}

// Only the first recentFileCount (4) paths are kept. The old entries leave the menu and are freed
// through deleteLater, so a call made from one of their own triggers does not free the running
// action.
void CMainFrame::SetRecentFiles(const QStringList& paths) {
    m_recentFiles = paths.mid(0, recentFileCount);
    for (QAction* action : std::as_const(m_recentActions)) {
        m_fileMenu->removeAction(action);
        action->deleteLater();
    }
    m_recentActions.clear();
    // Looked up only after m_recentActions is cleared; otherwise Command would return the first
    // recent entry instead of the placeholder.
    QAction* placeholder = Command(commandId::fileRecent);
    placeholder->setVisible(m_recentFiles.isEmpty());
    for (int i = 0; i < m_recentFiles.size(); ++i) {
        const QString path = m_recentFiles[i];
        // Example: "/data/run.avi" at index 0 gives the menu text "&1 run.avi", the full path as
        // its tool tip and the number fileRecent.
        auto* action = new QAction(QStringLiteral("&%1 %2").arg(i + 1).arg(QFileInfo(path).fileName()), this);
        action->setObjectName(QString::number(commandId::fileRecent + i));
        action->setData(commandId::fileRecent + i);
        action->setStatusTip(QStringLiteral("Open this document"));
        action->setToolTip(path);
        // The path is captured by value, so the signal still carries it after m_recentFiles
        // changes.
        connect(action, &QAction::triggered, this, [this, path] { emit recentFileChosen(path); });
        m_fileMenu->insertAction(m_recentSeparator, action);
        m_recentActions.append(action);
    }
}

// Created on first use and kept for the window's lifetime, so printer choices persist between
// print commands.
QPrinter& CMainFrame::Printer() {
    if (!m_printer)
        m_printer = std::make_unique<QPrinter>();
    return *m_printer;
}

void CMainFrame::SizeToView(const QSize& viewSize) {
    // Bring the child geometries up to date so the difference between the
    // window and the view area is what the menus, tool bar and status bar take.
    if (layout())
        layout()->activate();
    // The chrome is everything outside the view area. Example: a 700x560 window with a 640x480
    // view area gives 60x80 of chrome, so a 320x240 video asks for 380x320 before the width check.
    const QSize chrome = size() - m_viewArea->size();
    QSize target = chrome + viewSize;
    // A small video must not squeeze the status bar's message out of sight:
    // the window stays wide enough for the panes and a short message.
    int statusWidth = statusBar()->fontMetrics().horizontalAdvance(QStringLiteral("end of stream")) + 32;
    for (const QLabel* pane : {m_statePane, m_ratePanes[0], m_ratePanes[1]})
        statusWidth += std::max(pane->sizeHint().width(), pane->minimumWidth()) + 8;
    target.setWidth(std::max(target.width(), statusWidth));
    // resize keeps the top-left corner. The layout is activated again so the view area has its new
    // size before the repaint.
    resize(target);
    if (layout())
        layout()->activate();
    update();
}

// Example: a document title "Untitled" gives "Untitled - vorn".
void CMainFrame::UpdateWindowTitle(const QString& documentTitle) {
    setWindowTitle(QStringLiteral("%1 - %2").arg(documentTitle, QString::fromLatin1(applicationTitle)));
}
