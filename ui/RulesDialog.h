#pragma once

#include "schedule/RulesModel.h"

#include <QDialog>

#include <array>
#include <functional>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace quorvel {

class CRuleStore;

// The "Rules" window, opened modally from the schedule editor: lists the
// repeating rules and adds, deletes, enables and disables them. What each
// button does is CRulesModel's; this class only reads and fills widgets.
class CRulesDialog : public QDialog {
    Q_OBJECT
public:
    // Shows an OK box with the given text over the given window.
    using BoxFunction = std::function<void(const QString& text, QWidget* parent)>;

    CRulesDialog(CRuleStore& store, BoxFunction show, QWidget* parent = nullptr);

    void OnAdd();
    void OnDelete();
    void OnToggleEnabled();

private:
    void Reload();
    void ShowRules();
    void UpdateButtons();
    // The row of the rules table that is selected, or -1.
    int SelectedRow() const;
    RuleForm ReadForm() const;
    // Shows a non-empty message; true when there was none.
    bool Report(const QString& message);

    CRulesModel m_model;
    BoxFunction m_show;

    QTableWidget* m_table = nullptr;
    QComboBox* m_output = nullptr;
    QComboBox* m_state = nullptr;
    QLineEdit* m_when = nullptr;
    std::array<QCheckBox*, 7> m_days{};
    QCheckBox* m_useFirst = nullptr;
    QDateEdit* m_first = nullptr;
    QCheckBox* m_useLast = nullptr;
    QDateEdit* m_last = nullptr;
    QCheckBox* m_catchUp = nullptr;
    QLineEdit* m_name = nullptr;
    QPushButton* m_add = nullptr;
    QPushButton* m_delete = nullptr;
    QPushButton* m_toggle = nullptr;
    QPushButton* m_close = nullptr;
};

} // namespace quorvel
