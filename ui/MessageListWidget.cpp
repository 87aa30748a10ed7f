/*
 * Keeps a list control as a running log: each appended line becomes the current last row and is
 * scrolled into view.
 */
#include "ui/MessageListWidget.h"

#include "widgets/PlainToolTip.h"

#include <QListWidget>

namespace quorvel {

CMessageListWidget::CMessageListWidget(QListWidget* list) : m_list(list)
{
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setTextElideMode(Qt::ElideNone);
}

void CMessageListWidget::Append(const QString& line)
{
    // A line wider than the list is cut: its tooltip shows it whole.
    auto* item = new QListWidgetItem(line);
    item->setToolTip(PlainToolTip(line));
    m_list->addItem(item);
    m_list->setCurrentRow(m_list->count() - 1);
    m_list->scrollToItem(m_list->currentItem());
}

int CMessageListWidget::Count() const
{
    return m_list->count();
}

void CMessageListWidget::DeleteFirst()
{
    // takeItem gives the row up to the caller, so it is deleted here; an empty list yields null,
    // which delete ignores.
    delete m_list->takeItem(0);
}

void CMessageListWidget::DeleteAll()
{
    m_list->clear();
}

} // namespace quorvel
