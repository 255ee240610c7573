#pragma once
// The debug window: the men online of the last search and every log line since start.
// It sits against the right edge of the main window and is only ever hidden, never destroyed.

#include <QWidget>

class QGroupBox;
class QListWidget;
class QPlainTextEdit;

class DebugWindow : public QWidget {
    Q_OBJECT
public:
    // Created after the main window, hidden; it belongs to the main window (no taskbar button).
    explicit DebugWindow(QWidget &mainWindow);

    // Left edge at the main window's right edge, same top, same outer height, title + " (debug)".
    void dock();
    // F12 and the ">>" button: hides the window when it is shown, shows it otherwise.
    void toggle();
    // A log line at the memo's end; the view follows it unless scrolled up.
    void appendLine(const QString &line);

    QGroupBox *menGroup;
    QListWidget *menList;
    QGroupBox *logGroup;
    QPlainTextEdit *debugMemo;

Q_SIGNALS:
    // Shown, or closed by the operator (F12, ">>", its close button): the main window's button
    // says which way it goes next.
    void shownChanged(bool shown);

public:
    static constexpr int designWidth = 794;   // client size as designed
    static constexpr int designHeight = 406;
    // Least client height: the 435-pixel outer minimum on a single-border Windows frame.
    static constexpr int minClientHeight = 406;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget &mainWindow;
};
