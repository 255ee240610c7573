#pragma once
// The statistics window's look-up of one man: his ID typed, every attempt to him from every
// profile (when, which profile, which template, the answer), oldest first.

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class Velarion;

class ManLookup : public QWidget {
    Q_OBJECT
public:
    ManLookup(Velarion &app, QWidget *parent = nullptr);

    // Reads the attempts to the man typed again (the history may have grown); nothing typed: clears.
    void refresh();

    QLineEdit *manEdit;
    QPushButton *showButton;
    QTableWidget *table;
    QLabel *summary;

private:
    Velarion &app;
};
