#pragma once
// A one-line label that gives way when its room is short: the text ends in "…" and the whole of
// it shows on the pointer, rather than being cut off at the edge.

#include <QLabel>

class ElidedLabel : public QLabel {
public:
    using QLabel::QLabel;

    // The text shown: the whole text, or its beginning and "…" where it does not fit.
    QString shownText() const;
    bool isElided() const { return shownText() != text(); }
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;  // the whole text on the pointer, when cut short
};
