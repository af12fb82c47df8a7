#pragma once
// What the site check reports: the documents feed and the version decision.
#include <QString>
#include <QVector>
#include <optional>

struct DocLink {
    std::optional<QString> title;
    std::optional<QString> link;
};

struct SiteInfo {
    bool need_upgrade = false;
    QString serverversion;
    QVector<DocLink> doclist;
};
