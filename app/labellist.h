#pragma once
// The labels list of the window bound to a login's listing: INBOX first,
// then the server's order; each label's message count beside it; folders
// that cannot be opened (\Noselect, \NonExistent) listed greyed, with a
// tooltip saying why, and never checked; and below the list the total of
// the checked labels.
#include "mail/workers/signaltypes.h"

#include <QObject>
#include <QStringList>
#include <QVector>

class QLabel;
class QListWidget;

// The positions of `labels` in the order shown: INBOX (any case) first,
// the others as the server listed them.
QVector<int> inbox_first(const QStringList &labels);

class LabelList : public QObject {
    Q_OBJECT
public:
    static constexpr int kNameRole = Qt::UserRole + 1;   // the name as SELECT sends it
    static constexpr int kCountRole = Qt::UserRole + 2;  // messages, where the server said

    LabelList(QListWidget *list, QLabel *total, QObject *parent);

    void show(const LoginResult &result);
    void clear();

    // The checked labels in the order shown: as SELECT sends them, and as
    // the user reads them.
    QStringList checkedNames() const;
    QStringList checkedShown() const;
    // Checks the labels of these names that can be opened.
    void check(const QStringList &names);

    struct Total {
        int labels = 0;
        qint64 messages = 0;      // of the labels the server counted
        bool allCounted = true;
    };
    Total checkedTotal() const;
    // A run removed this many messages from the label of this name (as
    // SELECT sends it): its count and the total follow.
    void removed(const QString &name, qint64 messages);

private:
    void updateTotal();

    QListWidget *m_list;
    QLabel *m_total;
};
