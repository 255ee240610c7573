#pragma once
// Brings a window before the operator: restored when minimised, raised and given the focus.

#include <QWidget>

inline void showInFront(QWidget &window)
{
    window.showNormal();
    window.raise();
    window.activateWindow();
}
