/*
 * Builds a row of ID field, show button and summary label above a read-only table that selects
 * whole rows, and fills the table from the engine's history store when Enter is pressed in the
 * field or the button is clicked. refresh reads the attempts to the trimmed ID and writes one row
 * per attempt: time, profile, template and answer text, with the attempt's detail as the answer
 * cell's tooltip. Without a typed ID or without a history store, the table and the summary are
 * emptied.
 */
#include "man_lookup.h"

#include "history_texts.h"

#include "engine/velarion.h"
#include "storage/history_store.h"

#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

ManLookup::ManLookup(Velarion &a, QWidget *parent) : QWidget(parent), app(a)
{
    setObjectName(QStringLiteral("manLookup"));
    manEdit = new QLineEdit;
    manEdit->setObjectName(QStringLiteral("manId"));
    manEdit->setPlaceholderText(QStringLiteral("например, M1001"));
    manEdit->setClearButtonEnabled(true);
    showButton = new QPushButton(QStringLiteral("Показать"));
    showButton->setObjectName(QStringLiteral("showMan"));
    summary = new QLabel;
    summary->setObjectName(QStringLiteral("manSummary"));

    const QStringList headers{QStringLiteral("Когда"), QStringLiteral("Анкета"), QStringLiteral("Шаблон"),
                              QStringLiteral("Ответ")};
    table = new QTableWidget(0, int(headers.size()));
    table->setObjectName(QStringLiteral("manTable"));
    table->setHorizontalHeaderLabels(headers);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->verticalHeader()->setVisible(false);
    // Row height follows the font: its line height plus six pixels.
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->horizontalHeader()->setStretchLastSection(true);

    auto *layout = new QGridLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("ID мужчины:")), 0, 0);
    layout->addWidget(manEdit, 0, 1);
    layout->addWidget(showButton, 0, 2);
    layout->addWidget(summary, 0, 3);
    layout->setColumnStretch(3, 1);
    // The table spans row 1 across all four columns; column 3, the summary, takes the spare width.
    layout->addWidget(table, 1, 0, 1, 4);

    connect(manEdit, &QLineEdit::returnPressed, this, &ManLookup::refresh);
    connect(showButton, &QPushButton::clicked, this, &ManLookup::refresh);
}

void ManLookup::refresh()
{
    const QString manId = manEdit->text().trimmed();
    // No typed ID or no history store: an empty table and summary instead of a query.
    if (manId.isEmpty() || !app.history()) {
        table->setRowCount(0);
        summary->clear();
        return;
    }
    const QList<AttemptRecord> attempts = app.history()->attemptsToMan(manId);
    // The row count is set to the result size before filling, so rows left from a longer earlier
    // result are dropped.
    table->setRowCount(int(attempts.size()));
    for (int row = 0; row < attempts.size(); ++row) {
        const AttemptRecord &a = attempts[row];
        const QStringList cells{a.at.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")), a.profile, a.tplName,
                                outcomeText(a.outcome)};
        for (int column = 0; column < cells.size(); ++column)
            table->setItem(row, column, new QTableWidgetItem(cells[column]));
        // Column 3 is the answer; its item exists because the four cells were set just above.
        table->item(row, 3)->setToolTip(a.detail);
    }
    // For example, three attempts give "Попыток: 3"; none gives the sentence that no letters were
    // sent.
    summary->setText(attempts.isEmpty() ? QStringLiteral("Этому мужчине писем не отправляли.")
                                        : QStringLiteral("Попыток: %1").arg(attempts.size()));
}
