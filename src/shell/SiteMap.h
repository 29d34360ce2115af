#pragma once

#include <QList>
#include <QString>

// One entry of a help file's table of contents (.hhc) or index (.hhk).
struct SiteMapEntry {
    QString name;
    QString local; // the page, relative to the help file's root, maybe with a #fragment
    QList<SiteMapEntry> children;
};

// Reads the HTML sitemap of a contents or index file: nested lists whose items carry an
// <OBJECT type="text/sitemap"> with "Name" and "Local" parameters. Help compilers write it
// loosely (upper-case tags, missing end tags, unquoted values), so this is a tolerant scan of
// the tags that matter rather than an HTML parse.
QList<SiteMapEntry> parseSiteMap(const QString& html);
