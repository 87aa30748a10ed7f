/*
 * Fills the rules window and turns its widgets into calls on CRulesModel. Each button handler
 * follows the same path: it reads the selection or the form, calls the model, rebuilds the table
 * with ShowRules, and only then reports the model's message, so the list is current behind the
 * box. An empty message means success. The table is a plain copy of the model's rules in the same
 * order, so a table row serves directly as an index into them; sorting the table alone would make
 * the buttons act on the wrong rule.
 */
#include "ui/RulesDialog.h"

#include "schedule/RuleStore.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace quorvel {
namespace {

// Monday first: the position here is also the index into m_days and the bit number in the form's
// weekday mask.
const char* const kDayNames[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

// Names a control for screen readers and for tests, and gives it a tooltip.
template <typename T> T* Named(T* widget, const QString& name, const QString& tip)
{
    // Returns the widget with its own type, so a control can be made, named and stored in one
    // expression.
    widget->setObjectName(name);
    widget->setAccessibleName(name);
    widget->setToolTip(tip);
    return widget;
}

QDateEdit* DateEdit(QWidget* parent, const QString& name, const QString& tip)
{
    auto* edit = Named(new QDateEdit(parent), name, tip);
    edit->setCalendarPopup(true);
    edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    edit->setDate(QDate::currentDate());
    // Disabled until its check box is ticked; the constructor connects the two, and both boxes
    // start unticked.
    edit->setEnabled(false);
    return edit;
}

} // namespace

CRulesDialog::CRulesDialog(CRuleStore& store, BoxFunction show, QWidget* parent)
    : QDialog(parent), m_model(store), m_show(std::move(show))
{
    setWindowTitle(QStringLiteral("Rules"));
    setModal(true);

    const QStringList headers = RuleColumnHeaders();
    m_table = Named(new QTableWidget(0, int(headers.size()), this), QStringLiteral("Rules"),
                    QStringLiteral("The repeating rules, by id"));
    m_table->setHorizontalHeaderLabels(headers);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    // SelectedRow relies on whole rows being selected, as selectedRows leaves out a row with only
    // some of its cells selected.
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    // Rows are 6 pixels taller than the font: a font 16 pixels high gives rows of 22.
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 6);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setMinimumSize(640, 160);

    m_output = Named(new QComboBox(this), QStringLiteral("Output"),
                     QStringLiteral("The output the new rule switches"));
    // The order matters: ReadForm passes the index on as the output, 0 for Power1 and 1 for
    // Power2.
    m_output->addItems({QStringLiteral("Power1"), QStringLiteral("Power2")});
    m_state = Named(new QComboBox(this), QStringLiteral("State"),
                    QStringLiteral("The state the new rule switches the output to"));
    // ON must stay first, since ReadForm takes index 0 as on.
    m_state->addItems({QStringLiteral("ON"), QStringLiteral("OFF")});
    m_when = Named(new QLineEdit(this), QStringLiteral("When"),
                   QStringLiteral("A time of day (07:30, 07:30:15), or sunrise, sunset, dawn or "
                                  "dusk with an offset in minutes (sunset-30, sunrise+15)"));
    m_when->setPlaceholderText(QStringLiteral("07:30 or sunset-30"));

    auto* days = new QHBoxLayout;
    for (int d = 0; d < 7; ++d) {
        const QString day = QString::fromLatin1(kDayNames[d]);
        m_days[d] =
            Named(new QCheckBox(day, this), day, QStringLiteral("The rule runs on %1").arg(day));
        // A new rule runs on every day unless days are unticked; with all seven ticked the mask is
        // 127.
        m_days[d]->setChecked(true);
        days->addWidget(m_days[d]);
    }
    days->addStretch();

    m_useFirst = Named(new QCheckBox(QStringLiteral("From"), this), QStringLiteral("Use first date"),
                       QStringLiteral("The rule runs from a first date on"));
    m_first =
        DateEdit(this, QStringLiteral("First date"), QStringLiteral("The first day the rule runs"));
    m_useLast = Named(new QCheckBox(QStringLiteral("Until"), this), QStringLiteral("Use last date"),
                      QStringLiteral("The rule runs until a last date"));
    m_last =
        DateEdit(this, QStringLiteral("Last date"), QStringLiteral("The last day the rule runs"));
    connect(m_useFirst, &QCheckBox::toggled, m_first, &QWidget::setEnabled);
    connect(m_useLast, &QCheckBox::toggled, m_last, &QWidget::setEnabled);
    auto* dates = new QHBoxLayout;
    for (QWidget* w : std::initializer_list<QWidget*>{m_useFirst, m_first, m_useLast, m_last})
        dates->addWidget(w);
    dates->addStretch();

    m_catchUp =
        Named(new QCheckBox(QStringLiteral("Catch up at start"), this), QStringLiteral("Catch up"),
              QStringLiteral("At start, set the output as the rule would have by now"));
    m_name =
        Named(new QLineEdit(this), QStringLiteral("Name"), QStringLiteral("A name for the rule"));
    m_name->setMaxLength(kMaxRuleNameChars);

    auto* form = new QFormLayout;
    auto* switching = new QHBoxLayout;
    switching->addWidget(m_output);
    switching->addWidget(m_state);
    switching->addWidget(m_when, 1);
    form->addRow(QStringLiteral("Switch:"), switching);
    form->addRow(QStringLiteral("Days:"), days);
    form->addRow(QStringLiteral("Dates:"), dates);
    form->addRow(QStringLiteral("Name:"), m_name);
    form->addRow(QString(), m_catchUp);

    m_add = Named(new QPushButton(QStringLiteral("Add"), this), QStringLiteral("Add"),
                  QStringLiteral("Store the rule described above"));
    m_delete = Named(new QPushButton(QStringLiteral("Delete"), this), QStringLiteral("Delete"),
                     QStringLiteral("Delete the selected rule"));
    m_toggle =
        Named(new QPushButton(QStringLiteral("Disable"), this), QStringLiteral("Enable or disable"),
              QStringLiteral("Disable the selected rule, or enable it again"));
    m_close = Named(new QPushButton(QStringLiteral("Close"), this), QStringLiteral("Close"),
                    QStringLiteral("Close the rules window"));
    // Push buttons in a dialog are auto-default unless told otherwise, and Enter in a text field
    // would then press one of them.
    for (QPushButton* b : {m_add, m_delete, m_toggle, m_close})
        b->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {m_add, m_delete, m_toggle})
        buttons->addWidget(b);
    buttons->addStretch();
    buttons->addWidget(m_close);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_table, 1);
    layout->addLayout(form);
    layout->addLayout(buttons);

    connect(m_add, &QPushButton::clicked, this, &CRulesDialog::OnAdd);
    connect(m_delete, &QPushButton::clicked, this, &CRulesDialog::OnDelete);
    connect(m_toggle, &QPushButton::clicked, this, &CRulesDialog::OnToggleEnabled);
    connect(m_close, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_table, &QTableWidget::itemSelectionChanged, this, &CRulesDialog::UpdateButtons);

    // Comes last because it fills the table and sets the buttons made above. A failed read shows
    // its box already here, before the window is on screen.
    Reload();
}

void CRulesDialog::Reload()
{
    // The result is not needed: after a failed read the table still shows whatever rules the model
    // holds.
    Report(m_model.Reload());
    ShowRules();
}

void CRulesDialog::ShowRules()
{
    const std::vector<RepeatRule>& rules = m_model.Rules();
    // Emptying the table also drops the selection, so a caller that needs the row must read it
    // before calling ShowRules.
    m_table->setRowCount(0);
    for (const RepeatRule& rule : rules) {
        const int row = m_table->rowCount();
        m_table->insertRow(row);
        const QStringList cells = RuleCells(rule);
        // Bounded by both counts: surplus cells are left out, and missing ones leave their columns
        // empty.
        for (int column = 0; column < cells.size() && column < m_table->columnCount(); ++column)
            m_table->setItem(row, column, new QTableWidgetItem(cells[column]));
    }
    m_table->resizeColumnsToContents();
    // Called directly, because no selection signal comes when nothing was selected before the
    // rebuild either.
    UpdateButtons();
}

int CRulesDialog::SelectedRow() const
{
    const QModelIndexList rows = m_table->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void CRulesDialog::UpdateButtons()
{
    const int row = SelectedRow();
    // Checked against the model and not the table: after a deletion the model is already shorter
    // while the table still has its old rows, and a selection signal may arrive in between.
    const bool selected = row >= 0 && row < int(m_model.Rules().size());
    m_delete->setEnabled(selected);
    m_toggle->setEnabled(selected);
    // The caption names what a press will do, so a disabled rule gives "Enable". With no selection
    // it falls back to "Disable".
    m_toggle->setText(selected && !m_model.Rules()[row].enabled ? QStringLiteral("Enable")
                                                                : QStringLiteral("Disable"));
}

// Copies the widgets as they stand and checks nothing; what is wrong with the entry comes back as
// the message from the model's Add.
RuleForm CRulesDialog::ReadForm() const
{
    RuleForm form;
    form.output = m_output->currentIndex();
    form.on = m_state->currentIndex() == 0;
    form.when = m_when->text();
    form.weekdays = 0;
    // Bit 0 is Monday and bit 6 Sunday: Mon, Wed and Sun ticked give 1 + 4 + 64 = 69, and no day
    // ticked gives 0.
    for (int d = 0; d < 7; ++d)
        if (m_days[d]->isChecked())
            form.weekdays |= uint8_t(1u << d);
    // An unticked box leaves the date as RuleForm starts it, whatever the greyed picker shows.
    if (m_useFirst->isChecked())
        form.firstDate = m_first->date();
    if (m_useLast->isChecked())
        form.lastDate = m_last->date();
    form.catchUp = m_catchUp->isChecked();
    form.name = m_name->text();
    return form;
}

bool CRulesDialog::Report(const QString& message)
{
    if (message.isEmpty())
        return true;
    m_show(message, this);
    return false;
}

void CRulesDialog::OnAdd()
{
    const QString message = m_model.Add(ReadForm());
    ShowRules();
    // After success only the time and the name are cleared, so a similar rule can be added with
    // the same output, days and dates. After a failure the whole entry stays for correction, with
    // the focus on the time.
    if (Report(message)) {
        m_when->clear();
        m_name->clear();
    } else {
        m_when->setFocus();
    }
}

void CRulesDialog::OnDelete()
{
    // The row is read before ShowRules drops the selection. With nothing selected, -1 goes to the
    // model, whose answer is reported like any other.
    const QString message = m_model.Delete(SelectedRow());
    ShowRules();
    Report(message);
}

void CRulesDialog::OnToggleEnabled()
{
    // Kept for two uses: the model call, and selecting the row again after the rebuild.
    const int row = SelectedRow();
    const QString message = m_model.ToggleEnabled(row);
    ShowRules();
    // The same rule stays selected, so the button can switch it back.
    if (row >= 0 && row < m_table->rowCount())
        m_table->selectRow(row);
    Report(message);
}

} // namespace quorvel
