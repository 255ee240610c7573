#pragma once
// Lists whose lines have a fixed height (the check list and the men list: 13 pixels).

#include <QStyledItemDelegate>

class FixedHeightDelegate : public QStyledItemDelegate {
public:
    FixedHeightDelegate(int lineHeight, QObject *parent) : QStyledItemDelegate(parent), lineHeight(lineHeight) {}

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        return {QStyledItemDelegate::sizeHint(option, index).width(), lineHeight};
    }

private:
    int lineHeight;
};
