#pragma once
// The main window: menus, tool bar, status bar with the processing state and
// the capture and display rates, and the video view in a scroll area in the
// middle. It brackets the program's
// settings: they are loaded when the window object is built and saved when
// it is destroyed.

#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class CVornDoc;
class CVornView;
class QAction;
class QLabel;
class QMenu;
class QPrinter;
class QScrollArea;
class QToolBar;

class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    static constexpr const char* applicationTitle = "vorn";
    static constexpr int recentFileCount = 4;

    // Builds the window around a view of `document`, then loads the settings.
    explicit CMainFrame(CVornDoc* document, QWidget* parent = nullptr);
    // Saves the settings first.
    ~CMainFrame() override;

    // "%4.2lf fps" in pane 1 (capture) or 2 (display); empty for a negative rate.
    void ShowFrameRate(double rate, int pane);
    QString PaneText(int pane) const;
    // The state pane: "vision on/off, emotions on/off".
    QString StatePaneText() const;

    // The command with this number (menu item or tool-bar button).
    QAction* Command(int id) const;
    QList<QAction*> Commands() const { return m_commands.values(); }
    // Enable/check rule of a command, run before its menu opens, by
    // RunUpdateHandlers() and a few times a second (as an idle update would).
    void SetUpdateHandler(int id, std::function<void(QAction*)> handler);
    void RunUpdateHandlers();

    // Puts the recent files under File, most recent first (at most four).
    void SetRecentFiles(const QStringList& paths);
    QStringList RecentFiles() const { return m_recentFiles; }

    CVornView* View() const { return m_view; }
    QScrollArea* ViewArea() const { return m_viewArea; }
    QToolBar* ToolBar() const { return m_toolBar; }
    QPrinter& Printer();

    // Resizes the window, keeping its top-left corner, so that the view area
    // gets `viewSize`, whatever the menus, tool bar and status bar take (the
    // area may be wider, so the status bar keeps room for its message).
    void SizeToView(const QSize& viewSize);

    // The text of the message pane while nothing else is shown.
    void SetIdleMessage(const QString& text);

signals:
    void recentFileChosen(const QString& path);

private:
    QAction* AddCommand(int id, const QString& text, const QString& prompt,
                        const QList<QKeySequence>& keys = {});
    void BuildMenus();
    void BuildToolBar();
    void BuildStatusBar();
    void UpdateWindowTitle(const QString& documentTitle);
    void UpdateStatePane();
    // The idle message as it fits the status bar's message area: shortened
    // at its start, so that a long path does not push the reason out.
    QString FittedIdleMessage() const;
    void ShowIdleMessage();
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

    CVornDoc* m_document;
    CVornView* m_view = nullptr;
    QScrollArea* m_viewArea = nullptr;
    QLabel* m_statePane = nullptr;
    QToolBar* m_toolBar = nullptr;
    QLabel* m_ratePanes[2] = {nullptr, nullptr};
    QMenu* m_fileMenu = nullptr;
    QAction* m_recentSeparator = nullptr;
    QList<QAction*> m_recentActions;
    QStringList m_recentFiles;
    QHash<int, QAction*> m_commands;
    std::vector<std::pair<int, std::function<void(QAction*)>>> m_updateHandlers;
    std::unique_ptr<QPrinter> m_printer;
    QString m_idleMessage = QStringLiteral("Ready");
    QString m_shownIdleMessage; // as last shown, maybe shortened
};
