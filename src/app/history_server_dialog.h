#pragma once
// "Сервер агентства…": where the agency's shared history lives, how the connection is protected,
// and what this machine is called in the agency's reports. "Проверить соединение" connects off the
// window's thread and says what came of it; "Сохранить" writes the settings (the password
// enciphered as the profiles' are), used from the next start.

#include "window_tasks.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class Velarion;
struct HistoryServerAddress;
struct ServerCheck;

class HistoryServerDialog : public QDialog {
    Q_OBJECT
public:
    HistoryServerDialog(QWidget *parent, Velarion &app);

    QLineEdit *hostEdit;
    QSpinBox *portEdit;
    QLineEdit *databaseEdit;
    QLineEdit *userEdit;
    QLineEdit *passwordEdit;
    QComboBox *sslModeCombo;  // first "по умолчанию", then libpq's modes
    QLineEdit *caFileEdit;
    QLineEdit *machineNameEdit;
    QPushButton *checkButton;
    QPushButton *saveButton;
    QLabel *answer;         // what the check or the save came to
    QPlainTextEdit *memo;   // the server's own words

    // The address the fields name (no host: none).
    HistoryServerAddress typedAddress() const;
    // Writes the settings; false, with the reason shown, when they could not be saved.
    bool save();

Q_SIGNALS:
    void checked();  // a check's answer is shown

private:
    void load();
    void chooseCaFile();
    void startCheck();
    QCoro::Task<> check(WindowLife life, HistoryServerAddress address);
    void showCheck(const ServerCheck &check);
    // Empty when the fields can be saved or checked, else what is missing.
    QString missingField() const;

    Velarion &app;
    WindowTasks tasks_;
};

// Opens the dialog over parent (it goes when closed) and answers it.
HistoryServerDialog *openHistoryServerDialog(QWidget *parent, Velarion &app);
